#include "Proto/XmlProto.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "Proto/CodePageEncodings.h"
#include "Proto/Declaration.h"
#include "Proto/EntityExpansion.h"
#include "Proto/EntityInline.h"
#include "Proto/LibxmlCapture.h"
#include "Proto/PathLevel.h"
#include "Proto/XPathResult.h"
#include "Runtime/Log.h"
#include "Runtime/ProcessFork.h"

namespace proto {
namespace {

// Untrusted text never reaches the network or the file system: no DTD or
// external entity loading (neither DTDLOAD nor NOENT), NONET as a second
// fence, and no HUGE so libxml2 keeps its entity-amplification limits.
// Errors are collected by a CLibxmlCapture, never printed (NOERROR, NOWARNING).
const int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// libxml2's global tables are set up once per process. Cleanup is never
// called: other code in the process may still be using the library.
std::once_flag g_libxmlOnce;
void InitLibxml() {
  std::call_once(g_libxmlOnce, [] {
    xmlInitParser();
    RegisterCodePageEncodings();
  });
}
void InitLibxmlForFork();

// A fork waits for a set-up under way on another thread (or does it): a
// child must never find the once-flag or libxml2's own lock held by a thread
// it does not have. Registered when the library loads.
const bool g_libxmlForkSafe =
    (comm_methodlib::runtime::CProcessFork::AddHandlers(&InitLibxmlForFork, nullptr, nullptr), true);
void InitLibxmlForFork() {
  (void)g_libxmlForkSafe;
  InitLibxml();
}

xmlDocPtr NewEmptyDoc() {
  CLibxmlCapture quiet;
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) throw std::bad_alloc();
  return doc;
}

// `encoding` null: the one the text declares (byte-order mark or XML
// declaration), UTF-8 when it declares none.
xmlDocPtr ParseMemory(const std::string& xml, const char* encoding) {
  if (xml.size() > INT_MAX) return nullptr;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, encoding, kParseOptions);
  xmlFreeParserCtxt(ctxt);
  return doc;
}

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// The document `xml` holds, or null with the reason in `error`.
DocPtr LoadDocument(const std::string& xml, std::string& error) {
  CLibxmlCapture messages;
  DocPtr doc(ParseMemory(xml, nullptr));
  if (!doc && messages.last_code() == XML_ERR_INVALID_ENCODING) {
    // "Document labelled UTF-16 but has UTF-8 content": text that was
    // always read as UTF-8 keeps loading as it did.
    CLibxmlCapture retry;
    doc.reset(ParseMemory(xml, "UTF-8"));
  }
  if (!doc) {
    error = messages.any() ? messages.last() : "no document";
    return doc;
  }
  CEntityExpansion expansion(doc.get(), kMaxEntityExpansion);
  if (!expansion.add(doc->children)) {
    error = "entity references expand to more than " + std::to_string(kMaxEntityExpansion) + " bytes";
    doc.reset();
  }
  return doc;
}

// Every ampersand becomes "&amp;", because xmlNodeSetContent reads entity
// references: the stored text then equals the caller's value exactly.
void escape_amp(std::string& text) {
  for (size_t pos = text.find('&'); pos != std::string::npos; pos = text.find('&', pos + 5)) {
    text.replace(pos, 1, "&amp;");
  }
}

// atoi, but clamped instead of undefined outside the range of int.
int ToInt(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Takes ownership of a libxml2 string.
std::string TakeString(xmlChar* text) {
  if (text == nullptr) return std::string();
  std::string result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

std::string DumpDoc(xmlDocPtr doc, int noDeclaration) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 0);
  std::string text = TakeString(buffer);
  return noDeclaration == 1 ? strip_declaration(text) : text;
}

// Element and attribute names from callers are checked before use: a node
// with an invalid name would make the document's text unreadable, so a copy
// or a later load would lose everything.
bool ValidName(const std::string& name) { return xmlValidateName(X(name), 0) == 0; }

bool IsElement(xmlNodePtr node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// Nodes whose content xmlNodeSetContent can replace.
bool HasSettableContent(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

// Entities nest at most 40 deep in a parsed document; a deeper chain can
// only be a loop, which reads as nothing.
const int kMaxEntityDepth = 64;

// What xmlNodeListGetString(doc, list, 1) gives: the text, CDATA and entity
// references of the list (not of child elements), entities replaced. Built
// here in linear time: libxml2 joins the pieces with xmlStrcat, which
// rescans the text so far, so a value of a million references took seconds.
void AppendListText(xmlDocPtr doc, xmlNodePtr list, int depth, std::string& out) {
  for (xmlNodePtr node = list; node != nullptr; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) out += reinterpret_cast<const char*>(node->content);
    } else if (node->type == XML_ENTITY_REF_NODE) {
      xmlEntityPtr entity = xmlGetDocEntity(doc, node->name);
      if (entity == nullptr) {
        if (node->content != nullptr) out += reinterpret_cast<const char*>(node->content);
      } else if (depth < kMaxEntityDepth) {
        AppendListText(doc, entity->children, depth + 1, out);
      }
    }
  }
}

