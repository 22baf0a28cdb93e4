// Loads arbitrary bytes with set_str, then applies the operations that
// follow them: input is "<document>\0" then one operation per line, the
// first character naming it and the rest its element path or XPath.
//
//   p/i  set_value / set_int on an element path     a  append_proto of a copy
//   x    every read on an XPath                     w  set_attr, add_child_at
//   h    add_child under get_node of an XPath       c  clear   l  reload a copy
//
// After every step the object must still hold a document.
//
// Memory: one input may build documents near the entity-expansion bound and
// copy them up to 16 times, so under ASan the process keeps hundreds of
// megabytes of freed blocks in its quarantine, and the peak RSS that
// libFuzzer reports climbs towards 1 GB as such inputs are found. That is
// not a leak: replaying the corpus 30 times peaks no higher than replaying
// it 10 times, LeakSanitizer finds nothing, and with
// ASAN_OPTIONS=quarantine_size_mb=0 one pass over the corpus stays under
// 100 MB.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Proto/XmlProto.h"

namespace {

const size_t kMaxOperations = 16;
const size_t kMaxArgument = 256;  // keeps XPath evaluation time bounded

void CheckHoldsDocument(proto::CXmlProto& doc) {
  if (doc.get_str(0).rfind("<?xml version=", 0) != 0) {
    std::fprintf(stderr, "CXmlProto: object lost its document\n");
    std::abort();
  }
}

void Apply(proto::CXmlProto& doc, char op, const std::string& arg) {
  switch (op) {
    case 'p':
      doc.set_value(arg, "v&amp;<1>");
      break;
    case 'i':
      doc.set_int(arg, -42);
      break;
    case 'a': {
      std::unique_ptr<proto::IProto> other(doc.clone(1));
      doc.append_proto(arg, other.get());
      break;
    }
    case 'x':
      doc.get_count(arg);
      doc.get_value(arg, "d");
      doc.get_value_at(arg, 1);
      doc.get_int(arg, 0);
      doc.get_attr(arg, "k", "d");
      doc.get_attr_int(arg, "k", 0);
      doc.get_node_str(arg, 1);
      doc.get_node_str(arg, 0);
      break;
    case 'w':
      doc.set_attr(arg, "k", "v");
      doc.add_child_at(arg, "n", "t&u");
      break;
    case 'h':
      doc.add_child(doc.get_node(arg), "h", "1");
      break;
    case 'c':
      doc.clear();
      break;
    case 'l': {
      proto::CXmlProto copy(doc);
      doc.set_str(copy.get_str(0));
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  proto::CXmlProto doc;
  doc.set_str(input.substr(0, split));
  CheckHoldsDocument(doc);
  if (split == std::string::npos) return 0;

  size_t start = split + 1, operations = 0;
  while (start < input.size() && operations++ < kMaxOperations) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.size() > kMaxArgument + 1) continue;
    Apply(doc, line[0], line.substr(1));
    CheckHoldsDocument(doc);
  }
  return 0;
}
