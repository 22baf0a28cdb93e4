/*
 * Runs an HTTP server on its own thread and records what clients send, for tests to inspect. The
 * handler installed by start passes each request to answer, which records it and picks the reply
 * under m_mutex; the handler then waits out a delay and fills the response. Test threads read the
 * same records through Requests and Count, or sleep in WaitFor until answer signals m_seen. Stop
 * raises m_stopping and signals m_release, so delayed replies end before the thread is joined.
 */
#include "support/LoopbackServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

std::string Lower(std::string s) {
  // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values, for
  // which it is undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string SeenRequest::Header(const std::string& lowerName) const {
  // A missing header and one with an empty value both come back as an empty string.
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : m_server(new httplib::Server), m_scheme("http") { start(); }

LoopbackServer::LoopbackServer(size_t requestsPerConnection) : m_server(new httplib::Server), m_scheme("http") {
  start(requestsPerConnection);
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
LoopbackServer::LoopbackServer(const std::string& certFile, const std::string& keyFile)
    : m_server(new httplib::SSLServer(certFile.c_str(), keyFile.c_str())), m_scheme("https") {
  if (!m_server->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
  start();
}

bool LoopbackServer::HasTls() { return true; }

LoopbackServer::TlsFrontFiles LoopbackServer::TlsFront() { return TlsFrontFiles(); }
#else
namespace {

// The TLS front's file: its control port, then the CA file that vouches
// for it, then a stranger's. Port 0 when CML_TEST_TLS_FRONT names no
// readable file.
struct FrontFile {
  int controlPort = 0;
  LoopbackServer::TlsFrontFiles files;
};

FrontFile ReadFrontFile() {
  FrontFile front;
  const char* name = std::getenv("CML_TEST_TLS_FRONT");
  if (name == nullptr || *name == '\0') return front;
  std::ifstream in(name);
  std::string port;
  // All three lines must be read and both CA names be non-empty; otherwise files is reset, so a
  // partly read file leaves port 0 and no names.
  if (std::getline(in, port) && std::getline(in, front.files.authority) && std::getline(in, front.files.stranger) &&
      !front.files.authority.empty() && !front.files.stranger.empty()) {
    front.controlPort = std::atoi(port.c_str());
  } else {
    front.files = LoopbackServer::TlsFrontFiles();
  }
  return front;
}

}  // namespace

LoopbackServer::LoopbackServer(const std::string&, const std::string&)
    : m_server(new httplib::Server), m_scheme("https") {
  const FrontFile front = ReadFrontFile();
  if (front.controlPort <= 0) throw std::runtime_error("this build's test server has no TLS and no TLS front");
  // The plain server has to be up first, because the request to the front names its port in
  // m_port.
  start();
  httplib::Client control("127.0.0.1", front.controlPort);
  const auto reply = control.Post("/front?port=" + std::to_string(m_port), "", "text/plain");
  // No reply, a status other than 200 and a body that does not begin with a number all end as 0
  // here.
  const int tlsPort = reply && reply->status == 200 ? std::atoi(reply->body.c_str()) : 0;
  if (tlsPort <= 0) {
    Stop();  // the destructor does not run for a constructor that throws
    throw std::runtime_error("the TLS front gave no port");
  }
  // From here on Url and port() lead clients to the front, no longer to the port bound in start.
  m_port = tlsPort;
}

bool LoopbackServer::HasTls() { return ReadFrontFile().controlPort > 0; }

LoopbackServer::TlsFrontFiles LoopbackServer::TlsFront() { return ReadFrontFile().files; }
#endif

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::start(size_t requestsPerConnection) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.body = req.body;
    for (const auto& h : req.headers) seen.headers.emplace(Lower(h.first), h.second);
    seen.remotePort = req.remote_port;
    seen.at = std::chrono::steady_clock::now();
    // Called without m_mutex held, since answer locks it itself.
    Reply reply = answer(seen);
    if (reply.hang || reply.delayMs > 0) {
      std::unique_lock<std::mutex> lock(m_mutex);
      auto until = reply.hang ? std::chrono::steady_clock::now() + std::chrono::minutes(2)
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
      // Waiting releases m_mutex, so other requests are still recorded meanwhile. The predicate
      // ends the wait early once Stop has set m_stopping; the reply is then filled in as usual.
      m_release.wait_until(lock, until, [this] { return m_stopping; });
    }
    res.status = reply.status;
    for (const auto& h : reply.headers) res.set_header(h.first.c_str(), h.second);
    // 204 and 304 carry no body; sending one would corrupt the next
    // response on a kept-alive connection.
    if (reply.status != 204 && reply.status != 304) res.set_content(reply.body, "application/json");
  };
  m_server->Get(".*", handler);
  m_server->Post(".*", handler);
  m_server->set_keep_alive_max_count(requestsPerConnection);
  m_server->set_keep_alive_timeout(1);  // so Stop never waits long on an idle client
  m_server->set_tcp_nodelay(true);      // else Nagle holds each reply back by a delayed ACK
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("cannot bind a loopback port");
  // The worker threads are made here, not as listening begins: the server
  // reports running before it makes them, and a test that counts the
  // process's threads must find them all there from the start. The server
  // takes the pool over and deletes it when it stops listening.
  httplib::TaskQueue* workers = new httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT);
  // Every call would hand out the same pool, so this server can listen only once.
  m_server->new_task_queue = [workers] { return workers; };
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  WaitUntil([this] { return m_server->is_running(); }, std::chrono::seconds(10));
}

