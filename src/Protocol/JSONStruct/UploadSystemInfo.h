#ifndef PROTOCOL_JSONSTRUCT_UPLOADSYSTEMINFO_H_
#define PROTOCOL_JSONSTRUCT_UPLOADSYSTEMINFO_H_

// The usage-event body of the direct path and its attribute object.

#include <map>
#include <string>

#include "Protocol/JSONStruct/IJSONStruct.h"

namespace protocol {

// An open set of string members, written in ascending byte order of the names.
// Entries with an empty name or value are not written. Reading fills nothing.
struct Attributes : public IInboundData {
  std::map<std::string, std::string> m_attributes;
  // When set, the entries written instead of m_attributes: a map the record
  // does not own, which must outlive the writing (no copy of large values).
  const std::map<std::string, std::string>* m_view = nullptr;

  const std::map<std::string, std::string>& entries() const { return m_view != nullptr ? *m_view : m_attributes; }

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The written entries, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
  const char* rootKey() override;  // "attributes"
};

// Members in written order: appName, attributes, dataSourceId, eventName,
// eventType, timestamp.
struct UploadSystemInfo : public IInboundData {
  std::string appName;
  Attributes attributes;
  std::string dataSourceId;
  std::string eventName;
  std::string eventType;
  double timestamp = 0;  // milliseconds since 1970-01-01 00:00 UTC

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // Replaces `out` with the record in cJSON's formatted layout: byte for
  // byte what cJSON_Print gives for toJSON(), at a fraction of the cost (no
  // tree; the text goes into the caller's buffer). Throws only
  // std::bad_alloc.
  void printInto(std::string& out);
  // As printInto, and `masked` gets the same text with stars in place of
  // the data source id's value, one for each byte of it up to a NUL: what
  // printing with such an id would give, without printing twice.
  void printInto(std::string& out, std::string& masked);
  // The same text in two parts, for attributes printed before the rest of
  // the record is known. printHead replaces `out` with the text up to the
  // members after attributes; printTail appends the rest to a text that
  // printHead made (of a record with the same filter, appName and
  // attributes), and `masked`, when given, gets the whole text as
  // printInto's masked form. The result is printInto's, byte for byte.
  // Throw only std::bad_alloc.
  void printHead(std::string& out);
  void printTail(std::string& out, std::string* masked = nullptr);
  // The members and their keys, in written order (see JSONFields.h): those
  // printHead writes, then the others.
  template <class Fields>
  void fields(Fields& f);
  template <class Fields>
  void headFields(Fields& f);
  template <class Fields>
  void tailFields(Fields& f);
  const char* rootKey() override;  // "uploadSystemInfo"
};

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_UPLOADSYSTEMINFO_H_
