// Writes by XPath, by node handle and by element path.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "Proto/XmlProto.h"
#include "support/LogCapture.h"

namespace {

using proto::CXmlProto;
using proto::IProto;

// Loads `xml`; an empty text leaves the document empty.
std::unique_ptr<CXmlProto> Doc(const std::string& xml) {
  std::unique_ptr<CXmlProto> doc(new CXmlProto());
  if (!xml.empty()) {
    // EXPECT rather than ASSERT, since the fatal form returns without a value and so needs a void
    // function; a failed load still yields a usable, empty document.
    EXPECT_TRUE(doc->set_str(xml)) << xml;
  }
  return doc;
}

// One set_value call on a fresh document, with the result it returns and the text expected
// afterwards; a refused call must leave that text equal to the start.
struct SetValueCase {
  const char* start;  // "" is an empty document
  const char* path;
  const char* value;
  bool ok;
  const char* after;  // get_str(1) without its final line feed
};

void CheckSetValue(const SetValueCase& c) {
  SCOPED_TRACE(std::string(c.start) + " " + c.path + " = " + c.value);
  auto doc = Doc(c.start);
  EXPECT_EQ(c.ok, doc->set_value(c.path, c.value));
  EXPECT_EQ(*c.after ? std::string(c.after) + "\n" : std::string(), doc->get_str(1));
}

TEST(XmlProtoSetValue, WorkedExample) {
  const char* r = "<r><a/><a/></r>";
  // An index may go one past the elements present: with two a elements, a[3] appends the third,
  // while a[4] would leave a gap and is refused. Without an index the first a is meant. The path
  // must start at the existing root, so /x/y fails, but on an empty document its first step
  // creates the root.
  const SetValueCase cases[] = {
      {r, "/r/a[3]", "x", true, "<r><a/><a/><a>x</a></r>"},
      {r, "/r/a[4]", "x", false, "<r><a/><a/></r>"},
      {r, "/r/a[2]/b", "y", true, "<r><a/><a><b>y</b></a></r>"},
      {r, "/r/a", "z", true, "<r><a>z</a><a/></r>"},
      {r, "/x/y", "w", false, "<r><a/><a/></r>"},
      {r, "/r", "t", true, "<r>t</r>"},
      {"", "/cfg/item", "5", true, "<cfg><item>5</item></cfg>"},
  };
  for (const auto& c : cases) CheckSetValue(c);
}

TEST(XmlProtoSetValue, CreatesAndReplaces) {
  // Setting a value replaces all content, child elements included, and an empty value leaves an
  // empty element. Missing steps are created on the way down only if the whole path can be
  // completed: b[2] without a b[1] fails, and in "/r/a/b c" the bad last name also keeps a from
  // being created.
  const SetValueCase cases[] = {
      {"<r><a>old<b/></a></r>", "/r/a", "new", true, "<r><a>new</a></r>"},
      {"<r><a>old</a></r>", "/r/a", "", true, "<r><a/></r>"},
      {"<r/>", "/r/a/b/c", "v", true, "<r><a><b><c>v</c></b></a></r>"},
      {"<r><a/></r>", "/r/a[1]/b[2]", "v", false, "<r><a/></r>"},  // b[1] missing
      {"<r><a/></r>", "/r/b[2]", "v", false, "<r><a/></r>"},
      {"<r><a><b/></a><a/></r>", "/r/a[2]/b", "v", true, "<r><a><b/></a><a><b>v</b></a></r>"},
      // A comment or doctype before the root does not hide it.
      {"<!--c--><r/>", "/r/a", "v", true, "<!--c-->\n<r><a>v</a></r>"},
      // A namespaced root is not replaced by a second one.
      {"<r xmlns=\"urn:x\"><a/></r>", "/r/a", "v", false, "<r xmlns=\"urn:x\"><a/></r>"},
      // An existing attribute at the end of the path takes the value.
      {"<r k=\"o\"/>", "/r/@k", "v", true, "<r k=\"v\"/>"},
      // Names that are not XML names are never created.
      {"<r/>", "/r/@k", "v", false, "<r/>"},
      {"<r/>", "/r/a b", "v", false, "<r/>"},
      {"<r/>", "/r/a<b", "v", false, "<r/>"},
      {"<r/>", "/r/a/b c", "v", false, "<r/>"},  // nothing half-built
      {"", "/1x/a", "v", false, ""},
  };
  for (const auto& c : cases) CheckSetValue(c);
}

// The value is stored character for character.
TEST(XmlProtoSetValue, ValueReadsBackUnchanged) {
  for (const char* value : {"a&b", "&amp;", "&&", "&#65;", "&lt;x&gt;", "<tag attr=\"1\">", "]]>", "caf\xC3\xA9"}) {
    SCOPED_TRACE(value);
    CXmlProto doc;
    ASSERT_TRUE(doc.set_value("/cfg/v", value));
    EXPECT_EQ(value, doc.get_value("/cfg/v", ""));
    CXmlProto copy(doc);  // and survives the round trip through text
    EXPECT_EQ(value, copy.get_value("/cfg/v", ""));
  }
}

// Doubled, leading and trailing slashes do not matter, nor does a [1].
TEST(XmlProtoSetValue, EquivalentPaths) {
  // Empty steps between slashes are skipped and a missing leading slash is implied, so all five
  // spell the path from root a to child b.
  const std::vector<const char*> paths = {"/a//b/", "a/b", "/a/b", "//a/b", "/a[1]/b[1]"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    CXmlProto doc;
    EXPECT_TRUE(doc.set_value(path, "v"));
    EXPECT_EQ("<a><b>v</b></a>\n", doc.get_str(1));
    EXPECT_TRUE(doc.set_value(path, "w"));  // the second time the same element is found
    EXPECT_EQ("<a><b>w</b></a>\n", doc.get_str(1));
  }
}

TEST(XmlProtoSetValue, RefusedPaths) {
  const char* start = "<a><b/></a>";
  for (const char* path : {"", "/", "///", "[1]/a", "/a/b[0]", "/a/b[-1]", "/a/b[]", "/a[2]/b", "/a]/b", "/a/b]x[1",
                           "/a/b[1", "/a/b[x]", "/a/b[@k='1']", "/x"}) {
    SCOPED_TRACE(path);
    auto doc = Doc(start);
    EXPECT_FALSE(doc->set_value(path, "v"));
    EXPECT_FALSE(doc->set_int(path, 1));
    EXPECT_EQ("<a><b/></a>\n", doc->get_str(1));
  }
}

TEST(XmlProtoSetValue, IntegersAsDecimalText) {
  const struct {
    int value;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and
    // negating it would give a wider type.
    const char* text;
  } cases[] = {{0, "0"}, {-5, "-5"}, {1234567, "1234567"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) {
    CXmlProto doc;
    ASSERT_TRUE(doc.set_int("/r/n", c.value));
    EXPECT_EQ(c.text, doc.get_value("/r/n", ""));
    EXPECT_EQ(c.value, doc.get_int("/r/n", 99));
  }
}

TEST(XmlProtoAttr, SetAttrCreatesOrReplaces) {
  auto doc = Doc("<r><a/><a/></r>");
  // The XPath selects both a elements, and only the first is changed.
  EXPECT_TRUE(doc->set_attr("/r/a", "k", "v&w"));
  EXPECT_TRUE(doc->set_attr_int("/r/a", "n", -12));
  EXPECT_TRUE(doc->set_attr("/r/a", "k", "z"));
  EXPECT_EQ("<r><a k=\"z\" n=\"-12\"/><a/></r>\n", doc->get_str(1));
  EXPECT_EQ(-12, doc->get_attr_int("/r/a", "n", 0));

  const std::string before = doc->get_str(0);
  EXPECT_FALSE(doc->set_attr("/r/missing", "k", "v"));
  EXPECT_FALSE(doc->set_attr("/r/a/@k", "k", "v"));  // an attribute cannot hold one
  EXPECT_FALSE(doc->set_attr("/r/namespace::xml", "k", "v"));
  EXPECT_FALSE(doc->set_attr("/r/a", "a b", "v"));
  EXPECT_FALSE(doc->set_attr("/r/a", "", "v"));
  EXPECT_EQ(before, doc->get_str(0));
}

TEST(XmlProtoChild, AddChildByHandle) {
  auto doc = Doc("<r/>");
  void* root = doc->get_node("/r");
  // Handles are pointers into the document's tree and stay usable while children are added, so
  // root serves several calls here.
  void* a = doc->add_child(root, "a", "x&y");
  ASSERT_NE(nullptr, a);
  EXPECT_NE(nullptr, doc->add_child(a, "b", ""));
  EXPECT_NE(nullptr, doc->add_child_int(root, "n", 7));
  EXPECT_EQ("<r><a>x&amp;y<b/></a><n>7</n></r>\n", doc->get_str(1));
  EXPECT_EQ("x&y", doc->get_value("/r/a", ""));

  // A null parent is refused once the document has a root; a second root would not be well formed.
  EXPECT_EQ(nullptr, doc->add_child(nullptr, "c", "v"));
  EXPECT_EQ(nullptr, doc->add_child(root, "c d", "v"));
  EXPECT_EQ(nullptr, doc->add_child(root, "", "v"));
  // Handles of nodes that cannot take child elements are refused.
  ASSERT_TRUE(doc->set_attr("/r", "k", "v"));
  // The attribute k has to exist by now, or get_node would return null and this would only repeat
  // the null case.
  EXPECT_EQ(nullptr, doc->add_child(doc->get_node("/r/@k"), "c", "v"));
  EXPECT_EQ(nullptr, doc->add_child(doc->get_node("/r/a/text()"), "c", "v"));
  EXPECT_EQ(nullptr, doc->add_child(doc->get_node("/r/namespace::xml"), "c", "v"));
  EXPECT_EQ("<r k=\"v\"><a>x&amp;y<b/></a><n>7</n></r>\n", doc->get_str(1));
}

TEST(XmlProtoChild, AddChildAtXPath) {
  auto doc = Doc("<r><a/><a/></r>");
  EXPECT_TRUE(doc->add_child_at("/r/a", "b", "1&2"));
  EXPECT_TRUE(doc->add_child_int_at("/r/a[2]", "c", 3));
  EXPECT_TRUE(doc->add_child_at("/r", "d", ""));
  EXPECT_EQ("<r><a><b>1&amp;2</b></a><a><c>3</c></a><d/></r>\n", doc->get_str(1));
  EXPECT_FALSE(doc->add_child_at("/r/missing", "e", "v"));
  EXPECT_FALSE(doc->add_child_at("/r/a/b/text()", "e", "v"));
  EXPECT_FALSE(doc->add_child_at("/r/namespace::xml", "e", "v"));
}

// On an empty document both forms create the root, holding the value: the
// value is kept rather than dropped, as it is for every other new element.
TEST(XmlProtoChild, EmptyDocumentGetsRoot) {
  {
    CXmlProto doc;
    auto* root = static_cast<xmlNodePtr>(doc.add_child(nullptr, "cfg", "a&b"));
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(root, doc.get_node("/cfg"));
    EXPECT_EQ("a&b", doc.get_value("/cfg", ""));
  }
  {
    CXmlProto doc;
    // The XPath matches nothing, but on an empty document it does not matter: the named element
    // becomes the root.
    EXPECT_TRUE(doc.add_child_at("/ignored", "cfg", "v"));
    EXPECT_EQ("<cfg>v</cfg>\n", doc.get_str(1));
  }
  {
    CXmlProto doc;
    EXPECT_TRUE(doc.add_child_int_at("/ignored", "cfg", 4));
    EXPECT_EQ(4, doc.get_int("/cfg", 0));
  }
}

TEST(XmlProtoAppend, AppendsCopyOfOtherDocument) {
  const struct {
    const char* start;
    const char* path;
    const char* other;
    bool ok;
    const char* after;
  } cases[] = {
      {"<r><a/></r>", "/r/a", "<x k=\"1\"><y>t</y></x>", true, "<r><a><x k=\"1\"><y>t</y></x></a></r>"},
      {"<r><a/></r>", "/r/b/c", "<x/>", true, "<r><a/><b><c><x/></c></b></r>"},
      {"", "/cfg", "<x/>", true, "<cfg><x/></cfg>"},
      {"<r/>", "/r", "<x/><!--after-->", true, "<r><x/><!--after--></r>"},
      {"<r/>", "/q", "<x/>", false, "<r/>"},
      {"<r/>", "/r/a[3]", "<x/>", false, "<r/>"},
      {"<r/>", "", "<x/>", false, "<r/>"},
  };
  // The target path is resolved like that of set_value: missing elements are created, and a wrong
  // root, a gap such as a[3] or an empty path is refused. The other document's top-level nodes are
  // then added under it, comments included, so one call may add several nodes.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.path);
    auto doc = Doc(c.start);
    auto other = Doc(c.other);
    EXPECT_EQ(c.ok, doc->append_proto(c.path, other.get()));
    EXPECT_EQ(std::string(c.after) + "\n", doc->get_str(1));
  }
}

TEST(XmlProtoAppend, RefusesEmptyOrForeignDocument) {
  auto doc = Doc("<r/>");
  CXmlProto empty;
  testing_support::LogCapture log;
  // Nothing can be copied from a document without a root; the attempt logs one load failure.
  EXPECT_FALSE(doc->append_proto("/r", &empty));
  EXPECT_EQ(1u, log.matching("read xml faild, error ").size());
  EXPECT_FALSE(doc->append_proto("/r", nullptr));

  // Its get_str returns loadable XML, yet appending it fails: the source has to be a CXmlProto,
  // and well-formed text is not enough.
  struct Foreign : IProto {
    bool set_str(const std::string&) override { return true; }
    std::string get_node_str(const std::string&, int) override { return ""; }
    std::string get_str(int) override { return "<x/>"; }
    int get_count(const std::string&) override { return 0; }
    std::string get_value(const std::string&, std::string) override { return ""; }
    std::string get_value_at(const std::string&, int) override { return ""; }
    int get_int(const std::string&, int) override { return 0; }
    bool append_proto(const std::string&, IProto*) override { return false; }
    bool set_int(const std::string&, int) override { return false; }
    bool set_value(const std::string&, std::string) override { return false; }
    std::string get_attr(const std::string&, const std::string&, std::string) override { return ""; }
    int get_attr_int(const std::string&, const std::string&, int) override { return 0; }
    bool set_attr_int(const std::string&, const std::string&, int) override { return false; }
    bool set_attr(const std::string&, const std::string&, const std::string&) override { return false; }
    void* add_child_int(void*, const std::string&, int) override { return nullptr; }
    void* add_child(void*, const std::string&, std::string) override { return nullptr; }
    bool add_child_int_at(const std::string&, const std::string&, int) override { return false; }
    bool add_child_at(const std::string&, const std::string&, std::string) override { return false; }
    void* get_node(const std::string&) override { return nullptr; }
    IProto* clone(int) override { return nullptr; }
    bool clear() override { return true; }
  } foreign;
  EXPECT_FALSE(doc->append_proto("/r", &foreign));
  EXPECT_EQ("<r/>\n", doc->get_str(1));
}

TEST(XmlProtoAppend, AppendToItself) {
  auto doc = Doc("<r><a/></r>");
  // The copy is complete before it is inserted, so the inner r holds an empty a. Walking the live
  // tree while inserting would find its own additions.
  EXPECT_TRUE(doc->append_proto("/r/a", doc.get()));
  EXPECT_EQ("<r><a><r><a/></r></a></r>\n", doc->get_str(1));
}

// The integer forms reach the text forms through the interface, so an
// override of the text form changes both.
TEST(XmlProtoVirtual, IntegerFormsCallTextForms) {
  struct Recorder : CXmlProto {
    std::vector<std::string> calls;
    std::string get_value(const std::string& x, std::string d) override {
      calls.push_back("get_value " + x + " [" + d + "]");
      return "41";
    }
    std::string get_attr(const std::string& x, const std::string& n, std::string d) override {
      calls.push_back("get_attr " + x + " " + n + " [" + d + "]");
      return "17";
    }
    bool set_value(const std::string& p, std::string v) override {
      calls.push_back("set_value " + p + " " + v);
      return true;
    }
    bool set_attr(const std::string& x, const std::string& n, const std::string& v) override {
      calls.push_back("set_attr " + x + " " + n + " " + v);
      return true;
    }
    void* add_child(void* parent, const std::string& n, std::string v) override {
      calls.push_back("add_child " + n + " " + v);
      return parent;
    }
    bool add_child_at(const std::string& x, const std::string& n, std::string v) override {
      calls.push_back("add_child_at " + x + " " + n + " " + v);
      return true;
    }
  } doc;

  EXPECT_EQ(41, doc.get_int("/p", 5));
  EXPECT_EQ(17, doc.get_attr_int("/p", "k", 5));
  EXPECT_TRUE(doc.set_int("/p", -1));
  EXPECT_TRUE(doc.set_attr_int("/p", "k", 2));
  int marker = 0;
  EXPECT_EQ(&marker, doc.add_child_int(&marker, "n", 3));
  EXPECT_TRUE(doc.add_child_int_at("/p", "n", 4));
  const std::vector<std::string> expected = {
      "get_value /p []", "get_attr /p k []", "set_value /p -1",
      "set_attr /p k 2", "add_child n 3",    "add_child_at /p n 4",
  };
  EXPECT_EQ(expected, doc.calls);
}

}  // namespace
