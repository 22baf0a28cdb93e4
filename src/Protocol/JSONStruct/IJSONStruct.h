#ifndef PROTOCOL_JSONSTRUCT_IJSONSTRUCT_H_
#define PROTOCOL_JSONSTRUCT_IJSONSTRUCT_H_

// The bases of every JSON record: the write filter, the set of members a
// parse found, and the two record kinds (sent and received).
//
// Records are plain structs with public members. They fill themselves from a
// cJSON object (keys matched without regard to ASCII case) and build a new
// cJSON object from their members, which the caller frees with cJSON_Delete.
//
// This header (and the record headers) need only cJSON and the standard
// library, so a module that merely calls fromJSON/toJSON through a reference
// can include them without linking the framework: both are virtual.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>

namespace protocol {

// Which members toJSON leaves out.
struct SerializationIgnoreItemFeatures {
  // 0: the listed names are left out; 1: only the listed names are written;
  // any other value: nothing is left out.
  int m_ignoreMode = 0;
  std::vector<std::string> m_ignoreItems;

  // Whether toJSON leaves the member `name` out. A null or empty name is
  // never left out; names compare byte for byte.
  bool isIgnoreItem(const char* name) const;
};

// Root of every record.
struct IJSONStruct {
  // The member names (as the record spells them) that parses found; grows only.
  std::unordered_set<std::string> m_existItems;

  IJSONStruct() = default;
  IJSONStruct(const IJSONStruct&) = default;
  IJSONStruct(IJSONStruct&&) = default;
  IJSONStruct& operator=(const IJSONStruct&) = default;
  IJSONStruct& operator=(IJSONStruct&&) = default;

  // Fills the members from `object`; null leaves the record unchanged.
  virtual void fromJSON(const cJSON* object) = 0;
  // A new object holding the members; null only when the object itself
  // cannot be created.
  virtual cJSON* toJSON() = 0;

 protected:
  // Not virtual: records are destroyed through their own type or through
  // IInboundData / IReturnData, never through IJSONStruct.
  ~IJSONStruct() = default;
};

// A record the library sends.
struct IInboundData : public virtual SerializationIgnoreItemFeatures, public IJSONStruct {
  IInboundData() = default;
  IInboundData(const IInboundData&) = default;
  IInboundData(IInboundData&&) = default;
  IInboundData& operator=(const IInboundData&) = default;
  // Spelt out: a defaulted one may move the virtual base once per path to
  // it (so a second move would empty the filter) and draws a warning. Here
  // the filter is moved exactly once.
  // NOLINTNEXTLINE(performance-noexcept-move-constructor): no noexcept, as before it was spelt out
  IInboundData& operator=(IInboundData&& other) {
    SerializationIgnoreItemFeatures::operator=(std::move(other));
    IJSONStruct::operator=(std::move(other));  // NOLINT(bugprone-use-after-move): each base moved once
    return *this;
  }

  void fromJSON(const cJSON* object) override = 0;
  cJSON* toJSON() override = 0;
  // The member name under which the record stands in its parent object.
  virtual const char* rootKey() = 0;
  virtual ~IInboundData() = default;
  virtual bool isInbound() { return true; }
};

// A record the library receives.
struct IReturnData : public virtual SerializationIgnoreItemFeatures, public IJSONStruct {
  IReturnData() = default;
  IReturnData(const IReturnData&) = default;
  IReturnData(IReturnData&&) = default;
  IReturnData& operator=(const IReturnData&) = default;
  // Spelt out: a defaulted one may move the virtual base once per path to
  // it (so a second move would empty the filter) and draws a warning. Here
  // the filter is moved exactly once.
  // NOLINTNEXTLINE(performance-noexcept-move-constructor): no noexcept, as before it was spelt out
  IReturnData& operator=(IReturnData&& other) {
    SerializationIgnoreItemFeatures::operator=(std::move(other));
    IJSONStruct::operator=(std::move(other));  // NOLINT(bugprone-use-after-move): each base moved once
    return *this;
  }

  void fromJSON(const cJSON* object) override = 0;
  cJSON* toJSON() override = 0;
  virtual ~IReturnData() = default;
};

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_IJSONSTRUCT_H_
