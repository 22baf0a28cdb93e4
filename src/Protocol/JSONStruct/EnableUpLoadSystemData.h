#ifndef PROTOCOL_JSONSTRUCT_ENABLEUPLOADSYSTEMDATA_H_
#define PROTOCOL_JSONSTRUCT_ENABLEUPLOADSYSTEMDATA_H_

// The platform server's usage-upload switch. Filled by the communication
// layer through the virtual fromJSON; neither record fills m_existItems.

#include "Protocol/JSONStruct/IJSONStruct.h"

namespace protocol {

struct EnableUpLoadSystemInfo : public IReturnData {
  // True exactly when the member's integer is 1 (JSON true or the number 1).
  bool enableUpLoadSystemInfo = false;

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The members and their keys, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
};

struct EnableUpLoadSystemData : public IReturnData {
  EnableUpLoadSystemInfo UpLoadSystemDataCfg;

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The members and their keys, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
};

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_ENABLEUPLOADSYSTEMDATA_H_
