#ifndef TOOLS_CML_DEMOREPORT_H_
#define TOOLS_CML_DEMOREPORT_H_

#include <string>
#include <vector>

#include "DemoServer.h"

namespace cml {

// Text blocks of the demo's report. Each returns lines indented by two
// spaces and ending in '\n'; none fails (unreadable input gives a note).

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// The width to fit: the terminal's, else COLUMNS, else 100.
size_t ReportWidth();

// Every entry below `root`, relative, directories with a trailing '/',
// several to a line within `width`.
std::string CompactTree(const std::string& root, size_t width);

// The requests made to `path`, each body once; JSON bodies indented with
// two spaces.
std::string RequestsBlock(const std::vector<DemoServer::Request>& requests, const std::string& path);

// The last `count` records of a log file written with the example template
// ("date time [thread] level logger file:line - message"), two lines each:
// time, level and source, then the message with a logged body shown as
// "{...}" (the bodies are listed above), each cut to `width`. `count` 0 gives every record
// as written.
std::string LogTail(const std::string& logText, size_t count, size_t width);

}  // namespace cml

#endif  // TOOLS_CML_DEMOREPORT_H_
