// The command endpoint as clients reach it: each input is sent over a real
// loopback connection to the host's endpoint, which hands it to the window
// thread like any request. Whatever the bytes, the connection ends promptly
// (the client has sent everything and closed its side, so nothing may wait
// for the request deadline), the answer is one of the endpoint's own, and
// the endpoint goes on serving the next client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_host.h"
#include "platform/event_loop.h"

namespace {

constexpr int kAnswerWithinMs = 5000;  // well below the request deadline

// Short inputs can make long headers: a NUL followed by a byte c stands for
// (c + 1) * 512 copies of the byte before the NUL. Other NULs stay.
std::string Inflated(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\0' && i > 0 && i + 1 < in.size()) {
      const std::size_t count = (static_cast<unsigned char>(in[i + 1]) + 1u) * 512u;
      out.append(count, in[i - 1]);
      ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

struct Exchanged {
  bool ended = false;  // the server closed the connection in time
  std::string reply;
};

// Sends `request`, closes the sending side and reads until the server
// closes the connection.
Exchanged Exchange(int port, const std::string& request) {
  Exchanged got;
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(sock >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  // The server may answer and close before it has read everything (431).
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(sock, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWithinMs);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) {
      got.ended = true;  // closed, or reset over bytes it did not read
      break;
    }
    got.reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(sock);
  return got;
}

// Runs the exchange on a thread of its own while this thread, the window
// thread, serves the requests the endpoint hands over.
Exchanged ExchangeWhilePumping(int port, const std::string& request) {
  auto& loop = lw::EventLoop::instance();
  Exchanged got;
  std::atomic<bool> done{false};
  std::thread client([&] {
    got = Exchange(port, request);
    done = true;
    loop.post([] {});  // wakes the loop at once
  });
  loop.spin_until([&] { return done.load(); }, 4 * kAnswerWithinMs);
  client.join();
  return got;
}

int EndpointPort() {
  static const int port = [] {
    ::Host& host = fuzz::TheHost();
    lw::EventLoop::instance().bind_to_current_thread();
    std::ofstream(fuzz::ScratchDir() + "job.txt") << "x()\n";
    // However long the run, the admission window stays open.
    host.endpoint.set_clock_for_testing([&host] { return host.endpoint.started() + std::chrono::seconds(1); });
    host.endpoint.start("127.0.0.1", 0);
    return host.endpoint.port();
  }();
  return port;
}

// The status of a reply that carries a whole status line, past any interim
// "100 Continue"; nullopt when too little of it arrived (a reset can cut it).
std::optional<int> FinalStatus(std::string reply) {
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  if (reply.starts_with(kContinue)) reply.erase(0, kContinue.size());
  if (reply.size() < 13) return std::nullopt;
  FUZZ_CHECK(reply.starts_with("HTTP/1.1 ") && reply[12] == ' ');
  return std::stoi(reply.substr(9, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int port = EndpointPort();
  fuzz::TheHost().endpoint.set_requests_for_testing(0);  // every input may start a file

  const Exchanged got = ExchangeWhilePumping(port, Inflated(fuzz::Bytes(data, size)));
  FUZZ_CHECK(got.ended);
  if (const auto status = FinalStatus(got.reply)) {
    static const std::set<int> kAnswers = {200, 400, 401, 403, 404, 409, 413, 431, 503};
    FUZZ_CHECK(kAnswers.count(*status) == 1);
  }

  const Exchanged probe = ExchangeWhilePumping(port, "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  FUZZ_CHECK(probe.ended);
  FUZZ_CHECK(FinalStatus(probe.reply) == 404);
  return 0;
}
