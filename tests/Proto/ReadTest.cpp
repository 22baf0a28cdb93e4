// Reads by XPath: texts, integers, attributes, node handles and subtrees.

#include <string>

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "Proto/XmlProto.h"

namespace {

using proto::CXmlProto;

const char kDoc[] =
    "<r xmlns:p=\"urn:p\">"
    "<a k=\"v\" e=\"\" n=\"42x\" m=\"-3\">x<b>y</b>z</a>"
    "<empty/>"
    "<i>12abc</i><s>abc</s><neg> -7</neg><big>99999999999</big>"
    "<amp>AT&amp;T</amp><cd><![CDATA[<raw>]]></cd>"
    "<list><v>1</v><v/><v>3</v></list>"
    "<two><x/><y/></two>"
    "<one><c k=\"1\"><d>t</d>tail</c></one>"
    "<deep><e>inner</e></deep>"
    "<bare><f/></bare>"
    "<nsp><p:q>pv</p:q></nsp>"
    "</r>";

class XmlProtoRead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doc.set_str(kDoc)); }
  CXmlProto doc;
};

TEST_F(XmlProtoRead, GetValue) {
  const struct {
    const char* xpath;
    const char* expected;
  } cases[] = {
      {"/r/a", "xz"},     // direct text only, not the child's
      {"/r/empty", "d"},  // empty text gives the default
      {"/r/a/@k", "v"},   // an attribute gives its value
      {"/r/a/@e", "d"},
      {"/r/a/text()", "d"},  // a text node has no children
      {"/r/amp", "AT&T"},
      {"/r/cd", "<raw>"},
      {"/r/list/v", "1"},  // the first of several
      {"/r/missing", "d"},
      {"count(/r/list/v)", "d"},  // not a node set
      {"/r/[", "d"},              // does not evaluate
      {"/r/namespace::p", "d"},   // namespace nodes carry no text
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, doc.get_value(c.xpath, "d")) << c.xpath;
}

TEST_F(XmlProtoRead, GetValueAtAndCount) {
  EXPECT_EQ(3, doc.get_count("/r/list/v"));
  EXPECT_EQ(0, doc.get_count("/r/missing"));
  EXPECT_EQ(0, doc.get_count("count(/r)"));
  const struct {
    int index;
    const char* expected;
  } cases[] = {{0, "1"}, {1, ""}, {2, "3"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, doc.get_value_at("/r/list/v", c.index)) << c.index;
  EXPECT_EQ("", doc.get_value_at("/r/missing", 0));
}

TEST_F(XmlProtoRead, GetInt) {
  const struct {
    const char* xpath;
    int expected;
  } cases[] = {
      {"/r/i", 12},            // digits up to the first non-digit
      {"/r/s", 0},             // text without digits
      {"/r/neg", -7},          // leading blanks and a sign
      {"/r/missing", 99},      // absent: the default
      {"/r/empty", 99},        // empty: the default
      {"/r/big", 2147483647},  // out of range is clamped
      {"/r/a/@n", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, doc.get_int(c.xpath, 99)) << c.xpath;
}

TEST_F(XmlProtoRead, GetAttr) {
  const struct {
    const char* xpath;
    const char* name;
    const char* text;  // get_attr with default "d"
    int number;        // get_attr_int with default 7
  } cases[] = {
      {"/r/a", "k", "v", 0},       {"/r/a", "e", "", 7},  // present but empty: empty text, default number
      {"/r/a", "n", "42x", 42},    {"/r/a", "m", "-3", -3},  {"/r/a", "absent", "d", 7},
      {"/r/missing", "k", "d", 7}, {"/r/a/@k", "k", "d", 7},  // an attribute node has no attributes
      {"/r/[", "k", "d", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xpath) + " @" + c.name);
    EXPECT_EQ(c.text, doc.get_attr(c.xpath, c.name, "d"));
    EXPECT_EQ(c.number, doc.get_attr_int(c.xpath, c.name, 7));
  }
}

TEST_F(XmlProtoRead, GetNode) {
  auto* node = static_cast<xmlNodePtr>(doc.get_node("/r/list/v"));
  ASSERT_NE(nullptr, node);
  EXPECT_STREQ("v", reinterpret_cast<const char*>(node->name));
  EXPECT_EQ(node, doc.get_node("(/r/list/v)[1]"));
  EXPECT_EQ(nullptr, doc.get_node("/r/missing"));
  EXPECT_EQ(nullptr, doc.get_node("/r/["));
  // Namespace nodes are copies owned by the XPath result, not document nodes.
  EXPECT_EQ(nullptr, doc.get_node("/r/namespace::p"));
}

TEST_F(XmlProtoRead, GetNodeStr) {
  const char decl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const struct {
    const char* xpath;
    int noDeclaration;
    std::string expected;
  } cases[] = {
      // One child element: that child with its whole subtree, as a document.
      {"/r/one", 1, "<c k=\"1\"><d>t</d>tail</c>\n"},
      {"/r/one", 0, std::string(decl) + "<c k=\"1\"><d>t</d>tail</c>\n"},
      {"/r/one", 2, std::string(decl) + "<c k=\"1\"><d>t</d>tail</c>\n"},
      // A childless child keeps its text.
      {"/r/deep", 1, "<e>inner</e>\n"},
      {"/r/bare", 1, "<f/>\n"},
      // A namespace declared higher up is carried into the copy.
      {"/r/nsp", 1, "<p:q xmlns:p=\"urn:p\">pv</p:q>\n"},
      // No child element: all text inside the node.
      {"/r/i", 1, "12abc"},
      {"/r/empty", 1, ""},
      {"/r/a/@k", 1, "v"},
      {"/r/namespace::p", 1, ""},
      // Two or more child elements, or nothing selected: empty.
      {"/r/two", 1, ""},
      {"/r/list", 1, ""},
      {"/r/missing", 1, ""},
      {"/r/[", 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, doc.get_node_str(c.xpath, c.noDeclaration)) << c.xpath << " " << c.noDeclaration;
  }
}

// A bad expression selects nothing everywhere, changes nothing and, like
// every other libxml2 report, stays off stderr.
TEST_F(XmlProtoRead, InvalidExpressionSelectsNothingSilently) {
  const std::string before = doc.get_str(0);
  for (const char* xpath : {"/r/[", "//@", "count(/r)", "'text'", "1 = 1", "/r/missing", "nosuch(/r)", "/r/a[nosuch()]",
                            "$undefined", "/r/a[substring()]"}) {
    SCOPED_TRACE(xpath);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, doc.get_count(xpath));
    EXPECT_EQ("d", doc.get_value(xpath, "d"));
    EXPECT_EQ("", doc.get_value_at(xpath, 0));
    EXPECT_EQ(5, doc.get_int(xpath, 5));
    EXPECT_EQ("d", doc.get_attr(xpath, "k", "d"));
    EXPECT_EQ(5, doc.get_attr_int(xpath, "k", 5));
    EXPECT_EQ(nullptr, doc.get_node(xpath));
    EXPECT_EQ("", doc.get_node_str(xpath, 1));
    EXPECT_FALSE(doc.set_attr(xpath, "k", "v"));
    EXPECT_FALSE(doc.set_attr_int(xpath, "k", 1));
    EXPECT_FALSE(doc.add_child_at(xpath, "n", "v"));
    EXPECT_FALSE(doc.add_child_int_at(xpath, "n", 1));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(before, doc.get_str(0));
  }
}

}  // namespace
