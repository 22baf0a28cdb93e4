#include "Keys.h"

#include <cctype>

#include "Args.h"

namespace cml {

namespace {

struct Key {
  int value;
  const char* name;       // enumerator without "KEY_"
  const char* moduleKey;  // the text sent to the services
};

const Key kKeys[] = {
    {1, "PANEL_CONTROL", "panel_control"},
    {2, "MAIN_VIEW", "main_view"},
    {3, "DATA_RETRIEVAL", "data_retrieval"},
    {4, "ACCESS_CONTROL", "access_control"},
    {5, "ATTENDANCE", "attendance"},
    {6, "ACC_MONITORING", "acc_monitoring"},
    {7, "PERSON_MANAGE", "person_manage"},
    {8, "EVENT_CENTER", "event_center"},
    {9, "INTELLIGENT", "lntelligent"},
    {10, "SYSTEM_MANAGE", "system_manage"},
    {11, "CLIENT_BASIC_INFORMATION", "client_basic_information"},
    {12, "COMPUTER_CONFIGURATION", "computer_configuration"},
    {13, "CLIENT_STARTUP_EFFICIENCY", "client_startup_efficiency"},
    {14, "STABILITY_INFORMATION", "stability_information"},
    {15, "THE_CLIENT_HAS_SCENARIOS", "the_client_has_scenarios"},
    {16, "USER_LOGIN", "user_login"},
    {17, "OPERATION_FAILURE_MESSAGE", "operation_failure_message"},
    {18, "EQUIPMENT_MANAGEMENT", "equipment_management"},
    {19, "USER_TYPE", "user_type"},
    {20, "CLIENT_LOGIN", "client_Login"},
    {21, "ONLINE_UPGRADE", "online_upgrade"},
    {22, "DEVICE_UPGRADE", "device_upgrade"},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ParseKey(const std::string& text, int* key) {
  if (ParseInt(text, key)) return true;
  std::string name = Upper(text);
  if (name.compare(0, 4, "KEY_") == 0) name = name.substr(4);
  for (const Key& k : kKeys) {
    if (name == k.name || text == k.moduleKey) {
      *key = k.value;
      return true;
    }
  }
  return false;
}

std::string KeyName(int key) {
  for (const Key& k : kKeys) {
    if (k.value == key) return std::string("KEY_") + k.name;
  }
  return std::string();
}

}  // namespace cml
