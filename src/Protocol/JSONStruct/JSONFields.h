#ifndef PROTOCOL_JSONSTRUCT_JSONFIELDS_H_
#define PROTOCOL_JSONSTRUCT_JSONFIELDS_H_

// The rules by which every record reads and writes its members; used by the
// records' sources only.
//
// A record names its members once, in written order, in a member template
//
//   template <class Fields> void fields(Fields& f) { f.field("key", member); ... }
//
// and its fromJSON and toJSON hand that list to ReadFields and WriteFields,
// so the keys of both directions cannot drift apart.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

#include "Protocol/JSONStruct/IJSONStruct.h"

namespace protocol {
namespace json_fields {

// Reads members of one object. Keys are matched without regard to ASCII case
// (the first match counts); each found key is added, as the record spells it,
// to `found` unless that is null. Values are taken without a type check: a
// value of another type reads as "", 0 or false. Missing keys leave the
// member unchanged.
class FieldReader {
 public:
  FieldReader(const cJSON* object, std::unordered_set<std::string>* found) : m_object(object), m_found(found) {}

  void field(const char* key, std::string& out);
  void field(const char* key, double& out);
  // True exactly when the value's integer is 1 (JSON true or the number 1).
  void field(const char* key, bool& out);
  void field(const char* key, IJSONStruct& out);

  // Empties `out` (unless there is no object at all), then appends one
  // default record per child of the found value, in order.
  template <class T>
  void field(const char* key, std::vector<T>& out) {
    if (m_object == nullptr) return;
    out.clear();
    const cJSON* value = find(key);
    if (value == nullptr) return;
    for (const cJSON* child = value->child; child != nullptr; child = child->next) {
      out.emplace_back();
      out.back().fromJSON(child);
    }
  }

 private:
  const cJSON* find(const char* key);

  const cJSON* m_object;
  std::unordered_set<std::string>* m_found;
};

// Adds members to one object in call order, skipping what the record's filter
// leaves out. A value that cannot be created, or not added, is dropped (and
// freed), so the object never leaks and never holds a half-made member.
class FieldWriter {
 public:
  FieldWriter(cJSON* object, const SerializationIgnoreItemFeatures& filter) : m_object(object), m_filter(filter) {}

  void field(const char* key, const std::string& value);
  void field(const char* key, const double& value);
  void field(const char* key, const bool& value);
  void field(const char* key, IJSONStruct& record);

  // An array of the elements' objects, in order; the array as a whole is
  // filtered under `key`.
  template <class T>
  void field(const char* key, std::vector<T>& list) {
    if (m_filter.isIgnoreItem(key)) return;
    cJSON* array = cJSON_CreateArray();
    if (array == nullptr) return;
    for (T& element : list) appendTo(array, element.toJSON());
    add(m_object, key, array);
  }

 private:
  static void appendTo(cJSON* array, cJSON* item);
  static void add(cJSON* object, const char* key, cJSON* item);

  cJSON* m_object;
  const SerializationIgnoreItemFeatures& m_filter;
};

// Appends one object's members as text, in call order, skipping what the
// record's filter leaves out: the bytes cJSON_Print gives for the object
// FieldWriter would build, without building it. Strings and keys end at
// their first NUL, as cJSON_CreateString takes them. Throws only
// std::bad_alloc. Arrays are not printed (no printed record holds one).
class FieldPrinter {
 public:
  // Where the text of one string member went: the offsets in the output of
  // its value between the quotes, once that member (the very object, not an
  // equal text) is printed; npos while it is not.
  struct Mark {
    const std::string* member = nullptr;
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
  };

  // `depth` is the object's nesting level, 1 for the outermost; `mark`, if
  // given, is filled by this printer and those of nested records.
  FieldPrinter(std::string& out, const SerializationIgnoreItemFeatures& filter, std::size_t depth, Mark* mark = nullptr)
      : m_out(out), m_filter(filter), m_depth(depth), m_mark(mark) {
    m_out += "{\n";
  }
  // Goes on with an object whose opening and first members are in `out`
  // already (`empty`: it has none yet), for a record printed in parts.
  struct Continuing {
    bool empty;
  };
  FieldPrinter(std::string& out, const SerializationIgnoreItemFeatures& filter, std::size_t depth, Mark* mark,
               Continuing continuing)
      : m_out(out), m_filter(filter), m_depth(depth), m_mark(mark), m_empty(continuing.empty) {}

  void field(const char* key, const std::string& value);
  void field(const char* key, const double& value);
  void field(const char* key, const bool& value);

  // A nested record with a field list of its own.
  template <class Record, class = decltype(std::declval<Record&>().fields(std::declval<FieldPrinter&>()))>
  void field(const char* key, Record& record) {
    if (!member(key)) return;
    FieldPrinter nested(m_out, record, m_depth + 1, m_mark);
    record.fields(nested);
    nested.close();
  }

  // Ends the object; call once, after the last field.
  void close();

 private:
  // Writes what precedes the value of `key`; false when the filter leaves
  // the member out.
  bool member(const char* key);
  char* writeMember(const char* key, std::size_t valueRoom);

  std::string& m_out;
  const SerializationIgnoreItemFeatures& m_filter;
  std::size_t m_depth;
  Mark* m_mark;
  bool m_empty = true;
};

// cJSON's formatted text of the object WriteFields would build, appended to
// `out`; `mark`, if given, learns where its member's value went. Throws only
// std::bad_alloc.
template <class Record>
void PrintFields(Record& record, std::string& out, FieldPrinter::Mark* mark = nullptr) {
  FieldPrinter printer(out, record, 1, mark);
  record.fields(printer);
  printer.close();
}

// Fills `record` from `object` through its field list; null leaves it
// unchanged. Found keys go to `found` unless that is null.
template <class Record>
void ReadFields(Record& record, const cJSON* object, std::unordered_set<std::string>* found) {
  if (object == nullptr) return;
  FieldReader reader(object, found);
  record.fields(reader);
}

// A new object holding the record's fields that its filter lets through;
// null only when the object itself cannot be created.
template <class Record>
cJSON* WriteFields(Record& record) {
  cJSON* object = cJSON_CreateObject();
  if (object == nullptr) return nullptr;
  FieldWriter writer(object, record);
  record.fields(writer);
  return object;
}

}  // namespace json_fields
}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_JSONFIELDS_H_
