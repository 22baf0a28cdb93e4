#ifndef PROTOCOL_JSONSTRUCT_MSGDATA_H_
#define PROTOCOL_JSONSTRUCT_MSGDATA_H_

// The token service's reply: an envelope and its token payload.

#include <string>

#include "Protocol/JSONStruct/IJSONStruct.h"

namespace protocol {

struct Data : public IReturnData {
  std::string accessToken;
  double expireTime = 0;

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The members and their keys, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
};

struct MsgData : public IReturnData {
  std::string msg;
  std::string code;  // the result code as text; a numeric "code" reads as ""
  Data data;

  void fromJSON(const cJSON* object) override;
  cJSON* toJSON() override;
  // The members and their keys, in written order (see JSONFields.h).
  template <class Fields>
  void fields(Fields& f);
};

}  // namespace protocol

#endif  // PROTOCOL_JSONSTRUCT_MSGDATA_H_
