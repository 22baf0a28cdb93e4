#include "EventUpload/EventUploadMgr.h"

namespace comm_methodlib {

CEventUploadMgr::CEventUploadMgr() : m_bRegionKnown(false), m_region(0) {}

CEventUploadMgr::~CEventUploadMgr() {}

}  // namespace comm_methodlib
