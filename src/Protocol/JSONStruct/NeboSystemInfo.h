#ifndef PROTOCOL_JSONSTRUCT_NEBOSYSTEMINFO_H_
#define PROTOCOL_JSONSTRUCT_NEBOSYSTEMINFO_H_

// The usage body of the cloud path: a project and its batch of records.

#include <string>
#include <vector>

#include "Protocol/JSONStruct/IJSONStruct.h"

namespace protocol {

// One usage record; nine string members in written order.
struct EventDatas : public IInboundData {
  std::string id;
  std::string projectName;
  std::string createTime;  // local time, "%Y-%m-%d %H:%M:%S"
  std::string mainModule;
  std::string subModule;
  std::string primaryFunction;
  std::string secondaryFunction;
  std::string action;
  std::string stayTime;

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The members and their keys, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
  const char* rootKey() override;  // "data"
};

struct NeboSystemInfo : public IInboundData {
  std::string projectId;
  std::vector<EventDatas> data;  // written as an array, in order

  // Reading always empties `data` first, even when the object has no "data".
  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The members and their keys, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
  const char* rootKey() override;  // "NeboSystemInfo"
};

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_NEBOSYSTEMINFO_H_
