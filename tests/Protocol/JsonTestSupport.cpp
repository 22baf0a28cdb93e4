#include "JsonTestSupport.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace json_testing {

Tree Parse(const std::string& text) {
  Tree tree(cJSON_Parse(text.c_str()));
  EXPECT_NE(tree, nullptr) << "not JSON: " << text;
  return tree;
}

std::string Print(const cJSON* tree) {
  char* text = cJSON_Print(tree);
  if (text == nullptr) return "<null>";
  std::string out(text);
  cJSON_free(text);
  return out;
}

std::string PrintOwned(cJSON* tree) {
  Tree owned(tree);
  return owned ? Print(owned.get()) : "<null>";
}

std::vector<std::string> ReadBack(const std::string& body) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "body.json";
  testing_support::WriteFile(path, body);
  const std::string command = "python3 '" CML_TEST_SOURCE_DIR "/readback.py' '" + path + "' 2>&1";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return lines;
  }
  std::string current;
  for (int c = fgetc(pipe); c != EOF; c = fgetc(pipe)) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(c));
    }
  }
  if (!current.empty()) lines.push_back(current);
  const int status = pclose(pipe);
  if (status != 0 && (lines.empty() || lines[0].rfind("invalid JSON", 0) != 0)) {
    ADD_FAILURE() << "readback.py failed (" << status << "): " << (lines.empty() ? std::string() : lines[0]);
  }
  return lines;
}

}  // namespace json_testing
