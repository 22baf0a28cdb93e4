#ifndef TOOLS_CML_PATHSREPORT_H_
#define TOOLS_CML_PATHSREPORT_H_

#include <string>
#include <utility>
#include <vector>

namespace cml {

// Every directory and file the user data service answers, after init.
std::vector<std::pair<std::string, std::string>> DataPathRows();

// Aligned "  name  value" lines.
std::string FormatRows(const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace cml

#endif  // TOOLS_CML_PATHSREPORT_H_
