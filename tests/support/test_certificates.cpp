/*
 * Creates short-lived certificates by running the openssl program inside the target folder, where
 * keys, requests and its log stay as well. The order matters: the first CA's key and certificate
 * must exist before they can sign the server's request.
 */
#include "support/test_certificates.h"

#include <fstream>
#include <stdexcept>

#include "platform/process.h"

namespace lwtest {
namespace {

// The shell changes into dir first, so the plain file names in args end up there, and && stops
// openssl from running elsewhere. The exit code is read only once the wait has succeeded.
void RunOpenssl(const std::string& dir, const std::string& args) {
  auto child = lw::ChildProcess::Spawn(
      {"/bin/sh", "-c", "cd '" + dir + "' && openssl " + args + " >>openssl.log 2>&1"});
  if (!child || !child->wait_for_exit(60000) || child->exit_code() != 0)
    throw std::runtime_error("openssl " + args + " failed (see " + dir + "/openssl.log)");
}

void MakeCa(const std::string& dir, const std::string& name) {
  // -nodes leaves the key unencrypted, so openssl asks for no passphrase.
  RunOpenssl(dir, "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name + " -keyout " + name +
                      ".key -out " + name + ".pem -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign");
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& dir) {
  MakeCa(dir, "ca");
  MakeCa(dir, "otherca");
  RunOpenssl(dir, "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
  RunOpenssl(dir, "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                  " -extfile server.ext -out server.pem");
  return {dir + "/ca.pem", dir + "/otherca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace lwtest
