#include "Proto/XmlProto.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "Common/Log.h"

namespace proto {
namespace {

// Untrusted text never reaches the network or the file system: no DTD or
// external entity loading (neither DTDLOAD nor NOENT), NONET as a second
// fence, and no HUGE so libxml2 keeps its entity-amplification limits.
// Errors are collected by ParseErrors, never printed (NOERROR, NOWARNING).
const int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                          XML_PARSE_NOWARNING;

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// libxml2's global tables are set up once per process. Cleanup is never
// called: other code in the process may still be using the library.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void IgnoreStructured(void*, xmlErrorPtr) {}
void IgnoreGeneric(void*, const char*, ...) {}

// For the life of one call, routes every libxml2 report raised on this
// thread here instead of stderr, keeping the last message. libxml2 keeps its
// error handlers per thread, so other threads are not affected; the caller's
// handlers are restored on the way out.
class ParseErrors {
 public:
  ParseErrors()
      : m_oldStructured(xmlStructuredError),
        m_oldStructuredCtx(xmlStructuredErrorContext),
        m_oldGeneric(xmlGenericError),
        m_oldGenericCtx(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(this, &ParseErrors::Record);
    xmlSetGenericErrorFunc(nullptr, &IgnoreGeneric);
  }
  ~ParseErrors() {
    xmlSetStructuredErrorFunc(m_oldStructuredCtx, m_oldStructured);
    xmlSetGenericErrorFunc(m_oldGenericCtx, m_oldGeneric);
  }
  ParseErrors(const ParseErrors&) = delete;
  ParseErrors& operator=(const ParseErrors&) = delete;

  bool any() const { return m_any; }
  const std::string& last() const { return m_last; }

 private:
  static void Record(void* self, xmlErrorPtr error) {
    if (error == nullptr || error->level < XML_ERR_ERROR) return;  // warnings are not failures
    auto* errors = static_cast<ParseErrors*>(self);
    errors->m_any = true;
    errors->m_last = error->message != nullptr ? error->message : "";
    // libxml2 ends its messages with a line feed; the log line is one line.
    while (!errors->m_last.empty() &&
           (errors->m_last.back() == '\n' || errors->m_last.back() == '\r')) {
      errors->m_last.pop_back();
    }
  }

