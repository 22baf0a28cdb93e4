#ifndef PROTO_XPATHRESULT_H_
#define PROTO_XPATHRESULT_H_

// The nodes an XPath expression selects over a whole document, freed with
// the object.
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

class CXPathResult {
 public:
  CXPathResult(xmlDocPtr doc, const std::string& xpath);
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

// The first node `xpath` selects in `doc` (a document node, never a
// namespace copy), or null.
xmlNodePtr FirstNode(xmlDocPtr doc, const std::string& xpath);

}  // namespace proto

#endif  // PROTO_XPATHRESULT_H_
