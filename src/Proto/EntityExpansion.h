#ifndef PROTO_ENTITYEXPANSION_H_
#define PROTO_ENTITYEXPANSION_H_

// Counts the text that entity references would produce when a document's
// values are read, without expanding anything.
//
// libxml2 keeps references to internal entities as nodes and expands them
// on every read of a value (xmlNodeListGetString, xmlNodeGetContent). Its
// own amplification check counts entities, not bytes, so one large entity
// referenced a few thousand times passes the parse and then costs hundreds
// of megabytes and a minute per read. Counting the expanded size once, after
// the parse, lets the loader refuse such a document in linear time.
//
// Each reference counts the full text of its entity, nested references
// included; a reference loop counts as too much. Counting stops just above
// the limit. Only allocation failures leave a call. One object serves one
// count on one thread; the document must not change while it lives.

#include <cstddef>
#include <unordered_map>

#include <libxml/entities.h>
#include <libxml/tree.h>

namespace proto {

// Expanded entity text a document may carry: far above any real use of
// entities in a configuration file, far below what makes a read slow.
constexpr size_t kMaxEntityExpansion = 1u << 20;

class CEntityExpansion {
 public:
  // References resolve against the entity declarations of `doc`.
  CEntityExpansion(xmlDocPtr doc, size_t limit);
  CEntityExpansion(const CEntityExpansion&) = delete;
  CEntityExpansion& operator=(const CEntityExpansion&) = delete;

  // Adds the references in `list`, in its siblings and in everything below
  // them, attribute values included. False once the total is above the limit.
  bool add(xmlNodePtr list);

 private:
  // Expanded size of the references in the list; with `countText` also of
  // its text, as inside an entity.
  size_t walk(xmlNodePtr list, bool countText);
  size_t entity_size(xmlEntityPtr entity);
  size_t sum(size_t a, size_t b) const;

  xmlDocPtr m_doc;
  size_t m_limit;
  bool m_hasEntities;
  size_t m_total = 0;
  std::unordered_map<xmlEntityPtr, size_t> m_sizes;
};

}  // namespace proto

#endif  // PROTO_ENTITYEXPANSION_H_