  xmlStructuredErrorFunc m_oldStructured;
  void* m_oldStructuredCtx;
  xmlGenericErrorFunc m_oldGeneric;
  void* m_oldGenericCtx;
  bool m_any = false;
  std::string m_last;
};

xmlDocPtr NewEmptyDoc() {
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (doc == nullptr) throw std::bad_alloc();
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

// Namespace nodes in an XPath node set are xmlNs copies owned by the set,
// not nodes of the document: they die with the result and have no children,
// content or attributes, so they are never handed out or used as nodes.
xmlNodePtr AsNode(xmlNodePtr node) {
  return (node != nullptr && node->type != XML_NAMESPACE_DECL) ? node : nullptr;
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

// The node's direct text and entity-reference children, entities replaced.
std::string NodeText(xmlDocPtr doc, xmlNodePtr node) {
  node = AsNode(node);
  if (node == nullptr) return std::string();
  return TakeString(xmlNodeListGetString(doc, node->children, 1));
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

std::string strip_declaration(std::string text) {
  size_t p1 = text.find("<?xml version=");
  size_t p2 = text.find("?>\n");
  size_t length = 3;
  if (p2 == std::string::npos) {
    p2 = text.find("?>");
    length = 2;
  }
  if (p1 == std::string::npos || p2 == std::string::npos) return text;
  return text.substr(p2 + length);
}

// ---- life -----------------------------------------------------------------

CXmlProto::CXmlProto() : m_doc(nullptr) {
  InitLibxml();
  m_doc = NewEmptyDoc();
}

CXmlProto::CXmlProto(const CXmlProto& other) : IProto(), m_doc(nullptr) {
  InitLibxml();
  m_doc = NewEmptyDoc();
  // Through the other object's text, so an override of get_str is honoured.
  std::string text = const_cast<CXmlProto&>(other).get_str(0);
  CXmlProto::set_str(text);
}

CXmlProto::~CXmlProto() {
  if (m_doc != nullptr) xmlFreeDoc(m_doc);
}

void CXmlProto::reset_empty() {
  xmlDocPtr old = m_doc;
  m_doc = NewEmptyDoc();
  if (old != nullptr) xmlFreeDoc(old);
}

bool CXmlProto::set_str(const std::string& xml) {
  xmlFreeDoc(m_doc);
  m_doc = nullptr;

  ParseErrors errors;
  xmlDocPtr doc = nullptr;
  xmlParserCtxtPtr ctxt = xml.size() <= INT_MAX ? xmlNewParserCtxt() : nullptr;
  if (ctxt != nullptr) {
    doc = xmlCtxtReadMemory(ctxt, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                            kParseOptions);
    xmlFreeParserCtxt(ctxt);
  }
  if (doc != nullptr) {
    m_doc = doc;
    return true;
  }
  if (errors.any()) {
    CML_LOG_ERROR("read xml faild, error %s.", errors.last().c_str());
  } else {
    CML_LOG_ERROR("read xml faild, error %s.", "no document");
  }
  m_doc = NewEmptyDoc();
  return false;
}

std::string CXmlProto::get_str(int noDeclaration) { return DumpDoc(m_doc, noDeclaration); }

IProto* CXmlProto::clone(int withContent) {
  return withContent != 0 ? new CXmlProto(*this) : new CXmlProto();
}

bool CXmlProto::clear() {
  reset_empty();
  return true;
}

// ---- reads ----------------------------------------------------------------

xmlXPathObjectPtr CXmlProto::eval_xpath(const std::string& xpath) {
  xmlXPathContextPtr context = xmlXPathNewContext(m_doc);
  if (context == nullptr) return nullptr;
  // A bad expression is an ordinary "nothing selected": keep it off stderr.
  context->error = &IgnoreStructured;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(xpath), context);
  xmlXPathFreeContext(context);
  if (result == nullptr) return nullptr;
  if (result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    xmlXPathFreeObject(result);
    return nullptr;
  }
  return result;
}

int CXmlProto::get_count(const std::string& xpath) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return 0;
  int count = result->nodesetval->nodeNr;
  xmlXPathFreeObject(result);
  return count;
}

std::string CXmlProto::get_value(const std::string& xpath, std::string defaultValue) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return defaultValue;
  std::string text = NodeText(m_doc, result->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(result);
  return text.empty() ? defaultValue : text;
}

std::string CXmlProto::get_value_at(const std::string& xpath, int index) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return std::string();
  std::string text;
  if (index >= 0 && index < result->nodesetval->nodeNr) {
    text = NodeText(m_doc, result->nodesetval->nodeTab[index]);
  }
  xmlXPathFreeObject(result);
  return text;
}

int CXmlProto::get_int(const std::string& xpath, int defaultValue) {
  std::string text = get_value(xpath, std::string());
  return text.empty() ? defaultValue : ToInt(text);
}

std::string CXmlProto::get_attr(const std::string& xpath, const std::string& name,
                                std::string defaultValue) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return defaultValue;
  xmlNodePtr node = AsNode(result->nodesetval->nodeTab[0]);
  xmlChar* value = node != nullptr ? xmlGetProp(node, X(name)) : nullptr;
  xmlXPathFreeObject(result);
  // An attribute that exists gives its value, even an empty one.
  return value != nullptr ? TakeString(value) : defaultValue;
}

int CXmlProto::get_attr_int(const std::string& xpath, const std::string& name,
                            int defaultValue) {
  std::string text = get_attr(xpath, name, std::string());
  return text.empty() ? defaultValue : ToInt(text);
}

void* CXmlProto::get_node(const std::string& xpath) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return nullptr;
  void* node = AsNode(result->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(result);
  return node;
}

std::string CXmlProto::get_node_str(const std::string& xpath, int noDeclaration) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return std::string();
  xmlNodePtr node = AsNode(result->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(result);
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
  // The whole subtree, text included: a childless element keeps its text.
  AppendList(copy, xmlCopyNodeList(child->children));
  std::string text = DumpDoc(doc, noDeclaration);
  xmlFreeDoc(doc);
  return text;
}

// ---- writes by XPath or handle ----------------------------------------------

bool CXmlProto::set_attr(const std::string& xpath, const std::string& name,
                         const std::string& value) {
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return false;
  xmlNodePtr node = AsNode(result->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(result);
  // Only elements carry attributes; anything else is a failure, not a success.
  return node != nullptr && ValidName(name) && xmlSetProp(node, X(name), X(value)) != nullptr;
}

bool CXmlProto::set_attr_int(const std::string& xpath, const std::string& name, int value) {
  return set_attr(xpath, name, std::to_string(value));
}

void* CXmlProto::add_child(void* parent, const std::string& name, std::string value) {
  escape_amp(value);
  if (m_doc->children == nullptr) return NewRoot(m_doc, name, value);
  xmlNodePtr node = static_cast<xmlNodePtr>(parent);
  // Handles may come from get_node, which can select attributes, text or
  // namespace nodes; only elements take child elements.
  if (!IsElement(node)) return nullptr;
  return AppendElement(node, name, value);
}

void* CXmlProto::add_child_int(void* parent, const std::string& name, int value) {
  return add_child(parent, name, std::to_string(value));
}

bool CXmlProto::add_child_at(const std::string& xpath, const std::string& name,
                             std::string value) {
  escape_amp(value);
  if (m_doc->children == nullptr) return NewRoot(m_doc, name, value) != nullptr;
  xmlXPathObjectPtr result = eval_xpath(xpath);
  if (result == nullptr) return false;
  xmlNodePtr node = AsNode(result->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(result);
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
      level.path = running + "/" + piece;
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
  xmlNodePtr root = xmlDocGetRootElement(m_doc);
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
      if (xmlDocGetRootElement(m_doc) != nullptr) return nullptr;  // never replace the root
      current = NewRoot(m_doc, levels[0].name, "");
      if (current == nullptr) return nullptr;
      continue;
    }
    if (current == nullptr) current = AsNode(static_cast<xmlNodePtr>(get_node(levels[i - 1].path)));
    if (i < n) current = IsElement(current) ? AppendElement(current, levels[i].name, "") : nullptr;
  }
  return current;
}

bool CXmlProto::create_levels(const std::vector<PathLevel>& levels, int first,
                              const std::string& value) {
  xmlNodePtr current = walk_levels(levels, first);
  // Nothing to put the value into is a failure, not a success.
  if (current == nullptr || !HasSettableContent(current)) return false;
  xmlNodeSetContent(current, value.empty() ? nullptr : X(value));
  return true;
}

bool CXmlProto::set_value(const std::string& path, std::string value) {
  escape_amp(value);
  std::vector<PathLevel> levels;
  if (!parse_path(path, levels)) return false;
  int first = find_create_level(levels);
  if (first < 0) return false;
  return create_levels(levels, first, value);
}

bool CXmlProto::set_int(const std::string& path, int value) {
  return set_value(path, std::to_string(value));
}

bool CXmlProto::append_proto(const std::string& path, IProto* other) {
  auto* source = dynamic_cast<CXmlProto*>(other);
  if (path.empty() || source == nullptr) return false;
  CXmlProto copy(*source);
  xmlNodePtr root = xmlDocGetRootElement(copy.m_doc);
  if (root == nullptr) return false;

  std::vector<PathLevel> levels;
  if (!parse_path(path, levels)) return false;
  int first = find_create_level(levels);
  if (first < 0) return false;
  xmlNodePtr current = walk_levels(levels, first);
  if (!IsElement(current)) return false;
  // The root and every top-level node after it (comments, PIs).
  AppendList(current, xmlDocCopyNodeList(m_doc, root));
  return true;
}

}  // namespace proto
