// The WebSocket transport against an in-process peer on a loopback port:
// whole messages of any size, fragments, concurrent send and receive, the
// ways a connection ends, and the error texts the host reports.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cdp/cdp_connection.h"
#include "platform/event_loop.h"
#include "support/fake_websocket.h"
#include "support/error_text.h"
#include "support/http_test_server.h"
#include "support/temp_home.h"
#include "support/websocket_test_server.h"

namespace {

using namespace std::chrono_literals;
using lwtest::ErrorText;
using lwtest::WebSocketTestServer;

constexpr int kWaitMs = 10000;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// These tests wait on other threads without serving the window thread's
// loop, so the connection gets an I/O thread of its own; the host's own
// connection lives on the loop (tests below).
CdpConnection OwnThreadConnection(const std::string& url) {
  const WsUrlParts parts = ParseWsUrl(url);
  return CdpConnection(lw::OpenWebSocket(parts.host, parts.port, parts.path, parts.secure), url);
}

lw::EventLoop& Loop() { return lw::EventLoop::instance(); }

WebSocketTestServer::Options Echo() {
  WebSocketTestServer::Options options;
  options.echo = true;
  return options;
}

TEST(WebSocket, RoundTripSendsNoOriginHeader) {
  WebSocketTestServer server(Echo());
  CdpConnection conn = CdpConnection::connect(server.url());
  conn.send(R"({"id":1,"method":"Browser.getVersion"})");
  EXPECT_EQ(conn.receive(), R"({"id":1,"method":"Browser.getVersion"})");

  const std::string request = server.upgrade_request();
  EXPECT_EQ(request.rfind("GET /devtools/browser/test HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
  EXPECT_EQ(Lower(request).find("origin:"), std::string::npos) << request;
  conn.close();
  conn.close();  // idempotent
  EXPECT_FALSE(conn.connected());
}

TEST(WebSocket, MessagesOfManyMegabytesArriveWholeBothWays) {
  WebSocketTestServer server;
  CdpConnection conn = OwnThreadConnection(server.url());
  ASSERT_TRUE(server.wait_for_client(kWaitMs));

  std::string big(20 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server.send(big);
  const std::string got = conn.receive();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);

  conn.send(big);
  ASSERT_TRUE(server.wait_for_received(1, kWaitMs));
  EXPECT_TRUE(server.received()[0] == big);
}

TEST(WebSocket, FragmentsJoinIntoOneMessageEvenInsideACharacter) {
  WebSocketTestServer server;
  CdpConnection conn = CdpConnection::connect(server.url());
  ASSERT_TRUE(server.wait_for_client(kWaitMs));
  // "é" is C3 A9 and "日" is E6 97 A5: both are cut between frames.
  server.send_fragments({"{\"t\":\"caf\xC3", "\xA9 \xE6", "\x97", "\xA5\"}"});
  server.send("next");
  EXPECT_EQ(conn.receive(), "{\"t\":\"caf\xC3\xA9 \xE6\x97\xA5\"}");
  EXPECT_EQ(conn.receive(), "next");
}

TEST(WebSocket, SendWorksWhileAnotherThreadIsBlockedReceiving) {
  WebSocketTestServer server(Echo());
  CdpConnection conn = OwnThreadConnection(server.url());
  constexpr int kMessages = 200;
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    while (got.size() < kMessages) {
      std::string message = conn.receive();
      if (message.empty()) break;
      got.push_back(std::move(message));
    }
    return got;
  });
  for (int i = 0; i < kMessages; ++i) conn.send("{\"id\":" + std::to_string(i) + "}");
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  const std::vector<std::string> got = reader.get();
  ASSERT_EQ(got.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(got[i], "{\"id\":" + std::to_string(i) + "}");
}

// Both peers: one that answers the close frame and one that never does.
TEST(WebSocket, ShutdownReleasesABlockedReceive) {
  for (bool unresponsive : {false, true}) {
    SCOPED_TRACE(unresponsive ? "unresponsive peer" : "answering peer");
    WebSocketTestServer::Options options;
    options.unresponsive = unresponsive;
    WebSocketTestServer server(options);
    CdpConnection conn = OwnThreadConnection(server.url());
    auto reader = std::async(std::launch::async, [&] { return conn.receive(); });
    ASSERT_EQ(reader.wait_for(100ms), std::future_status::timeout);  // nothing to receive yet

    conn.shutdown();
    ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "");
    if (!unresponsive) {
      EXPECT_TRUE(server.wait_for_client_gone(kWaitMs));
    }

    auto closer = std::async(std::launch::async, [&] { conn.close(); });
    EXPECT_EQ(closer.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  }
}

TEST(WebSocket, PeerCloseEndsReceiveAndLaterSendsFail) {
  WebSocketTestServer server;
  CdpConnection conn = CdpConnection::connect(server.url());
  ASSERT_TRUE(server.wait_for_client(kWaitMs));
  server.send("last");
  server.close();
  EXPECT_EQ(conn.receive(), "last");
  EXPECT_EQ(conn.receive(), "");
  EXPECT_EQ(conn.receive(), "");
  EXPECT_EQ(ErrorText([&] { conn.send("{}"); }), "WebSocket send failed");
}

// What a receiver is handed: messages, then "end <code>" once.
class RecordingReceiver {
 public:
  lw::WebSocketReceiver receiver() {
    lw::WebSocketReceiver r;
    r.message = [this](std::string message) {
      add(std::move(message));
      return true;
    };
    r.ended = [this](int32_t code, const std::string&) { add("end " + std::to_string(code)); };
    return r;
  }
  bool wait_for_end(int timeout_ms) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
      return !calls_.empty() && calls_.back().rfind("end ", 0) == 0;
    });
  }
  bool wait_for_calls(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return calls_.size() >= count; });
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }

 private:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> g(lock_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

// Messages read before delivery starts are handed over first, in order, and
// the end comes once, whether the peer closes or we shut down.
TEST(WebSocket, DeliveryKeepsTheOrderAcrossItsStartAndEndsOnce) {
  for (bool peerCloses : {true, false}) {
    SCOPED_TRACE(peerCloses ? "peer closes" : "shutdown");
    WebSocketTestServer server(Echo());
    CdpConnection conn = OwnThreadConnection(server.url());
    for (const char* text : {"a", "b", "c"}) conn.send(text);
    EXPECT_EQ(conn.receive(), "a");  // "b" and "c" may already wait in the queue
    RecordingReceiver got;
    conn.deliver(got.receiver());
    conn.send("d");
    ASSERT_TRUE(server.wait_for_received(4, kWaitMs));
    if (peerCloses) {
      server.send("e");
      server.close();
    } else {
      // Once "d" is back: what follows the shutdown is not handed over.
      ASSERT_TRUE(got.wait_for_calls(3, kWaitMs));
      conn.shutdown();
      server.send("late");
    }
    ASSERT_TRUE(got.wait_for_end(kWaitMs));
    const std::vector<std::string> expected =
        peerCloses ? std::vector<std::string>{"b", "c", "d", "e", "end 0"} : std::vector<std::string>{"b", "c", "d", "end 0"};
    EXPECT_EQ(got.calls(), expected);
    EXPECT_EQ(ErrorText([&] { conn.send("{}"); }), "WebSocket send failed");
    conn.close();
    EXPECT_EQ(got.calls().size(), expected.size());
  }
}

// The host's connection lives on the window thread's loop: its I/O happens
// while that thread waits for work or receives, and a send made right
// before the thread blocks without serving the loop is written by flush().
TEST(WebSocket, ALoopConnectionIsServedWhileItsThreadWaits) {
  WebSocketTestServer server;
  CdpConnection conn = CdpConnection::connect(server.url());
  ASSERT_TRUE(server.wait_for_client(kWaitMs));

  // More than the socket's buffers take at once (4 MB on loopback).
  std::string big(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  server.send(big);
  EXPECT_TRUE(conn.receive() == big);  // serves the loop until it is whole

  conn.send(big);
  ASSERT_TRUE(Loop().spin_until([&] { return server.received().size() == 1; }, kWaitMs));
  EXPECT_TRUE(server.received()[0] == big);

  // Too big for the socket's buffers: only flush() gets it all out. Each
  // call is bounded, and a sanitizer build masks megabytes slowly.
  conn.send(big);
  conn.send("after");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  bool all = false;
  while (!all && std::chrono::steady_clock::now() < deadline) {
    conn.flush();
    all = server.wait_for_received(3, 10);
  }
  ASSERT_TRUE(all);
  EXPECT_EQ(server.received()[2], "after");

  // Once the loop is quit its waits no longer sleep, but they still read
  // what they wait for (the close at the end waits for replies).
  std::string late;
  lw::WebSocketReceiver receiver;
  receiver.message = [&](std::string message) {
    late = std::move(message);
    return true;
  };
  conn.deliver(std::move(receiver));
  Loop().quit();
  server.send("late");
  const bool served = Loop().spin_until([&] { return !late.empty(); }, kWaitMs);
  Loop().clear_quit_for_testing();
  EXPECT_TRUE(served);
  conn.close();
}

// A receiver that falls behind holds the reading back: nothing more is read
// until it resumes, and a close while held still ends in order; on the loop
// and on a connection's own I/O thread (wss://), whose resume is posted.
TEST(WebSocket, AHeldReceiverGetsNothingUntilItResumes) {
  for (bool onLoop : {true, false}) {
    SCOPED_TRACE(onLoop ? "on the loop" : "own I/O thread");
    WebSocketTestServer server;
    CdpConnection conn = onLoop ? CdpConnection::connect(server.url()) : OwnThreadConnection(server.url());
    ASSERT_TRUE(server.wait_for_client(kWaitMs));
    std::mutex lock;  // the own thread's receiver runs beside the test
    std::vector<std::string> got;
    bool ended = false;
    const auto count = [&] {
      std::lock_guard<std::mutex> g(lock);
      return got.size();
    };
    lw::WebSocketReceiver receiver;
    receiver.message = [&](std::string message) {
      std::lock_guard<std::mutex> g(lock);
      got.push_back(std::move(message));
      return got.size() != 1;  // holds after the first
    };
    receiver.ended = [&](int32_t, const std::string&) {
      std::lock_guard<std::mutex> g(lock);
      ended = true;
    };
    conn.deliver(std::move(receiver));
    for (const char* text : {"a", "b", "c"}) server.send(text);

    ASSERT_TRUE(Loop().spin_until([&] { return count() >= 1; }, kWaitMs));
    EXPECT_FALSE(Loop().spin_until([&] { return count() > 1; }, 300));
    conn.reading_resumer()();
    ASSERT_TRUE(Loop().spin_until([&] { return count() == 3; }, kWaitMs));

    // Held again by a new first message, then closed: the close handshake
    // still completes, and the end is told once.
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
      got.clear();
    }
    server.send("d");
    server.send("e");
    ASSERT_TRUE(Loop().spin_until([&] { return count() >= 1; }, kWaitMs));
    conn.close();
    EXPECT_TRUE(server.wait_for_client_gone(kWaitMs));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, (std::vector<std::string>{"d"}));
  }
}

