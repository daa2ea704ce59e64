#pragma once
// A client that writes requests byte for byte over a loopback socket, for
// what a well-behaved HTTP client will not send: oversized or foreign
// headers, half requests. Any thread; every wait has a time-out.
#include <string>

namespace lwtest {

// A socket connected to 127.0.0.1:`port`; -1 (and a test failure) when the
// connection is refused.
int ConnectToLoopback(int port);

// What the peer sends on `sock` until it closes the connection, at most
// `timeout_ms` long.
std::string ReadUntilClosed(int sock, int timeout_ms = 30000);

// Sends `request` on a connection of its own, closes the sending side and
// reads the answer until the server closes the connection. What the server
// sends before it stops reading counts, even when the rest of the request
// could not be sent.
std::string RawHttpExchange(int port, const std::string& request);

}  // namespace lwtest
