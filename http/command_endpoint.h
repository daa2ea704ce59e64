#pragma once
// The local command endpoint (IdHTTPServer1): GET or POST /cmd with the
// parameter -cmd=<file> loads that command file from the home folder and
// restarts the step runner with it. Only the first three GET or POST
// requests of /cmd in a run are served, and none once ten minutes have
// passed since start-up.
//
// The server's connection threads only carry requests; everything else
// (counter, step list, timers, log order) is window-thread state, so each
// request is handed to the window thread as one unit of work.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/http_server.h"

// --- parameter text ---
// Decodes the whole text once: "%XX" is one byte, "%uXXXX" one UTF-16 code
// unit (a surrogate pair makes one character), the bytes are read as UTF-8,
// every other character stands for itself ('+' stays '+'). A sequence that
// is malformed, or bytes that form no UTF-8 character, or an unpaired
// surrogate are kept as written.
std::string DecodeParamText(std::string_view text);
// The value of the first "name=value" entry whose name equals `name`
// without regard to ASCII case; entries are separated by '&' and line
// breaks. "" when there is none.
std::string ParamValue(std::string_view decoded, std::string_view name);
// True when the -cmd value names a place inside the home folder: relative,
// no backslash, no NUL, and no ".." part that climbs above the folder.
bool CmdValueStaysInHome(std::string_view value);

// --- request handling ---
// Window thread: one request seen at local time `now`. Anything but /cmd is
// answered 404 "Not Found" and uses up nothing. For /cmd, applies the
// admission limits (503 with a JSON body), counts a GET or POST in
// Form1->RequestCount, and loads an acceptable -cmd file and posts
// an advance; a -cmd outside the home folder is answered 403, a missing
// file 404, both with a JSON body naming the reason and nothing started.
// Never throws.
lw::HttpReplyData IdHTTPServer1CommandGet(const lw::HttpRequestData& request,
                                          std::chrono::system_clock::time_point now);

// Connection threads: hands the request to the window thread and waits for
// its outcome. When the window thread does not take it within the hand-over
// time-out, or the host is closing, the request is dropped unseen and
// answered 503 with a JSON body.
lw::HttpReplyData HandCommandRequestToWindow(const lw::HttpRequestData& request);

// The clock behind `now` (window thread); empty restores the system clock.
using EndpointClock = std::function<std::chrono::system_clock::time_point()>;
void SetCommandEndpointClock(EndpointClock clock);
// How long a connection thread waits for the window thread (default 30 s).
void SetCommandHandoffTimeout(std::chrono::milliseconds timeout);

// Construction: serves on [HTTPServer] Bindings and Port as
// Form1->IdHTTPServer1 and logs "HTTPServer:Active". Throws
// std::runtime_error when the address cannot be bound.
void StartCommandEndpoint();
