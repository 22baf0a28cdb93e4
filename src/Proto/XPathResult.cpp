/*
 * Runs XPath queries through a reusable context and holds what they select. The context is readied
 * for the current document before each query; the constructor evaluates, and size() and node()
 * read the set it kept.
 */
#include "Proto/XPathResult.h"

namespace proto {

xmlXPathContextPtr ReadyXPathContext(xmlXPathContextPtr& context, xmlDocPtr doc) {
  if (context == nullptr) context = xmlXPathNewContext(doc);
  if (context == nullptr) return nullptr;
  // What xmlXPathNewContext sets, and what an evaluation may leave behind
  // (one that fails part way does not restore the node).
  context->doc = doc;
  context->node = nullptr;
  context->contextSize = -1;
  context->proximityPosition = -1;
  context->opCount = 0;
  context->depth = 0;
  return context;
}

CXPathResult::CXPathResult(xmlXPathContextPtr context, const std::string& xpath) : m_result(nullptr) {
  if (context == nullptr) return;
  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
  if (result == nullptr) return;
  // Only a non-empty node set is kept, so size() and node() can follow nodesetval without a null
  // check.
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
  // A namespace entry is really an xmlNs, whose type field sits where xmlNode has its own, so this
  // test is valid for both.
  return node->type != XML_NAMESPACE_DECL ? node : nullptr;
}

xmlNodePtr FirstNode(xmlXPathContextPtr context, const std::string& xpath) {
  // The temporary result is freed on return; the node stays valid because the document owns it.
  return CXPathResult(context, xpath).node(0);
}

}  // namespace proto