// The node's direct text and entity-reference children, entities replaced.
std::string NodeText(xmlDocPtr doc, xmlNodePtr node) {
  std::string text;
  if (node != nullptr) AppendListText(doc, node->children, 0, text);
  return text;
}

// xmlGetProp, with the value read as NodeText reads one: the attribute's
// value (empty when it has none), a default the DTD declares, or false.
bool AttributeValue(xmlDocPtr doc, xmlNodePtr node, const std::string& name, std::string& value) {
  xmlAttrPtr attr = xmlHasProp(node, X(name));
  if (attr == nullptr) return false;
  if (attr->type == XML_ATTRIBUTE_DECL) {
    const xmlChar* fallback = reinterpret_cast<xmlAttributePtr>(attr)->defaultValue;
    if (fallback == nullptr) return false;
    value = reinterpret_cast<const char*>(fallback);
    return true;
  }
  value = NodeText(doc, reinterpret_cast<xmlNodePtr>(attr));
  return true;
}

// Appends a new element `name` (no namespace) to `parent`; a non-empty value
// becomes its content.
xmlNodePtr AppendElement(xmlNodePtr parent, const std::string& name, const std::string& value) {
  if (!ValidName(name)) return nullptr;
  xmlNodePtr child = xmlNewNode(nullptr, X(name));
  if (child == nullptr) return nullptr;
  if (xmlAddChild(parent, child) == nullptr) {
    xmlFreeNode(child);
    return nullptr;
  }
  if (!value.empty()) xmlNodeSetContent(child, X(value));
  return child;
}

// The root of an empty document. The value is kept as for any other new
// element: dropping it would lose the caller's data.
xmlNodePtr NewRoot(xmlDocPtr doc, const std::string& name, const std::string& value) {
  if (!ValidName(name)) return nullptr;
  xmlNodePtr root = xmlNewNode(nullptr, X(name));
  if (root == nullptr) return nullptr;
  xmlDocSetRootElement(doc, root);
  if (!value.empty()) xmlNodeSetContent(root, X(value));
  return root;
}

// Appends `list` (a detached node list) to `parent`, or frees it.
void AppendList(xmlNodePtr parent, xmlNodePtr list) {
  if (list != nullptr && xmlAddChildList(parent, list) == nullptr) xmlFreeNodeList(list);
}

}  // namespace

// Every operation that calls libxml2 runs inside a CLibxmlCapture, so no
// report reaches stderr and no fork finds libxml2's own locks held; only
// set_str logs, outside its captures.

// ---- life -----------------------------------------------------------------

CXmlProto::CXmlProto() : m_doc(nullptr), m_xpath(nullptr) { InitLibxml(); }

CXmlProto::CXmlProto(const CXmlProto& other) : IProto(), m_doc(nullptr), m_xpath(nullptr) {
  InitLibxml();
  // Through the other object's text, so an override of get_str is honoured.
  std::string text = const_cast<CXmlProto&>(other).get_str(0);
  CXmlProto::set_str(text);
}

CXmlProto::~CXmlProto() {
  if (m_doc == nullptr && m_xpath == nullptr) return;
  CLibxmlCapture quiet;
  if (m_xpath != nullptr) xmlXPathFreeContext(m_xpath);
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
}

void CXmlProto::reset_empty() {
  if (m_doc == nullptr) return;
  CLibxmlCapture quiet;
  xmlFreeDoc(m_doc);
  m_doc = nullptr;
}

xmlDocPtr CXmlProto::doc() {
  if (m_doc == nullptr) m_doc = NewEmptyDoc();
  return m_doc;
}

xmlXPathContextPtr CXmlProto::xpath_context() { return ReadyXPathContext(m_xpath, doc()); }

bool CXmlProto::set_str(const std::string& xml) {
  reset_empty();  // the old document is gone whatever happens
  std::string error;
  DocPtr loaded = LoadDocument(xml, error);
  if (!loaded) {
    CML_LOG_ERROR("read xml faild, error %s.", error.c_str());
    return false;
  }
  m_doc = loaded.release();
  return true;
}

std::string CXmlProto::get_str(int noDeclaration) {
  CLibxmlCapture quiet;
  return DumpDoc(doc(), noDeclaration);
}

IProto* CXmlProto::clone(int withContent) { return withContent != 0 ? new CXmlProto(*this) : new CXmlProto(); }

