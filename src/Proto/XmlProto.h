#ifndef PROTO_XMLPROTO_H_
#define PROTO_XMLPROTO_H_

// IProto over one libxml2 document.
//
// Loading honours the encoding the text declares (a byte-order mark, or the
// encoding of its XML declaration; UTF-8 when there is neither), never
// touches the network or the file system (no DTD or external entity
// loading), keeps libxml2's limits on entity amplification and refuses a
// document whose entity references would expand to more than
// kMaxEntityExpansion bytes of text. Every libxml2 report raised during an
// operation is captured on the calling thread: nothing reaches stderr, and
// only a failed load is logged.
//
// One object is used by one thread at a time; objects on different threads
// are independent.

#include <string>
#include <vector>

#include "Proto/IProto.h"

// libxml2's own types, so that users of this header need not see libxml2.
struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathContext;

namespace proto {

struct PathLevel;

class CXmlProto : public IProto {
 public:
  CXmlProto();
  // Copies through text: a re-parse of other.get_str(0).
  CXmlProto(const CXmlProto& other);
  CXmlProto& operator=(const CXmlProto&) = delete;
  ~CXmlProto() override;

  bool set_str(const std::string& xml) override;
  std::string get_node_str(const std::string& xpath, int noDeclaration) override;
  std::string get_str(int noDeclaration) override;
  int get_count(const std::string& xpath) override;
  std::string get_value(const std::string& xpath, std::string defaultValue) override;
  std::string get_value_at(const std::string& xpath, int index) override;
  int get_int(const std::string& xpath, int defaultValue) override;
  bool append_proto(const std::string& path, IProto* other) override;
  bool set_int(const std::string& path, int value) override;
  bool set_value(const std::string& path, std::string value) override;
  std::string get_attr(const std::string& xpath, const std::string& name, std::string defaultValue) override;
  int get_attr_int(const std::string& xpath, const std::string& name, int defaultValue) override;
  bool set_attr_int(const std::string& xpath, const std::string& name, int value) override;
  bool set_attr(const std::string& xpath, const std::string& name, const std::string& value) override;
  void* add_child_int(void* parent, const std::string& name, int value) override;
  void* add_child(void* parent, const std::string& name, std::string value) override;
  bool add_child_int_at(const std::string& xpath, const std::string& name, int value) override;
  bool add_child_at(const std::string& xpath, const std::string& name, std::string value) override;
  void* get_node(const std::string& xpath) override;
  IProto* clone(int withContent) override;
  bool clear() override;

 private:
  // Splits an element path into levels; false for a path that is not one.
  static bool parse_path(const std::string& path, std::vector<PathLevel>& levels);
  // First level to create; levels.size() when all exist; -1 when impossible.
  int find_create_level(const std::vector<PathLevel>& levels);
  bool create_levels(const std::vector<PathLevel>& levels, int first, const std::string& value);
  // The element at the end of the levels, creating levels [first, n) on the way.
  _xmlNode* walk_levels(const std::vector<PathLevel>& levels, int first);
  // Frees the document: the object is empty.
  void reset_empty();
  // The document, an empty one made now if the object holds none.
  _xmlDoc* doc();
  // The object's XPath context, ready to evaluate over doc().
  _xmlXPathContext* xpath_context();

  // Null while the object is empty: an empty document (no root, version
  // "1.0") is made only when an operation needs one, so that loading a
  // fresh or failed object frees no document it never used.
  _xmlDoc* m_doc;
  // Made on first read, kept for the object's life and pointed at whatever
  // document it holds (see ReadyXPathContext).
  _xmlXPathContext* m_xpath;
};

}  // namespace proto

#endif  // PROTO_XMLPROTO_H_
