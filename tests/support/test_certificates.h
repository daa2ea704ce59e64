#pragma once
// Certificates for loopback TLS servers in tests, made with the openssl
// program: a test CA, a second CA that signed nothing the servers present,
// and a server certificate for 127.0.0.1 signed by the first.
#include <string>

namespace lwtest {

struct TestCertificates {
  std::string ca_file;        // dir/ca.pem
  std::string other_ca_file;  // dir/otherca.pem
  std::string cert_file;      // dir/server.pem
  std::string key_file;       // dir/server.key
};

// Writes them into `dir` (which must exist). Throws std::runtime_error,
// naming openssl's log, on failure.
TestCertificates MakeTestCertificates(const std::string& dir);

}  // namespace lwtest
