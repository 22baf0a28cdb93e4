#ifndef TESTS_EVENTUPLOAD_TESTCA_H_
#define TESTS_EVENTUPLOAD_TESTCA_H_

#include <string>

namespace testing_support {

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, made with the openssl command line in `dir`.
struct TestCa {
  std::string caCert;      // PEM of the authority
  std::string serverCert;  // PEM of the server certificate
  std::string serverKey;   // its private key

  // False (with the command's output in `log`) when openssl fails.
  bool Make(const std::string& dir, std::string* log);
};

}  // namespace testing_support

#endif  // TESTS_EVENTUPLOAD_TESTCA_H_
