#include "JsonTestSupport.h"

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/Platform.h"
#include "support/TempDir.h"

namespace json_testing {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Tree Parse(const std::string& text) {
  Tree tree(cJSON_Parse(text.c_str()));
  EXPECT_NE(tree, nullptr) << "not JSON: " << text;
  return tree;
}

std::string Print(const cJSON* tree) {
  char* text = cJSON_Print(tree);
  if (text == nullptr) return "<null>";
  std::string out(text);
  // The text comes from cJSON's allocator, so it must go back through cJSON's hooks;
  // AllocationFailure counts live blocks there.
  cJSON_free(text);
  return out;
}

std::string PrintOwned(cJSON* tree) {
  Tree owned(tree);
  return owned ? Print(owned.get()) : "<null>";
}

std::vector<std::string> ReadBack(const std::string& body) {
  testing_support::TempDir dir;
  const std::string input = dir.path() + "body.json";
  const std::string output = dir.path() + "lines.txt";
  testing_support::WriteFile(input, body);
  testing_support::Child python;
  python.SetInput(input);
  std::vector<std::string> lines;
  if (!python.Start({CML_TEST_PYTHON, CML_TEST_SOURCE_DIR "/readback.py"}, {}, output)) {
    ADD_FAILURE() << "cannot run " << CML_TEST_PYTHON;
    return lines;
  }
  // The last line, "end", says the output is whole: under wine the build
  // machine's python3 has no handle to wait on.
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const bool ended = python.Wait(std::chrono::milliseconds(10));
    text = testing_support::ReadFile(output);
    if (ended || text == "end\n" || EndsWith(text, "\nend\n")) break;
    if (std::chrono::steady_clock::now() >= until) {
      ADD_FAILURE() << "readback.py did not finish within 60 s: " << text;
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const bool whole = !lines.empty() && lines.back() == "end";
  if (whole) lines.pop_back();
  const bool invalid = !lines.empty() && lines[0].rfind("invalid JSON", 0) == 0;
  if (!whole || (python.Ended() && python.exitCode() != 0 && !invalid)) {
    ADD_FAILURE() << "readback.py failed (" << python.Describe() << "): " << text;
  }
  return lines;
}

}  // namespace json_testing
