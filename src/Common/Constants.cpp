/*
 * Defines the shared names as std::string objects, which another unit's static constructor may
 * find not yet built.
 */
#include "Common/Constants.h"

namespace comm_methodlib {

const std::string g_maintainDir = "maintain/";
const std::string g_setupBenchmark = "Setup.xml.benchmark";
const std::string g_logPropertiesBenchmark = "log4cxx.properties.benchmark";
const std::string g_abremConfigName = "AMRemConfig.xml";

}  // namespace comm_methodlib
