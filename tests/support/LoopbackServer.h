#ifndef TESTS_SUPPORT_LOOPBACKSERVER_H_
#define TESTS_SUPPORT_LOOPBACKSERVER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_support {

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  int remotePort = 0;
  std::chrono::steady_clock::time_point at;

  std::string Header(const std::string& lowerName) const;
};

// What the server answers.
struct Reply {
  int status = 200;
  std::string body = "{}";
  std::map<std::string, std::string> headers;
  bool hang = false;  // never answer (until the server is stopped)
  int delayMs = 0;    // answer after this long
};

// A cpp-httplib server on 127.0.0.1, port chosen by the system, that
// records every request. Replies come from a script per path (used in
// order, the last one repeating), else 200 "{}".
class LoopbackServer {
 public:
  LoopbackServer();  // plain http
  // Plain http whose connections close after `requestsPerConnection`
  // requests, so that clients keep landing on other server threads.
  explicit LoopbackServer(size_t requestsPerConnection);
  // https; throws std::runtime_error where HasTls() is false. Where
  // cpp-httplib has no OpenSSL (Windows), the build machine's TLS front
  // (tls_front.py, its file named by CML_TEST_TLS_FRONT) serves TLS with
  // its own certificate and passes the bytes to this server in plain HTTP:
  // certFile and keyFile are not used then (see TlsFront()).
  LoopbackServer(const std::string& certFile, const std::string& keyFile);
  // True with OpenSSL, or with a TLS front to ask.
  static bool HasTls();
  // The TLS front's CA files: the one that vouches for its certificate and
  // one of an authority that vouches for nothing here. Both empty where
  // the server has OpenSSL or no front is named.
  struct TlsFrontFiles {
    std::string authority;
    std::string stranger;
  };
  static TlsFrontFiles TlsFront();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void Script(const std::string& path, std::vector<Reply> replies);
  // Computes each reply from the request (replaces a script for the path).
  void Handle(const std::string& path, std::function<Reply(const SeenRequest&)> handler);

  std::string Url(const std::string& path) const;  // http(s)://127.0.0.1:port + path
  int port() const { return m_port; }

  // With `keep` false, requests from now on are counted but not stored, so
  // that a server taking millions of them (benchmarks) does not grow.
  void KeepRequests(bool keep);

  std::vector<SeenRequest> Requests(const std::string& path = std::string()) const;
  size_t Count(const std::string& path = std::string()) const;
  // Waits until `count` requests to `path` ("" for any) have been seen;
  // false when `timeout` passes first.
  bool WaitFor(size_t count, const std::string& path = std::string(),
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Releases hung requests and stops listening; later requests find no server.
  void Stop();

 private:
  void start(size_t requestsPerConnection = 100000);
  Reply answer(const SeenRequest& request);

  std::unique_ptr<httplib::Server> m_server;
  std::string m_scheme;
  int m_port = 0;
  std::thread m_thread;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_seen;
  std::vector<SeenRequest> m_requests;
  std::map<std::string, size_t> m_counts;              // per path; "" counts all
  mutable std::multimap<std::string, size_t> m_waits;  // what WaitFor callers wait for
  std::map<std::string, std::vector<Reply>> m_scripts;
  std::map<std::string, size_t> m_used;
  std::map<std::string, std::function<Reply(const SeenRequest&)>> m_handlers;
  bool m_stopping = false;
  bool m_keepRequests = true;
  std::condition_variable m_release;
};

// Polls `probe` until it answers true or `timeout` passes.
bool WaitUntil(const std::function<bool()>& probe, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LOOPBACKSERVER_H_
