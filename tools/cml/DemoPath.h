#ifndef TOOLS_CML_DEMOPATH_H_
#define TOOLS_CML_DEMOPATH_H_

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "DemoServer.h"

namespace cml {

// What happened on one path.
struct PathResult {
  std::string name;   // "direct" or "cloud"
  std::string route;  // the collector's path on the demo server
  int region = 0;
  size_t events = 0;
  size_t expected = 0;
  size_t received = 0;
  bool ok = false;
  std::vector<std::string> reasons;
};

// Runs `cml demo-client` for one path with `settings` added to the
// environment (and its region), waits for it at most `limit` and fills in
// what arrived and why anything did not. Shows a live count on a terminal.
void RunPath(PathResult* r, const std::string& appDir, std::map<std::string, std::string> settings,
             const DemoServer& server, std::chrono::seconds limit);

// The path's result line and its reasons below it.
std::string Summary(const PathResult& r);

// The per-path outcome as one JSON object on stdout.
void PrintJsonResult(const std::string& appDir, const std::string& root, const std::vector<PathResult>& results,
                     bool ok);

}  // namespace cml

#endif  // TOOLS_CML_DEMOPATH_H_
