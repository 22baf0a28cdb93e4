// Loading, serialising, copying and clearing the document.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Proto/Declaration.h"
#include "Proto/XmlProto.h"
#include "support/LogCapture.h"

namespace {

using proto::CXmlProto;
using proto::IProto;
using testing_support::LogCapture;

// Line feed included, this is the full text of an empty document, and it doubles as load input
// that has no root.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(XmlProtoLife, FreshObjectIsEmptyDocument) {
  CXmlProto doc;
  EXPECT_EQ(kDecl, doc.get_str(0));
  EXPECT_EQ("", doc.get_str(1));
  EXPECT_EQ(doc.get_str(0), doc.get_str(2));  // only exactly 1 drops the declaration
  EXPECT_EQ(0, doc.get_count("/*"));
}

TEST(XmlProtoLife, LoadDropsIndentationAndSerialisesUtf8) {
  CXmlProto doc;
  // The blanks between elements make whitespace-only text nodes; the expected output shows they
  // are gone after loading, while the text x inside a survives.
  ASSERT_TRUE(doc.set_str("<r>\n  <a k=\"1\">x</a>\n  <b/>\n</r>"));
  EXPECT_EQ(std::string(kDecl) + "<r><a k=\"1\">x</a><b/></r>\n", doc.get_str(0));
  EXPECT_EQ("<r><a k=\"1\">x</a><b/></r>\n", doc.get_str(1));

  ASSERT_TRUE(doc.set_str("<r>gr\xC3\xBC\xC3\x9F</r>"));
  EXPECT_EQ("<r>gr\xC3\xBC\xC3\x9F</r>\n", doc.get_str(1));
}

// Every failed load logs one error line with libxml2's message and leaves an
// empty document, whatever the object held before.
TEST(XmlProtoLife, FailedLoadLogsOnceAndLeavesEmptyDocument) {
  const struct {
    const char* name;
    // A std::string rather than a C string because one case carries a nul: three bytes of opening
    // tag, the nul and four of closing tag make the 8 passed as its length.
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not xml", "hello"},
      {"unclosed", "<r><a></r>"},
      {"declaration only", kDecl},
      {"two roots", "<a/><b/>"},
      {"embedded nul", std::string("<r>\0</r>", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CXmlProto doc;
    // Something must be loaded first, otherwise an empty result would not show that the failed
    // load discards the old content.
    ASSERT_TRUE(doc.set_str("<old>kept?</old>"));
    LogCapture log;
    EXPECT_FALSE(doc.set_str(c.text));
    EXPECT_EQ("", doc.get_str(1));
    EXPECT_EQ(0, doc.get_count("//old"));

    auto records = log.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("ERROR", records[0].level);
    EXPECT_EQ(0u, records[0].message.find("read xml faild, error "));
    // Strictly longer than prefix plus full stop, so a non-empty parser message must sit between
    // them.
    EXPECT_GT(records[0].message.size(), std::string("read xml faild, error .").size());
    EXPECT_EQ('.', records[0].message.back());
    // libxml2 normally ends its messages with a line feed, which must not split the log line.
    EXPECT_EQ(std::string::npos, records[0].message.find('\n'));
    EXPECT_EQ("XmlProto.cpp", records[0].shortFile);
    EXPECT_NE(std::string::npos, records[0].function.find("set_str"));
  }
}

TEST(XmlProtoLife, EmptyDocumentLogsTheParserMessage) {
  CXmlProto doc;
  LogCapture log;
  EXPECT_FALSE(doc.set_str(""));
  ASSERT_EQ(1u, log.records().size());
  EXPECT_EQ("read xml faild, error Document is empty.", log.records()[0].message);
}

TEST(XmlProtoLife, ReloadReplacesDocument) {
  CXmlProto doc;
  ASSERT_TRUE(doc.set_str("<a/>"));
  ASSERT_TRUE(doc.set_str("<b/>"));
  EXPECT_EQ("<b/>\n", doc.get_str(1));
}

TEST(XmlProtoLife, CopyAndCloneGoThroughText) {
  CXmlProto source;
  ASSERT_TRUE(source.set_str("<r><a k=\"v\">x &amp; y</a><!--c--></r>"));

  CXmlProto copy(source);
  EXPECT_EQ(source.get_str(0), copy.get_str(0));

  std::unique_ptr<IProto> full(source.clone(1));
  EXPECT_EQ(source.get_str(0), full->get_str(0));
  // Argument 0 asks for a new empty document instead of a copy; the caller owns either result and
  // deletes it through IProto.
  std::unique_ptr<IProto> bare(source.clone(0));
  EXPECT_EQ(kDecl, bare->get_str(0));

  // The copies are independent documents.
  ASSERT_TRUE(full->set_value("/r/a", "changed"));
  EXPECT_EQ("x & y", source.get_value("/r/a", ""));
}

TEST(XmlProtoLife, CopyOfEmptyDocumentLogsOnceAndIsEmpty) {
  CXmlProto empty;
  LogCapture log;
  // An empty document's text is only the declaration, which has no root and so fails to load; the
  // copy ends up empty with one log line.
  std::unique_ptr<IProto> copy(empty.clone(1));
  EXPECT_EQ("", copy->get_str(1));
  EXPECT_EQ(1u, log.matching("read xml faild, error ").size());
}

// The copy asks the source for its text through the interface.
TEST(XmlProtoLife, CopyUsesOverriddenText) {
  // The source's own tree stays empty, so the fixed element can reach the copy only through the
  // virtual get_str.
  struct Fixed : CXmlProto {
    std::string get_str(int) override { return "<fixed/>"; }
  } source;
  CXmlProto copy(source);
  EXPECT_EQ("<fixed/>\n", copy.get_str(1));
}

TEST(XmlProtoLife, ClearEmptiesDocument) {
  CXmlProto doc;
  ASSERT_TRUE(doc.set_str("<r><a/></r>"));
  EXPECT_TRUE(doc.clear());
  EXPECT_EQ(kDecl, doc.get_str(0));
  EXPECT_TRUE(doc.clear());
}

// The line feed after the declaration goes with it, and xml-stylesheet must not match although it
// starts with the same five characters.
TEST(XmlProtoLife, StripDeclaration) {
  const struct {
    std::string in, out;
  } cases[] = {
      {std::string(kDecl) + "<r/>\n", "<r/>\n"},
      {"<?xml version=\"1.0\"?><r/>", "<r/>"},
      {"<r/>", "<r/>"},
      {"<?xml-stylesheet href=\"s\"?>\n<r/>", "<?xml-stylesheet href=\"s\"?>\n<r/>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, proto::strip_declaration(c.in)) << c.in;
}

}  // namespace
