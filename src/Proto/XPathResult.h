#ifndef PROTO_XPATHRESULT_H_
#define PROTO_XPATHRESULT_H_

// The nodes an XPath expression selects over a whole document, freed with
// the object, and the one XPath context a document's reads share.
//
// An expression that does not evaluate, one whose value is not a node set
// and one that selects no node all give an empty result. Namespace nodes are
// copies owned by the result, not nodes of the document: node() answers null
// for them, so no handle outlives the result. The document must outlive the
// object. Evaluation reports go nowhere (run it inside a CLibxmlCapture to
// keep them off stderr). Nothing is thrown.

#include <string>

#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace proto {

// Readies the XPath context kept in `context` for an evaluation over the
// whole of `doc`, as a new context would be (no context node, no position),
// making it on first use; null when it cannot be made. Making a context
// registers every XPath function in a new hash table, which costs more than
// evaluating a short expression, so one context serves every read of an
// object, whatever document it holds at the time. The owner frees it with
// xmlXPathFreeContext. Used by one thread at a time.
xmlXPathContextPtr ReadyXPathContext(xmlXPathContextPtr& context, xmlDocPtr doc);

class CXPathResult {
 public:
  // `context` may be null: nothing is selected.
  CXPathResult(xmlXPathContextPtr context, const std::string& xpath);
  ~CXPathResult();
  CXPathResult(const CXPathResult&) = delete;
  CXPathResult& operator=(const CXPathResult&) = delete;

  // Number of selected nodes, namespace nodes included.
  int size() const;
  // The selected node at the 0-based `index`; null outside [0, size()) and
  // for a namespace node.
  xmlNodePtr node(int index) const;

 private:
  xmlXPathObjectPtr m_result;  // null when nothing is selected
};

// The first node `xpath` selects through `context` (a document node, never
// a namespace copy), or null.
xmlNodePtr FirstNode(xmlXPathContextPtr context, const std::string& xpath);

}  // namespace proto

#endif  // PROTO_XPATHRESULT_H_
