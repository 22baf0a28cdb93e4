/*
 * Holds the table of settings as rows of name, meaning and default text, and answers lookups by
 * scanning it in order. A lookup first tries a row's exact name, then, for a family row, a
 * numbered member of it. Settings takes its fallback values from these rows and also uses them to
 * decide which names code may set, so a new row becomes settable there unless it is also named in
 * ReadByMakerModule. The table is immutable once built, so reads need no lock.
 */
#include "Runtime/SettingsRegistry.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace comm_methodlib {
namespace runtime {

// Built on the first call, so another unit's initialiser may use it before this one's have run.
// Name and default must not be null: lookups measure the one and make strings from the other.
const std::vector<SettingInfo>& SettingsRegistry::All() {
  // Never destroyed: read by threads still running at process exit.
  static const std::vector<SettingInfo>* all = new std::vector<SettingInfo>{
      {"KORVEX_USAGE_REGION", "the region getRegionType() reports, an integer (7: the cloud path)", "0"},
      {"KORVEX_USAGE_URL", "direct-path upload URL", ""},
      {"KORVEX_USAGE_URL_<N>", "direct-path upload URL for region N, before KORVEX_USAGE_URL", ""},
      {"KORVEX_CLOUD_UPLOAD_URL", "cloud-path upload URL", ""},
      {"KORVEX_CLOUD_TOKEN_URL", "cloud token endpoint", ""},
      {"KORVEX_CLOUD_APP_KEY", "cloud token credential: application key", ""},
      {"KORVEX_CLOUD_APP_SECRET", "cloud token credential: application secret", ""},
      {"KORVEX_USAGE_DATASOURCE_ID", "data-source identifier in direct-path bodies", ""},
      {"KORVEX_PLATFORM_URL", "the platform server's enable-switch endpoint", ""},
      {"KORVEX_CA_BUNDLE", "a CA file trusted in addition to the system's", ""},
      {"KORVEX_DATA_ROOT", "the data root init uses instead of its two rules (an absolute path)", ""},
      {"KORVEX_LOG_BACKGROUND",
       "\"0\": every log record is written before the logging call returns; "
       "otherwise INFO records are written by a thread of the logger's own",
       "1"},
      {"KORVEX_LOG_HTTP_FAILURES",
       "\"1\": one ERROR line for each failed usage upload exchange or refused URL, with the reason "
       "(a debug aid: the outcome line already says bRet = 0)",
       "0"},
      {"KORVEX_USAGE_TIMEOUT_MS", "how long one attempt of a usage upload may take (ms)", "15000"},
      {"KORVEX_SHUTDOWN_TIMEOUT_MS", "how long queued uploads may still go out at process exit (ms)", "2000"},
      {"KORVEX_POOL_STACK_KB",
       "the stack size of the thread pool's threads (KiB; 0: the system's default; at least 256)", "1024"},
      {"KORVEX_USAGE_SPOOL",
       "the usage outbox's database file, or \"off\"; unset: UsageSpool.db in the component directory "
       "once init has succeeded (none before)",
       ""},
      {"KORVEX_USAGE_SPOOL_MAX_EVENTS", "most events the usage outbox keeps (oldest dropped first)", "10000"},
      {"KORVEX_REQUIRE_CONSENT",
       "\"1\": no usage event is sent while the user's consent is unknown (they are kept in the outbox)", "0"},
      {"KORVEX_USAGE_GZIP",
       "\"1\": usage bodies over 1 KiB are sent with Content-Encoding: gzip, at zlib level 2; \"2\" to \"9\": at "
       "that level; a 415 reply turns it off for the process",
       "0"},
  };
  return *all;
}

namespace {
// Made while the library loads, when no other thread can be inside: a fork
// can then never leave the table's construction half done in a child.
const bool g_madeAtLoad = (SettingsRegistry::All(), true);
}  // namespace

// The pointer goes into the table that is never freed, so callers may keep it.
const SettingInfo* SettingsRegistry::Find(const std::string& name) {
  static const char kFamily[] = "_<N>";
  const size_t familyLen = sizeof(kFamily) - 1;
  for (const SettingInfo& info : All()) {
    const size_t len = std::strlen(info.name);
    if (name == info.name) return &info;
    // The length test comes first because the unsigned subtraction would wrap for a shorter name.
    if (len > familyLen && std::strcmp(info.name + len - familyLen, kFamily) == 0) {
      const size_t stem = len - familyLen + 1;  // keeps the '_'
      // For KORVEX_USAGE_URL_<N>, len is 20 and stem 17: KORVEX_USAGE_URL_7 matches, while
      // KORVEX_USAGE_URL_ with nothing after it does not. The minus sign admits negative numbers
      // such as -1.
      if (name.size() > stem && name.compare(0, stem, info.name, stem) == 0 &&
          name.find_first_not_of("0123456789-", stem) == std::string::npos) {
        return &info;
      }
    }
  }
  return nullptr;
}

// A result of 0 may also be a real default, so it does not tell a caller that the name is unknown.
long long SettingsRegistry::DefaultNumber(const std::string& name) {
  const SettingInfo* info = Find(name);
  if (info == nullptr) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(info->defaultValue, &end, 10);
  // The first test turns away an empty default, the second one with text after the digits: "15000"
  // gives 15000, "" gives 0.
  return end != info->defaultValue && *end == '\0' ? value : 0;
}

// Compares exact names without consulting the table, so an unknown name gives false;
// Settings::SettableInCode therefore asks Find as well.
bool SettingsRegistry::ReadByMakerModule(const std::string& name) {
  return name == "KORVEX_USAGE_REGION" || name == "KORVEX_PLATFORM_URL" || name == "KORVEX_LOG_BACKGROUND";
}

}  // namespace runtime
}  // namespace comm_methodlib