TEST(WebSocket, ConnectFailuresCarryTheHostTexts) {
  const int closed_port = lwtest::FreeTcpPort();
  EXPECT_EQ(ErrorText([&] { CdpConnection::connect("ws://127.0.0.1:" + std::to_string(closed_port) + "/x"); }),
            "WebSocket HTTP handshake failed");

  lwtest::HttpTestServer plain_http;  // answers 404 to the upgrade request
  EXPECT_EQ(ErrorText([&] { CdpConnection::connect("ws://127.0.0.1:" + std::to_string(plain_http.port()) + "/x"); }),
            "WebSocket upgrade failed");
}

TEST(WebSocket, SecureConnectionVerifiesThePeer) {
  lwtest::TempHome dir;
  lwtest::WriteTestCertificate(dir.path());
  WebSocketTestServer::Options options = Echo();
  options.cert_file = dir.file("cert.pem");
  options.key_file = dir.file("key.pem");
  WebSocketTestServer server(options);
  ASSERT_EQ(server.url().rfind("wss://", 0), 0u);

  // Not signed by anything the system trusts.
  unsetenv("LW_WS_CAFILE");
  EXPECT_EQ(ErrorText([&] { CdpConnection::connect(server.url()); }), "WebSocket HTTP handshake failed");

  setenv("LW_WS_CAFILE", options.cert_file.c_str(), 1);
  CdpConnection conn = CdpConnection::connect(server.url());
  conn.send("über TLS");
  EXPECT_EQ(conn.receive(), "über TLS");
  conn.shutdown();
  EXPECT_EQ(conn.receive(), "");
  conn.close();
  unsetenv("LW_WS_CAFILE");
}

