// A client of the shared library that does one step more per mode and exits:
//   startexit_child MODE APP_DIR [BODY [HEADER...]]
// MODE: "none" (links the libraries, calls nothing), "init" (CUserDataPath
// init of APP_DIR), "manager" (init, then the upload manager), "post" (init,
// the manager and one event, delivered while the process exits), "curl"
// (no library call: one POST of BODY with the HEADERs, "Name: value", to
// KORVEX_USAGE_URL with a bare libcurl easy handle, what any program that
// posts pays; without BODY a small JSON body).
// Exits 0, or 1 when init or the bare post fails and 2 on a bad mode.
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "EventUpload/EventUploadMgr.h"
#include "UserDataPath/UserDataPath.h"

namespace {

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

int BarePost(int argc, char** argv) {
  const char* url = std::getenv("KORVEX_USAGE_URL");
  if (url == nullptr || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  for (int i = 4; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);
  if (argc < 4) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, argc >= 4 ? argv[3] : "{\"result\":\"ok\"}");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  curl_global_cleanup();
  return code == CURLE_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* mode = argv[1];
  if (std::strcmp(mode, "none") == 0) return 0;
  if (std::strcmp(mode, "curl") == 0) return BarePost(argc, argv);
  if (!Base::CSingleton<comm_methodlib::CUserDataPath>::Instance().init(argv[2], "Viewer", -1, -1)) return 1;
  if (std::strcmp(mode, "init") == 0) return 0;
  comm_methodlib::CEventUploadMgr& mgr = Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance();
  if (std::strcmp(mode, "manager") == 0) return 0;
  if (std::strcmp(mode, "post") != 0) return 2;
  mgr.uploadEvent(comm_methodlib::KEY_USER_LOGIN, {{"result", "ok"}});
  return 0;
}
