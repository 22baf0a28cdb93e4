#ifndef PROTO_IPROTO_H_
#define PROTO_IPROTO_H_

// An XML document that is loaded from text, read and changed through XPath
// expressions and element paths, and written back as text.
//
// Element paths ("/cfg/item[2]/name") name elements from the root down, each
// with an optional 1-based position; writers create the missing elements.
// Node handles are elements owned by the document: valid until the document
// is reloaded, cleared or destroyed, never freed by the caller.
//
// Failures are results: false, a null handle, the default value or the
// empty text. Only allocation failures (std::bad_alloc) may leave a call.
// One object is used by one thread at a time.

#include <string>

namespace proto {

class IProto {
 public:
  virtual ~IProto() {}

  // Replaces the document by the parse of `xml`; on failure the document is
  // empty and the parser's message is logged.
  virtual bool set_str(const std::string& xml) = 0;
  // The one child element of the first node `xpath` selects, with its whole
  // subtree (its text too, when it has no child element of its own), as a
  // document text; with no child element, the node's whole text content;
  // with two or more, the empty text.
  virtual std::string get_node_str(const std::string& xpath, int noDeclaration) = 0;
  // The document as UTF-8 text; noDeclaration == 1 drops the XML declaration.
  virtual std::string get_str(int noDeclaration) = 0;

  virtual int get_count(const std::string& xpath) = 0;
  virtual std::string get_value(const std::string& xpath, std::string defaultValue) = 0;
  virtual std::string get_value_at(const std::string& xpath, int index) = 0;
  virtual int get_int(const std::string& xpath, int defaultValue) = 0;

  // Appends a copy of `other` below the element at `path`.
  virtual bool append_proto(const std::string& path, IProto* other) = 0;
  virtual bool set_int(const std::string& path, int value) = 0;
  virtual bool set_value(const std::string& path, std::string value) = 0;

  virtual std::string get_attr(const std::string& xpath, const std::string& name, std::string defaultValue) = 0;
  virtual int get_attr_int(const std::string& xpath, const std::string& name, int defaultValue) = 0;
  virtual bool set_attr_int(const std::string& xpath, const std::string& name, int value) = 0;
  virtual bool set_attr(const std::string& xpath, const std::string& name, const std::string& value) = 0;

  // Append a new element holding `value` to `parent` (or to the first node
  // `xpath` selects). On an empty document the new element becomes the root,
  // still holding the value, and the parent or XPath is not used.
  virtual void* add_child_int(void* parent, const std::string& name, int value) = 0;
  virtual void* add_child(void* parent, const std::string& name, std::string value) = 0;
  virtual bool add_child_int_at(const std::string& xpath, const std::string& name, int value) = 0;
  virtual bool add_child_at(const std::string& xpath, const std::string& name, std::string value) = 0;

  virtual void* get_node(const std::string& xpath) = 0;

  // A new document owned by the caller: a copy when withContent != 0, else empty.
  virtual IProto* clone(int withContent) = 0;
  // Replaces the document by an empty one.
  virtual bool clear() = 0;
};

}  // namespace proto

#endif  // PROTO_IPROTO_H_