// The mapping from the transport's failures to the host's texts, with the
// scripted fake in place of a socket.
TEST(WebSocket, FailuresMapToTheHostTexts) {
  lwtest::ScopedFakeWebSocket fake;
  fake->fail_connect(lw::WsConnectStage::Upgrade);
  EXPECT_EQ(ErrorText([] { CdpConnection::connect("ws://h/x"); }), "WebSocket upgrade failed");
  for (auto stage : {lw::WsConnectStage::Resolve, lw::WsConnectStage::Connect, lw::WsConnectStage::Tls,
                     lw::WsConnectStage::Handshake}) {
    fake->fail_connect(stage);
    EXPECT_EQ(ErrorText([] { CdpConnection::connect("ws://h/x"); }), "WebSocket HTTP handshake failed");
  }
  fake->fail_connect(std::nullopt);

  CdpConnection conn = CdpConnection::connect("wss://h:9/p");
  EXPECT_EQ(fake->last_host(), "h");
  EXPECT_EQ(fake->last_port(), 9);
  EXPECT_TRUE(fake->last_secure());

  fake->fail_send_at(1);
  conn.send("a");
  EXPECT_EQ(ErrorText([&] { conn.send("b"); }), "WebSocket send failed");
  EXPECT_EQ(fake->sent(), std::vector<std::string>{"a"});
  EXPECT_EQ(ErrorText([] { CdpConnection{}.send("c"); }), "WebSocket send failed");

  fake->fail_receive(static_cast<int32_t>(0x80070005u));
  EXPECT_EQ(ErrorText([&] { conn.receive(); }), "WebSocket receive failed: hr=0x80070005");
  fake->fail_receive(12030);  // a positive code: the connection just ended
  EXPECT_EQ(conn.receive(), "");
  EXPECT_EQ(CdpConnection{}.receive(), "");
}

}  // namespace
