#ifndef TOOLS_CML_DEMOFILES_H_
#define TOOLS_CML_DEMOFILES_H_

namespace cml {

// The demo's application directory files, the same as examples/maintain/: an
// installation setup file and a log4cxx template with a rolling file appender
// R and an error appender.
extern const char kDemoSetupXml[];
extern const char kDemoLogTemplate[];

}  // namespace cml

#endif  // TOOLS_CML_DEMOFILES_H_
