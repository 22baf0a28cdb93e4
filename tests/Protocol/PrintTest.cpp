// Printing into a reused buffer gives exactly cJSON's formatted text, also
// when trees of very different sizes follow one another in one buffer.

#include <string>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "Protocol/JSONStruct/JsonTree.h"
#include "Protocol/JSONStruct/PrintJSONUtil.h"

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

}  // namespace
