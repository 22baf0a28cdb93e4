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

LoopbackServer::LoopbackServer() : server_(new httplib::Server), scheme_("http") { Start(); }

LoopbackServer::LoopbackServer(const std::string& certFile, const std::string& keyFile)
    : server_(new httplib::SSLServer(certFile.c_str(), keyFile.c_str())), scheme_("https") {
  if (!server_->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
  Start();
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen;
    seen.method = req.method;
    seen.path = req.path;
    seen.body = req.body;
    for (const auto& h : req.headers) seen.headers.emplace(Lower(h.first), h.second);
    seen.remotePort = req.remote_port;
    seen.at = std::chrono::steady_clock::now();
    Reply reply = Answer(seen);
    if (reply.hang || reply.delayMs > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      auto until = reply.hang ? std::chrono::steady_clock::now() + std::chrono::minutes(2)
                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delayMs);
      release_.wait_until(lock, until, [this] { return stopping_; });
    }
    res.status = reply.status;
    for (const auto& h : reply.headers) res.set_header(h.first.c_str(), h.second);
    // 204 and 304 carry no body; sending one would corrupt the next
    // response on a kept-alive connection.
    if (reply.status != 204 && reply.status != 304) res.set_content(reply.body, "application/json");
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(1);  // so Stop never waits long on an idle client
  server_->set_tcp_nodelay(true);      // else Nagle holds each reply back by a delayed ACK
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  WaitUntil([this] { return server_->is_running(); }, std::chrono::seconds(10));
}

Reply LoopbackServer::Answer(const SeenRequest& request) {
  std::function<Reply(const SeenRequest&)> handler;
  Reply reply;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    ++counts_[request.path];
    ++counts_[std::string()];
    // Waking a waiter only when its count is reached keeps the recording
    // cheap under load (benchmarks post thousands of requests).
    for (const auto& w : waits_) wake = wake || counts_[w.first] >= w.second;
    auto h = handlers_.find(request.path);
    if (h != handlers_.end()) {
      handler = h->second;
    } else {
      auto s = scripts_.find(request.path);
      if (s != scripts_.end() && !s->second.empty()) {
        size_t& used = used_[request.path];
        reply = s->second[std::min(used, s->second.size() - 1)];
        ++used;
      }
    }
  }
  if (wake) seen_.notify_all();
  return handler ? handler(request) : reply;
}

void LoopbackServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[path] = std::move(replies);
  used_[path] = 0;
  handlers_.erase(path);
}

void LoopbackServer::Handle(const std::string& path, std::function<Reply(const SeenRequest&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> LoopbackServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SeenRequest> out;
  for (const SeenRequest& r : requests_) {
    if (path.empty() || r.path == path) out.push_back(r);
  }
  return out;
}

bool LoopbackServer::WaitFor(size_t count, const std::string& path,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  auto wait = waits_.emplace(path, count);
  const bool reached = seen_.wait_for(lock, timeout, [&] {
    auto it = counts_.find(path);
    return count == 0 || (it != counts_.end() && it->second >= count);
  });
  waits_.erase(wait);
  return reached;
}

size_t LoopbackServer::Count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  release_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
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
