// The usage controls: the user's consent, pausing and resuming, waiting for
// delivery, the counters, and compressed bodies.
//   controls APP_DIR
#include <chrono>
#include <cstdio>
#include <string>

#include "Base/Log.h"
#include "Common/LibraryOptions.h"
#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"
using namespace comm_methodlib;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Bodies over 1 KiB go out gzip-compressed (set before the first use).
  CLibraryOptions::set("KORVEX_USAGE_GZIP", "1");
  CUserDataPath& paths = Base::CSingleton<CUserDataPath>::Instance();
  if (!paths.init(argv[1], "Viewer", -1, -1)) return 1;  // the outbox is UsageSpool.db in the component directory
  Base::CSingleton<Base::details::CLog>::Instance().Configure(paths.logPropertiesPath());
  CEventUploadMgr& usage = Base::CSingleton<CEventUploadMgr>::Instance();

  // void setConsent(Consent): for every process of the data root.
  usage.setConsent(Consent::Given);
  std::printf("consent %s\n", usage.consent() == Consent::Given ? "given" : "not given");

  // void pauseUpload() / resumeUpload(): while paused, events wait in the outbox.
  usage.pauseUpload();
  usage.uploadEvent(KEY_USER_LOGIN, {{"result", "ok"}});
  usage.uploadEvent(KEY_MAIN_VIEW, {{"layout", std::string(4096, 'x')}});  // over 1 KiB: compressed

  // bool flush(std::chrono::milliseconds): true once everything posted
  // before it is delivered or refused; while paused, false at the timeout.
  const bool whilePaused = usage.flush(std::chrono::milliseconds(500));
  std::printf("paused: flushed %d, kept %llu\n", whilePaused ? 1 : 0,
              static_cast<unsigned long long>(usage.deliveryStats().kept));
  usage.resumeUpload();  // kept events go out, oldest first
  const bool flushed = usage.flush(std::chrono::seconds(20));

  // DeliveryStats deliveryStats(): this process's counters and the outbox's size.
  const DeliveryStats s = usage.deliveryStats();
  std::printf(
      "flushed %d: accepted %llu, delivered %llu, kept %llu (of which sent later %llu), refused %llu, "
      "dropped %llu; outbox %lld rows\n",
      flushed ? 1 : 0, static_cast<unsigned long long>(s.accepted), static_cast<unsigned long long>(s.delivered),
      static_cast<unsigned long long>(s.kept), static_cast<unsigned long long>(s.keptRows.delivered),
      static_cast<unsigned long long>(s.refused), static_cast<unsigned long long>(s.dropped.total()),
      static_cast<long long>(s.outboxRows));
  return flushed && s.dropped.total() == 0 && s.refused == 0 ? 0 : 1;
}
