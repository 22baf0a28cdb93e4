/*
 * Evaluates the expression once, in the constructor, and keeps only a non-empty node set, so a
 * null m_result means nothing was selected.
 */
#include "Proto/XPathResult.h"

namespace proto {

CXPathResult::CXPathResult(xmlDocPtr doc, const std::string& xpath) : m_result(nullptr) {
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  if (context == nullptr) return;
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
  xmlXPathFreeContext(context);
  if (result == nullptr) return;
  if (result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    xmlXPathFreeObject(result);
    return;
  }
  m_result = result;
}

CXPathResult::~CXPathResult() {
  if (m_result != nullptr) xmlXPathFreeObject(m_result);
}

int CXPathResult::size() const { return m_result != nullptr ? m_result->nodesetval->nodeNr : 0; }

xmlNodePtr CXPathResult::node(int index) const {
  if (index < 0 || index >= size()) return nullptr;
  xmlNodePtr node = m_result->nodesetval->nodeTab[index];
  // A namespace entry is an xmlNs behind a node pointer; its type field is at the same place as a
  // node's.
  return node->type != XML_NAMESPACE_DECL ? node : nullptr;
}

xmlNodePtr FirstNode(xmlDocPtr doc, const std::string& xpath) {
  // The temporary frees its node set on return; the node itself belongs to doc.
  return CXPathResult(doc, xpath).node(0);
}

}  // namespace proto
