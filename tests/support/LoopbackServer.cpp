#include "support/LoopbackServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testing_support {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::string SeenRequest::Header(const std::string& lowerName) const {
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

const bool LoopbackServer::kHasTls = true;
#else
// cpp-httplib serves TLS through OpenSSL, which the Windows build has not.
LoopbackServer::LoopbackServer(const std::string&, const std::string&) {
  throw std::runtime_error("this build's test server has no TLS (no OpenSSL)");
}

const bool LoopbackServer::kHasTls = false;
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
    Reply reply = answer(seen);
    if (reply.hang || reply.delayMs > 0) {
      std::unique_lock<std::mutex> lock(m_mutex);
      auto until = reply.hang ? std::chrono::steady_clock::now() + std::chrono::minutes(2)
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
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
  m_server->new_task_queue = [workers] { return workers; };
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  WaitUntil([this] { return m_server->is_running(); }, std::chrono::seconds(10));
}

Reply LoopbackServer::answer(const SeenRequest& request) {
  std::function<Reply(const SeenRequest&)> handler;
  Reply reply;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keepRequests) m_requests.push_back(request);
    ++m_counts[request.path];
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
        reply = s->second[std::min(used, s->second.size() - 1)];
        ++used;
      }
    }
  }
  if (wake) m_seen.notify_all();
  return handler ? handler(request) : reply;
}

void LoopbackServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripts[path] = std::move(replies);
  m_used[path] = 0;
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
  auto wait = m_waits.emplace(path, count);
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
    m_stopping = true;
  }
  m_release.notify_all();
  if (m_thread.joinable()) {
    m_server->stop();
    m_thread.join();
  }
}

bool WaitUntil(const std::function<bool()>& probe, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
