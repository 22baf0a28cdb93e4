#include "Proto/EntityExpansion.h"

namespace proto {
namespace {

bool DeclaresEntities(xmlDtdPtr dtd) { return dtd != nullptr && dtd->entities != nullptr; }

}  // namespace

CEntityExpansion::CEntityExpansion(xmlDocPtr doc, size_t limit)
    : m_doc(doc),
      m_limit(limit),
      // Without declarations only the predefined entities resolve, and the
      // parser turns those into text.
      m_hasEntities(doc != nullptr && (DeclaresEntities(doc->intSubset) || DeclaresEntities(doc->extSubset))) {}

bool CEntityExpansion::add(xmlNodePtr list) {
  if (m_hasEntities) m_total = sum(m_total, walk(list, false));
  return m_total <= m_limit;
}

// Saturates just above the limit, so no count can overflow.
size_t CEntityExpansion::sum(size_t a, size_t b) const {
  if (a > m_limit || b > m_limit - a) return m_limit + 1;
  return a + b;
}

// Iterative in the tree (documents may be deep); recursion only through
// entities, whose nesting the parser bounds.
size_t CEntityExpansion::walk(xmlNodePtr list, bool countText) {
  if (list == nullptr) return 0;
  const xmlNodePtr stop = list->parent;
  size_t total = 0;
  xmlNodePtr node = list;
  while (node != nullptr && total <= m_limit) {
    switch (node->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (countText) total = sum(total, static_cast<size_t>(xmlStrlen(node->content)));
        break;
      case XML_ENTITY_REF_NODE:
        // Resolved by name in this document, as the readers do.
        total = sum(total, entity_size(xmlGetDocEntity(m_doc, node->name)));
        break;
      case XML_ELEMENT_NODE:
        for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
          total = sum(total, walk(attr->children, countText));
        }
        break;
      default:
        break;
    }
    // A reference's children are its entity declaration: never descended.
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node->next == nullptr) {
      node = node->parent;
      if (node == stop || node == nullptr) return total;
    }
    node = node->next;
  }
  return total;
}

size_t CEntityExpansion::entity_size(xmlEntityPtr entity) {
  if (entity == nullptr) return 0;
  auto found = m_sizes.find(entity);
  if (found != m_sizes.end()) return found->second;
  m_sizes[entity] = m_limit + 1;  // while counting it: a loop is too much
  const size_t size = walk(entity->children, true);
  m_sizes[entity] = size;
  return size;
}

}  // namespace proto
