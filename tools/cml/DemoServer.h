#ifndef TOOLS_CML_DEMOSERVER_H_
#define TOOLS_CML_DEMOSERVER_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace cml {

// A loopback usage collector and token service for the demo: 127.0.0.1 on a
// port the system picks. It accepts POST /usage (direct path), POST /cloud
// (cloud path, bearer token required) and POST /token (form fields appKey and
// appSecret, which must match the credentials it was made with), and records
// every request.
class DemoServer {
 public:
  struct Request {
    std::string path;
    std::string contentType;
    std::string authorization;  // masked when recorded
    std::string body;           // token requests: the secret is masked
  };

  DemoServer(std::string appKey, std::string appSecret);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // False when no loopback port could be bound.
  bool Start();
  std::string BaseUrl() const;

  std::vector<Request> Requests() const;
  size_t CountOf(const std::string& path) const;

 private:
  std::string appKey_;
  std::string appSecret_;
  std::string token_;
  int port_ = -1;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Request> requests_;
};

}  // namespace cml

#endif  // TOOLS_CML_DEMOSERVER_H_
