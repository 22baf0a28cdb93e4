// One path of the demo in a child process: its own region, its own log of
// what went wrong.
#include "DemoPath.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DemoReport.h"
#include "Output.h"
#include "Platform.h"

namespace cml {

namespace {

namespace fs = std::filesystem;

// Starts `cml demo-client` with the settings added to the environment and
// its stdout and stderr sent to `output`.
bool StartClient(platform::Child* child, const std::string& appDir, const std::string& phase,
                 const std::map<std::string, std::string>& settings, const std::string& output) {
  const std::vector<std::string> argv = {platform::SelfPath(), "demo-client", "--app-dir", appDir, "--phase", phase};
  return child->Start(argv, settings, output);
}

// Splits the client's output into reasons, one for each line; blank lines are dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

void RunPath(PathResult* r, const std::string& appDir, std::map<std::string, std::string> settings,
             const DemoServer& server, std::chrono::seconds limit) {
  settings["KORVEX_USAGE_REGION"] = std::to_string(r->region);
  const std::string output = platform::MakeTempFile("cml-demo-client");
  if (output.empty()) {
    r->reasons.push_back("cannot create a file for the client's output");
    return;
  }
  platform::Child child;
  if (!StartClient(&child, appDir, r->name, settings, output)) {
    r->reasons.push_back("cannot start the demo client");
    fs::remove(output);
    return;
  }
  const bool tty = platform::IsTerminal(stderr);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int exitCode = -1;
  bool timedOut = false;
  for (;;) {
    if (tty) {
      std::fprintf(stderr, "\r  %s path: %zu/%zu bodies received ", r->name.c_str(),
                   std::min(server.CountOf(r->route), r->expected), r->expected);
    }
    if (child.Poll(&exitCode)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      child.Kill();
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  r->received = server.CountOf(r->route);
  if (tty) {
    std::fprintf(stderr, "\r  %s path: %zu/%zu bodies received%s\n", r->name.c_str(),
                 std::min(r->received, r->expected), r->expected, timedOut ? ", timed out" : "");
  }
  r->reasons = Lines(ReadWholeFile(output));
  fs::remove(output);
  if (timedOut) {
    r->reasons.push_back("the client did not finish within " + std::to_string(limit.count()) + " s");
  }
  const bool clientOk = !timedOut && exitCode == 0;
  if (!timedOut && !clientOk && r->reasons.empty()) r->reasons.push_back("the client failed");
  r->ok = clientOk && r->received == r->expected;
  if (clientOk && !r->ok) {
    r->reasons.push_back("the collector received " + std::to_string(r->received) + " bodies, " +
                         std::to_string(r->expected) + " expected");
  }
}

std::string Summary(const PathResult& r) {
  char line[200];
  std::snprintf(line, sizeof(line), "  %-6s path (region %d): %zu events sent, %zu bodies expected, ", r.name.c_str(),
                r.region, r.events, r.expected);
  std::string out = line;
  out += std::to_string(r.received) + " received";
  out += r.ok ? ": ok\n" : ": FAILED\n";
  for (const std::string& reason : r.reasons) out += "      " + reason + "\n";
  return out;
}

void PrintJsonResult(const std::string& appDir, const std::string& root, const std::vector<PathResult>& results,
                     bool ok) {
  cJSON* obj = cJSON_CreateObject();
  cJSON_AddBoolToObject(obj, "ok", ok);
  cJSON_AddStringToObject(obj, "appDir", appDir.c_str());
  cJSON_AddStringToObject(obj, "dataRoot", root.c_str());
  cJSON* paths = cJSON_AddArrayToObject(obj, "paths");
  for (const PathResult& r : results) {
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "path", r.name.c_str());
    cJSON_AddNumberToObject(p, "region", r.region);
    cJSON_AddNumberToObject(p, "events", static_cast<double>(r.events));
    cJSON_AddNumberToObject(p, "expected", static_cast<double>(r.expected));
    cJSON_AddNumberToObject(p, "received", static_cast<double>(r.received));
    cJSON_AddBoolToObject(p, "ok", r.ok);
    cJSON* reasons = cJSON_AddArrayToObject(p, "reasons");
    for (const std::string& reason : r.reasons) {
      cJSON_AddItemToArray(reasons, cJSON_CreateString(reason.c_str()));
    }
    cJSON_AddItemToArray(paths, p);
  }
  PrintJson(obj);
}

}  // namespace cml
