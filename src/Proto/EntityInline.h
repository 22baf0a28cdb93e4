#ifndef PROTO_ENTITYINLINE_H_
#define PROTO_ENTITYINLINE_H_

// Replaces entity references in nodes copied out of one document by copies
// of what the references stand for there.
//
// A copied reference keeps only the entity's name and would resolve against
// the receiving document's declarations: a name it does not declare reads
// as nothing and makes the receiving document's text unloadable (so a copy
// of it loses everything), and a name it declares differently changes the
// value. Inlined, the copied nodes read as they did in their own document.
// A reference the source cannot resolve read as nothing there and is
// removed. Only allocation failures leave the call (nodes not yet inlined
// then stay references). Both documents belong to the calling thread.

#include <libxml/tree.h>

namespace proto {

// `list` (and its siblings) are nodes of `target` copied from `source`; the
// first node of the list must not itself be a reference.
void InlineEntities(xmlDocPtr target, xmlDocPtr source, xmlNodePtr list);

}  // namespace proto

#endif  // PROTO_ENTITYINLINE_H_
