#ifndef COMMON_CONSTANTS_H_
#define COMMON_CONSTANTS_H_

#include <string>

namespace comm_methodlib {

extern const std::string g_maintainDir;             // "maintain/"
extern const std::string g_setupBenchmark;          // "Setup.xml.benchmark"
extern const std::string g_logPropertiesBenchmark;  // "log4cxx.properties.benchmark"
extern const std::string g_abremConfigName;         // "AMRemConfig.xml"

}  // namespace comm_methodlib

#endif  // COMMON_CONSTANTS_H_
