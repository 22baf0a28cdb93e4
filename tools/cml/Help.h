#ifndef TOOLS_CML_HELP_H_
#define TOOLS_CML_HELP_H_

#include <string>

namespace cml {

// The help text of one command, or of the tool for an empty name; empty
// for a name that is not a command.
std::string HelpText(const std::string& command);

}  // namespace cml

#endif  // TOOLS_CML_HELP_H_
