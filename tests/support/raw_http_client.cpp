/*
 * Sends exact bytes to a loopback server over blocking sockets and collects the raw answer.
 * RawHttpExchange() connects, sends, closes its sending side and then reads through
 * ReadUntilClosed(), which returns whatever came before the close, an error or the deadline.
 */
#include "support/raw_http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace lwtest {

int ConnectToLoopback(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot connect to 127.0.0.1:" << port;
    ::close(sock);
    return -1;
  }
  return sock;
}

std::string ReadUntilClosed(int sock, int timeout_ms) {
  std::string got;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{sock, POLLIN, 0};
    // The short poll brings the loop back to the deadline check at least every 100 ms while the
    // peer is silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string RawHttpExchange(int port, const std::string& request) {
  const int sock = ConnectToLoopback(port);
  if (sock < 0) return {};
  for (size_t sent = 0; sent < request.size();) {
    // send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an error
    // return, where SIGPIPE would end the test process.
    const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(sock, SHUT_WR);
  std::string reply = ReadUntilClosed(sock);
  ::close(sock);
  return reply;
}

}  // namespace lwtest
