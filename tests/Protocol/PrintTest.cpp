// Printing into a reused buffer gives exactly cJSON's formatted text, also
// when trees of very different sizes follow one another in one buffer, and
// so does the body printed without a tree, and its masked form for the log.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "Protocol/JSONStruct/JsonTree.h"
#include "Protocol/JSONStruct/PrintJSONUtil.h"
#include "Protocol/JSONStruct/UploadSystemInfo.h"

namespace {

using Tree = protocol::JsonTree;

std::string CJsonPrint(const cJSON* tree) {
  char* printed = cJSON_Print(tree);
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

TEST(PrintFormattedInto, SameTextAsCJsonPrintWhateverTheBufferHeld) {
  const std::string big(100000, 'x');
  const std::string texts[] = {
      "{}",
      "{\"a\":1,\"b\":[1,2.5,true,null],\"c\":{\"d\":\"\\u00e9\\n\\\"\"}}",
      "{\"big\":\"" + big + "\"}",
      "{\"n\":1766416476123}",  // the buffer now has room to spare
      "[]",
  };
  std::string buffer;
  for (const std::string& text : texts) {
    Tree tree(cJSON_Parse(text.c_str()));
    ASSERT_TRUE(tree) << text;
    ASSERT_TRUE(protocol::PrintFormattedInto(tree.get(), buffer));
    EXPECT_EQ(buffer, CJsonPrint(tree.get())) << text.substr(0, 40);
  }
}

TEST(PrintFormattedInto, NoTreeGivesTheEmptyText) {
  std::string buffer = "left over";
  EXPECT_FALSE(protocol::PrintFormattedInto(nullptr, buffer));
  EXPECT_EQ(buffer, "");
}

// The direct body printed without a tree is byte for byte cJSON's print of
// the record's tree, for every kind of text and number a body can carry.
struct BodyCase {
  const char* what;
  std::string text;  // every string member and one attribute value
  std::string name;  // one attribute name
  double timestamp;
};

std::string TreePrint(protocol::UploadSystemInfo& record) {
  Tree tree(record.toJSON());
  return CJsonPrint(tree.get());
}

// The masked text is the tree's print with a starred data source id, and
// the body beside it is the plain print, whatever the buffers held.
void ExpectMaskedPrint(protocol::UploadSystemInfo record, const std::string& what) {
  std::string body = "left over";
  std::string masked(5000, 'm');
  record.printInto(body, masked);
  EXPECT_EQ(body, TreePrint(record)) << what;
  // The same texts in two parts, the attributes read through a view of the
  // record's map as the upload task reads the caller's.
  protocol::UploadSystemInfo viewing = record;
  viewing.attributes.m_attributes.clear();
  viewing.attributes.m_view = &record.attributes.m_attributes;
  std::string parts = "left over";
  std::string partsMasked(300, 'm');
  viewing.printHead(parts);
  std::string unmasked = parts;
  viewing.printTail(parts, &partsMasked);
  viewing.printTail(unmasked);
  EXPECT_EQ(parts, body) << what;
  EXPECT_EQ(unmasked, body) << what;
  EXPECT_EQ(partsMasked, masked) << what;
  record.dataSourceId.assign(std::string(record.dataSourceId.c_str()).size(), '*');
  EXPECT_EQ(masked, TreePrint(record)) << what;
}

// A long text whose escapes fall at every offset within an eight-byte word
// and next to one another, so that runs of plain bytes start and end
// everywhere; with `longestRun` past 64, also at every offset of the
// 32- and 64-byte steps.
std::string LongTextWithEscapes(int longestRun = 18) {
  std::string text;
  const char escapes[] = {'"', '\\', '\n', '\x01', '\x1f'};
  for (int i = 0; text.size() < 100000; ++i) {
    text.append(static_cast<std::size_t>(i % (longestRun + 1)), static_cast<char>('a' + i % 26));
    text += escapes[i % 5];
    if (i % 7 == 0) text += escapes[(i + 1) % 5];
    text += "\xc3\xa9 !~\x7f";
  }
  return text;
}

TEST(UploadSystemInfoPrintInto, SameBytesAsCJsonPrintOfTheTree) {
  std::string controls;
  for (int c = 1; c < 32; ++c) controls += static_cast<char>(c);
  const std::string longPlain(100000, 'v');
  const std::string longEscaped = LongTextWithEscapes();
  const BodyCase cases[] = {
      {"plain", "Korvex 5800", "action", 1766416476123.0},
      {"escapes", "q\"b\\s/", "k\"\\", 0.0},
      {"control bytes", controls + "\x7f", "\t\n", -0.0},
      {"UTF-8 and bytes beyond", "\xc3\xa9\xe4\xb8\xad\xff\xfe", "\xc3\xa9", 1.5},
      {"text ends at NUL", std::string("ab\0cd", 5), std::string("n\0m", 3), 0.1},
      {"long plain text", longPlain, "long", 1.0},
      {"long text with escapes", longEscaped, "escaped", 2.0},
      {"long runs between escapes", LongTextWithEscapes(130), "sparse", 2.5},
      {"long text ends at NUL", longPlain.substr(0, 50003) + '\0' + longEscaped, "cut", 3.0},
      {"empty texts", "", "", 123456789012345.0},
      {"negative integer", "x", "y", -3e9},
      {"beyond 15 digits", "x", "y", 1e15},
      {"beyond 2^53", "x", "y", 18014398509481985.0},
      {"fraction needing 17 digits", "x", "y", 1.0 / 3.0},
      {"small", "x", "y", 1e-7},
      {"largest", "x", "y", 1.7976931348623157e308},
      {"int limits", "x", "y", 2147483647.0},
      {"below int", "x", "y", -2147483649.0},
      {"not a number", "x", "y", std::nan("")},
      {"infinite", "x", "y", -HUGE_VAL},
  };
  std::string buffer = "left over from an earlier body";
  for (const BodyCase& c : cases) {
    protocol::UploadSystemInfo record;
    record.appName = c.text;
    record.dataSourceId = c.text;
    record.eventName = c.text;
    record.eventType = "CUSTOM";
    record.timestamp = c.timestamp;
    record.attributes.m_attributes = {{c.name, c.text}, {"z", "last"}, {"m", ""}};
    record.printInto(buffer);
    EXPECT_EQ(buffer, TreePrint(record)) << c.what;
    ExpectMaskedPrint(record, c.what);
  }
}

TEST(UploadSystemInfoPrintInto, FiltersAndEmptyObjectsAsTheTree) {
  struct FilterCase {
    const char* what;
    int mode;
    std::vector<std::string> names;
    std::map<std::string, std::string> attributes;
  };
  const FilterCase cases[] = {
      {"nothing left out", 2, {}, {{"a", "1"}}},
      {"members left out", 0, {"dataSourceId", "timestamp"}, {{"a", "1"}}},
      {"last member left out", 0, {"timestamp"}, {}},
      {"only the listed", 1, {"attributes", "eventName"}, {{"a", "1"}, {"b", "2"}}},
      {"first members left out", 0, {"appName", "attributes"}, {{"a", "1"}}},
      {"no attribute written", 2, {}, {{"", "x"}, {"y", ""}}},
      {"every member left out", 1, {}, {{"a", "1"}}},
  };
  for (const FilterCase& c : cases) {
    protocol::UploadSystemInfo record;
    record.appName = "app";
    record.eventName = "event";
    record.timestamp = 42;
    record.m_ignoreMode = c.mode;
    record.m_ignoreItems = c.names;
    record.attributes.m_attributes = c.attributes;
    record.dataSourceId = "id";
    std::string buffer;
    record.printInto(buffer);
    EXPECT_EQ(buffer, TreePrint(record)) << c.what;
    ExpectMaskedPrint(record, c.what);
  }
}

}  // namespace
