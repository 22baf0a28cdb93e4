#ifndef TOOLS_CML_VERBOSE_H_
#define TOOLS_CML_VERBOSE_H_

namespace cml {

// Adds a stderr appender to log4cxx's root logger, so every record the
// library writes from now on is shown (one line each: level, source, message).
// The library drops its records quietly until a client configures logging;
// this is how the tool makes a "no" explain itself.
void SendLogToStderr();

}  // namespace cml

#endif  // TOOLS_CML_VERBOSE_H_