bool CXmlProto::clear() {
  reset_empty();
  return true;
}

// ---- reads ----------------------------------------------------------------

int CXmlProto::get_count(const std::string& xpath) {
  CLibxmlCapture quiet;
  return CXPathResult(xpath_context(), xpath).size();
}

std::string CXmlProto::get_value(const std::string& xpath, std::string defaultValue) {
  CLibxmlCapture quiet;
  std::string text = NodeText(doc(), FirstNode(xpath_context(), xpath));
  return text.empty() ? defaultValue : text;
}

std::string CXmlProto::get_value_at(const std::string& xpath, int index) {
  CLibxmlCapture quiet;
  CXPathResult result(xpath_context(), xpath);
  return NodeText(doc(), result.node(index));
}

int CXmlProto::get_int(const std::string& xpath, int defaultValue) {
  std::string text = get_value(xpath, std::string());
  return text.empty() ? defaultValue : ToInt(text);
}

std::string CXmlProto::get_attr(const std::string& xpath, const std::string& name, std::string defaultValue) {
  CLibxmlCapture quiet;
  xmlNodePtr node = FirstNode(xpath_context(), xpath);
  std::string value;
  // An attribute that exists gives its value, even an empty one.
  return node != nullptr && AttributeValue(doc(), node, name, value) ? value : defaultValue;
}

int CXmlProto::get_attr_int(const std::string& xpath, const std::string& name, int defaultValue) {
  std::string text = get_attr(xpath, name, std::string());
  return text.empty() ? defaultValue : ToInt(text);
}

void* CXmlProto::get_node(const std::string& xpath) {
  CLibxmlCapture quiet;
  return FirstNode(xpath_context(), xpath);
}

std::string CXmlProto::get_node_str(const std::string& xpath, int noDeclaration) {
  CLibxmlCapture quiet;
  xmlNodePtr node = FirstNode(xpath_context(), xpath);
  if (node == nullptr) return std::string();

  unsigned long elements = xmlChildElementCount(node);
  if (elements == 0) return TakeString(xmlNodeGetContent(node));
  if (elements > 1) return std::string();

  xmlNodePtr child = xmlFirstElementChild(node);
  xmlNodePtr copy = xmlCopyNode(child, 2);  // attributes and namespaces, no children
  if (copy == nullptr) return std::string();
  xmlDocPtr doc = xmlNewDoc(nullptr);
  if (doc == nullptr) {
    xmlFreeNode(copy);
    throw std::bad_alloc();
  }
  xmlDocSetRootElement(doc, copy);
  // The whole subtree, text included: a childless element keeps its text
  // rather than coming back as an empty element.
  AppendList(copy, xmlCopyNodeList(child->children));
  std::string text = DumpDoc(doc, noDeclaration);
  xmlFreeDoc(doc);
  return text;
}

// ---- writes by XPath or handle ----------------------------------------------

bool CXmlProto::set_attr(const std::string& xpath, const std::string& name, const std::string& value) {
  CLibxmlCapture quiet;
  xmlNodePtr node = FirstNode(xpath_context(), xpath);
  // Only elements carry attributes; anything else is a failure, not a success.
  return IsElement(node) && ValidName(name) && xmlSetProp(node, X(name), X(value)) != nullptr;
}

bool CXmlProto::set_attr_int(const std::string& xpath, const std::string& name, int value) {
  return set_attr(xpath, name, std::to_string(value));
}

void* CXmlProto::add_child(void* parent, const std::string& name, std::string value) {
  CLibxmlCapture quiet;
  escape_amp(value);
  if (doc()->children == nullptr) return NewRoot(m_doc, name, value);
  xmlNodePtr node = static_cast<xmlNodePtr>(parent);
  // Handles may come from get_node, which can select attributes or text;
  // only elements take child elements.
  if (!IsElement(node)) return nullptr;
  return AppendElement(node, name, value);
}

void* CXmlProto::add_child_int(void* parent, const std::string& name, int value) {
  return add_child(parent, name, std::to_string(value));
}

bool CXmlProto::add_child_at(const std::string& xpath, const std::string& name, std::string value) {
  CLibxmlCapture quiet;
  escape_amp(value);
  if (doc()->children == nullptr) return NewRoot(m_doc, name, value) != nullptr;
  xmlNodePtr node = FirstNode(xpath_context(), xpath);
  if (!IsElement(node)) return false;
  return AppendElement(node, name, value) != nullptr;
}

bool CXmlProto::add_child_int_at(const std::string& xpath, const std::string& name, int value) {
  return add_child_at(xpath, name, std::to_string(value));
}

// ---- writes by element path -------------------------------------------------

