#include "DemoServer.h"

#include <chrono>
#include <ctime>

#include <httplib.h>

#include "Base/StringUtil.h"

namespace cml {

namespace {

std::string Mask(const std::string& secret) { return std::string(secret.size(), '*'); }

}  // namespace

DemoServer::DemoServer(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)),
      appSecret_(std::move(appSecret)),
      token_(Base::GuidUtil::CreateGuid()),
      server_(new httplib::Server) {}

DemoServer::~DemoServer() {
  // stop makes listen_after_bind return, so it has to come before join. thread_ is not joinable
  // when Start never ran or could not bind.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

bool DemoServer::Start() {
  auto record = [this](const httplib::Request& req, std::string body) {
    Request r;
    r.path = req.path;
    r.contentType = req.get_header_value("Content-Type");
    r.authorization = req.has_header("Authorization") ? "Bearer " + Mask(token_) : "";
    r.body = std::move(body);
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(r));
  };
  server_->Post("/usage", [record](const httplib::Request& req, httplib::Response& res) {
    record(req, req.body);
    res.set_content("{\"code\":\"0\",\"msg\":\"ok\"}", "application/json");
  });
  server_->Post("/cloud", [this, record](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token_) {
      res.status = 401;
      return;
    }
    record(req, req.body);
    res.set_content("{\"code\":\"0\",\"msg\":\"ok\"}", "application/json");
  });
  server_->Post("/token", [this, record](const httplib::Request& req, httplib::Response& res) {
    const bool ok = req.get_param_value("appKey") == appKey_ && req.get_param_value("appSecret") == appSecret_;
    record(req, "appKey=" + req.get_param_value("appKey") + "&appSecret=" + Mask(req.get_param_value("appSecret")));
    if (!ok) {
      res.status = 401;
      res.set_content("{\"code\":\"401\",\"msg\":\"bad credentials\"}", "application/json");
      return;
    }
    const long long expires = static_cast<long long>(std::time(nullptr)) + 3600;
    res.set_content("{\"code\":\"0\",\"msg\":\"success\",\"data\":{\"accessToken\":\"" + token_ +
                        "\",\"expireTime\":" + std::to_string(expires) + "}}",
                    "application/json");
  });
  server_->set_tcp_nodelay(true);  // replies go out at once, not after a delayed ACK
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  // The socket listens from bind on, so requests queue until the loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

std::string DemoServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<DemoServer::Request> DemoServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t DemoServer::CountOf(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const Request& r : requests_) {
    if (r.path == path) ++n;
  }
  return n;
}

}  // namespace cml