// Picks the reply in a fixed order: a handler for the path, else its script, else a default Reply.
// Recording comes first, so a request is already counted while its reply is delayed.
Reply LoopbackServer::answer(const SeenRequest& request) {
  std::function<Reply(const SeenRequest&)> handler;
  Reply reply;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keepRequests) m_requests.push_back(request);
    ++m_counts[request.path];
    // The empty key holds the total: two requests to /a and one to /b leave 2, 1 and 3 here.
    ++m_counts[std::string()];
    // Waking a waiter only when its count is reached keeps the recording
    // cheap under load (benchmarks post thousands of requests).
    for (const auto& w : m_waits) wake = wake || m_counts[w.first] >= w.second;
    auto h = m_handlers.find(request.path);
    if (h != m_handlers.end()) {
      handler = h->second;
    } else {
      auto s = m_scripts.find(request.path);
      if (s != m_scripts.end() && !s->second.empty()) {
        size_t& used = m_used[request.path];
        // The index stops at the last reply: with two scripted, used values 0, 1 and 2 pick
        // entries 0, 1 and 1.
        reply = s->second[std::min(used, s->second.size() - 1)];
        ++used;
      }
    }
  }
  if (wake) m_seen.notify_all();
  // The handler is a copy run after the lock is released, so it may call this object's locking
  // methods. Requests served by different workers can run it at the same time, so state it shares
  // needs its own protection.
  return handler ? handler(request) : reply;
}

void LoopbackServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripts[path] = std::move(replies);
  m_used[path] = 0;
  // answer prefers a handler to a script, so one left here would hide the new replies.
  m_handlers.erase(path);
}

void LoopbackServer::KeepRequests(bool keep) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keepRequests = keep;
}

void LoopbackServer::Handle(const std::string& path, std::function<Reply(const SeenRequest&)> handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<SeenRequest> LoopbackServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SeenRequest> out;
  for (const SeenRequest& r : m_requests) {
    if (path.empty() || r.path == path) out.push_back(r);
  }
  return out;
}

bool LoopbackServer::WaitFor(size_t count, const std::string& path, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Registered under the lock that answer takes, so no request can slip between this and the wait.
  // A multimap lets several threads wait on one path with different counts.
  auto wait = m_waits.emplace(path, count);
  // The predicate is tested before sleeping, so requests that arrived earlier count too, and a
  // count of 0 succeeds at once.
  const bool reached = m_seen.wait_for(lock, timeout, [&] {
    auto it = m_counts.find(path);
    return count == 0 || (it != m_counts.end() && it->second >= count);
  });
  m_waits.erase(wait);
  return reached;
}

size_t LoopbackServer::Count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_counts.find(path);
  return it == m_counts.end() ? 0 : it->second;
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so that a handler about to sleep on m_release cannot miss the change.
    m_stopping = true;
  }
  m_release.notify_all();
  // After the first join the thread is no longer joinable, so the destructor can call Stop again
  // without effect.
  if (m_thread.joinable()) {
    m_server->stop();
    m_thread.join();
  }
}

bool WaitUntil(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The probe runs before the clock is looked at, so it is tried at least once even with a zero
  // timeout.
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