bool CXmlProto::parse_path(const std::string& path, std::vector<PathLevel>& levels) {
  levels.clear();
  if (path.empty()) return false;

  std::string running;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      std::string piece = path.substr(start, end - start);
      PathLevel level;
      level.name = piece;
      level.plainPath = running;
      level.path = running;
      level.path += '/';
      level.path += piece;
      levels.push_back(level);
      running = level.path;
    }
    start = end + 1;
  }
  if (levels.empty()) return false;

  for (PathLevel& level : levels) {
    const std::string piece = level.name;
    size_t open = piece.find('[');
    size_t close = piece.find(']');
    if (open == std::string::npos && close == std::string::npos) {
      level.plainPath = level.path;
      continue;
    }
    if (open == std::string::npos || open == 0) return false;
    if (close == std::string::npos || close < open + 2) return false;
    level.name = piece.substr(0, open);
    level.index = ToInt(piece.substr(open + 1, close - open - 1));
    level.plainPath += "/" + level.name;
    if (level.index <= 0) return false;
    if (level.index == 1) level.path = level.plainPath;
  }
  return levels.front().index <= 1;
}

int CXmlProto::find_create_level(const std::vector<PathLevel>& levels) {
  xmlNodePtr root = xmlDocGetRootElement(doc());
  if (root != nullptr && levels.front().name != reinterpret_cast<const char*>(root->name)) {
    return -1;
  }
  for (int i = static_cast<int>(levels.size()) - 1; i >= 0; --i) {
    const PathLevel& level = levels[i];
    int count = get_count(level.plainPath);
    if (count > 0) {
      if (level.index > count + 1) return -1;
      return level.index == count + 1 ? i : i + 1;
    }
    if (level.index != 1) return -1;
  }
  // Nothing matched although the document has a root of this name (a
  // namespaced root, or a name XPath cannot spell): creating a second root
  // would replace the document, so the path cannot be satisfied.
  return root != nullptr ? -1 : 0;
}

xmlNodePtr CXmlProto::walk_levels(const std::vector<PathLevel>& levels, int first) {
  const int n = static_cast<int>(levels.size());
  // All names first, so a bad one deep in the path leaves no half-built branch.
  for (int i = first; i < n; ++i) {
    if (!ValidName(levels[i].name)) return nullptr;
  }
  xmlNodePtr current = nullptr;
  for (int i = first; i <= n; ++i) {
    if (i == 0) {
      if (xmlDocGetRootElement(doc()) != nullptr) return nullptr;  // never replace the root
      current = NewRoot(m_doc, levels[0].name, "");
      if (current == nullptr) return nullptr;
      continue;
    }
    if (current == nullptr) current = static_cast<xmlNodePtr>(get_node(levels[i - 1].path));
    if (i < n) current = IsElement(current) ? AppendElement(current, levels[i].name, "") : nullptr;
  }
  return current;
}

bool CXmlProto::create_levels(const std::vector<PathLevel>& levels, int first, const std::string& value) {
  xmlNodePtr current = walk_levels(levels, first);
  // Nothing to put the value into is a failure, not a success.
  if (current == nullptr || !HasSettableContent(current)) return false;
  xmlNodeSetContent(current, value.empty() ? nullptr : X(value));
  return true;
}

bool CXmlProto::set_value(const std::string& path, std::string value) {
  CLibxmlCapture quiet;
  escape_amp(value);
  std::vector<PathLevel> levels;
  if (!parse_path(path, levels)) return false;
  int first = find_create_level(levels);
  if (first < 0) return false;
  return create_levels(levels, first, value);
}

bool CXmlProto::set_int(const std::string& path, int value) { return set_value(path, std::to_string(value)); }

bool CXmlProto::append_proto(const std::string& path, IProto* other) {
  auto* source = dynamic_cast<CXmlProto*>(other);
  if (path.empty() || source == nullptr) return false;
  CXmlProto copy(*source);
  CLibxmlCapture quiet;
  xmlNodePtr root = xmlDocGetRootElement(copy.m_doc);
  if (root == nullptr) return false;

  std::vector<PathLevel> levels;
  if (!parse_path(path, levels)) return false;
  int first = find_create_level(levels);
  if (first < 0) return false;
  // The root and every top-level node after it (comments, PIs), with the
  // copy's entity references inlined: they would otherwise resolve against
  // this document's declarations.
  xmlNodePtr list = xmlDocCopyNodeList(doc(), root);
  if (list == nullptr) return false;
  try {
    InlineEntities(m_doc, copy.m_doc, list);
  } catch (...) {
    xmlFreeNodeList(list);
    throw;
  }
  xmlNodePtr current = walk_levels(levels, first);
  if (!IsElement(current)) {
    xmlFreeNodeList(list);
    return false;
  }
  AppendList(current, list);
  return true;
}

}  // namespace proto
