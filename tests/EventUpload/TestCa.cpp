#include "TestCa.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace testing_support {
namespace {

// Paths come from TempDir (no quotes or shell characters in them).
bool Run(const std::string& command, const std::string& logFile) {
  return std::system((command + " >>'" + logFile + "' 2>&1").c_str()) == 0;
}

}  // namespace

bool TestCa::Make(const std::string& dir, std::string* log) {
  const LoopbackServer::TlsFrontFiles front = LoopbackServer::TlsFront();
  if (!front.authority.empty()) {
    caCert = front.authority;
    unknownBundle = front.stranger;
    host = "localhost";
    return true;
  }
  caCert = dir + "ca.pem";
  serverCert = dir + "server.pem";
  serverKey = dir + "server.key";
  const std::string caKey = dir + "ca.key";
  const std::string csr = dir + "server.csr";
  const std::string ext = dir + "server.ext";
  const std::string logFile = dir + "openssl.log";
  WriteFile(ext,
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "keyUsage=digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  bool ok =
      Run("openssl req -x509" + ec + " -days 2 -subj '/CN=EventUpload Test CA'" +
              " -addext 'basicConstraints=critical,CA:TRUE'" + " -addext 'keyUsage=critical,keyCertSign,cRLSign'" +
              " -keyout '" + caKey + "' -out '" + caCert + "'",
          logFile) &&
      Run("openssl req" + ec + " -subj '/CN=127.0.0.1' -keyout '" + serverKey + "' -out '" + csr + "'", logFile) &&
      Run("openssl x509 -req -days 2 -in '" + csr + "' -CA '" + caCert + "' -CAkey '" + caKey +
              "' -CAcreateserial -extfile '" + ext + "' -out '" + serverCert + "'",
          logFile);
  if (log != nullptr && Exists(logFile)) *log = ReadFile(logFile);
  return ok;
}

std::string TestCa::NotVerifiedText() {
  const char* backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
  const bool schannel = backend != nullptr && std::strncmp(backend, "Schannel", 8) == 0;
  return schannel ? "CertGetCertificateChain trust error" : "SSL certificate problem";
}

}  // namespace testing_support
