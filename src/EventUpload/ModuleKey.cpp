#include "EventUpload/ModuleKey.h"

namespace comm_methodlib {
namespace {

// Indexed by key type; entry 0 stands for every value outside 1..22.
const char* const kModuleKeys[] = {
    "",
    "panel_control",
    "main_view",
    "data_retrieval",
    "access_control",
    "attendance",
    "acc_monitoring",
    "person_manage",
    "event_center",
    "lntelligent",
    "system_manage",
    "client_basic_information",
    "computer_configuration",
    "client_startup_efficiency",
    "stability_information",
    "the_client_has_scenarios",
    "user_login",
    "operation_failure_message",
    "equipment_management",
    "user_type",
    "client_Login",
    "online_upgrade",
    "device_upgrade",
};

const int32_t kKeyCount = static_cast<int32_t>(sizeof(kModuleKeys) / sizeof(kModuleKeys[0]));

}  // namespace

const char* ModuleKeyOf(int32_t keyType) {
  return keyType > 0 && keyType < kKeyCount ? kModuleKeys[keyType] : kModuleKeys[0];
}

}  // namespace comm_methodlib
