#include "Proto/EntityInline.h"

#include <new>

#include <libxml/entities.h>

namespace proto {
namespace {

// A parsed document nests entities at most 40 deep; deeper is a loop.
const int kMaxDepth = 64;

void InlineList(xmlDocPtr target, xmlDocPtr source, xmlNodePtr list, int depth);

// Puts a copy of the entity's content (itself inlined) before `ref`, then
// removes `ref`.
void InlineReference(xmlDocPtr target, xmlDocPtr source, xmlNodePtr ref, int depth) {
  xmlEntityPtr entity = xmlGetDocEntity(source, ref->name);
  if (entity != nullptr && entity->children != nullptr && depth < kMaxDepth) {
    // A detached holder, so nested references are replaced like any others.
    xmlNodePtr holder = xmlNewDocNode(target, nullptr, BAD_CAST "holder", nullptr);
    if (holder == nullptr) throw std::bad_alloc();
    xmlNodePtr content = xmlDocCopyNodeList(target, entity->children);
    if (content != nullptr && xmlAddChildList(holder, content) == nullptr) {
      xmlFreeNodeList(content);
    }
    InlineList(target, source, holder->children, depth + 1);
    while (holder->children != nullptr) {
      xmlNodePtr node = holder->children;
      xmlUnlinkNode(node);
      xmlAddPrevSibling(ref, node);  // may merge text into its neighbour
    }
    xmlFreeNode(holder);
  }
  xmlUnlinkNode(ref);
  xmlFreeNode(ref);
}

void InlineList(xmlDocPtr target, xmlDocPtr source, xmlNodePtr list, int depth) {
  for (xmlNodePtr node = list; node != nullptr;) {
    xmlNodePtr next = node->next;  // what is inserted goes before `node`
    if (node->type == XML_ENTITY_REF_NODE) {
      InlineReference(target, source, node, depth);
    } else if (node->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
        InlineList(target, source, attr->children, depth);
      }
      InlineList(target, source, node->children, depth);
    }
    node = next;
  }
}

}  // namespace

void InlineEntities(xmlDocPtr target, xmlDocPtr source, xmlNodePtr list) { InlineList(target, source, list, 0); }

}  // namespace proto
