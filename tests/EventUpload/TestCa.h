#ifndef TESTS_EVENTUPLOAD_TESTCA_H_
#define TESTS_EVENTUPLOAD_TESTCA_H_

#include <string>

namespace testing_support {

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, made with the openssl command line in `dir`.
// Where the build machine's TLS front serves TLS (see LoopbackServer), the
// front's authority instead.
struct TestCa {
  std::string caCert;      // PEM of the authority
  std::string serverCert;  // PEM of the server certificate (empty with the front)
  std::string serverKey;   // its private key (empty with the front)
  // A KORVEX_CA_BUNDLE under which the server is not verified: empty (the
  // system's store) with OpenSSL; with the front a stranger's CA file,
  // since wine's Schannel checks no certificate unless given a CA file.
  std::string unknownBundle;
  // The host to name in URLs that are to verify: 127.0.0.1, or localhost
  // with the front, since wine's Schannel matches DNS names only.
  std::string host = "127.0.0.1";

  // False (with the command's output in `log`) when openssl fails.
  bool Make(const std::string& dir, std::string* log);

  // How libcurl's TLS backend words a certificate it did not verify
  // (OpenSSL's "SSL certificate problem", Schannel's chain trust error).
  static std::string NotVerifiedText();
};

}  // namespace testing_support

#endif  // TESTS_EVENTUPLOAD_TESTCA_H_
