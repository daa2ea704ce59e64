#include "http/command_endpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "base/json_text.h"
#include "base/log.h"
#include "base/utf_text.h"
#include "platform/event_loop.h"
#include "base/relative_path.h"

namespace {

constexpr int kServedRequests = 3;
constexpr auto kAdmissionWindow = std::chrono::minutes(10);
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

// --- decoding ---

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of `count` hex digits at text[pos], or -1.
long HexAt(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// One unit of the text as read: a byte (written plainly or as %XX) or a
// UTF-16 code unit (%uXXXX), with the characters it was written as.
struct Piece {
  bool isUnit = false;
  unsigned value = 0;
  std::string_view source;
};

std::vector<Piece> ReadPieces(std::string_view text) {
  std::vector<Piece> pieces;
  pieces.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      if (i + 1 < text.size() && (text[i + 1] == 'u' || text[i + 1] == 'U')) {
        const long unit = HexAt(text, i + 2, 4);
        if (unit >= 0) {
          pieces.push_back({true, static_cast<unsigned>(unit), text.substr(i, 6)});
          i += 6;
          continue;
        }
      }
      const long byte = HexAt(text, i + 1, 2);
      if (byte >= 0) {
        pieces.push_back({false, static_cast<unsigned>(byte), text.substr(i, 3)});
        i += 3;
        continue;
      }
    }
    pieces.push_back({false, static_cast<unsigned char>(text[i]), text.substr(i, 1)});
    ++i;
  }
  return pieces;
}

bool IsHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the bytes pieces[begin, end) as UTF-8; a byte that starts no
// valid character is kept as it was written.
void AppendByteRun(std::string& out, const std::vector<Piece>& pieces, std::size_t begin, std::size_t end) {
  std::string bytes;
  bytes.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) bytes += static_cast<char>(pieces[i].value);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = Utf8SequenceLength(bytes, i);
    if (len == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80) {
      out.append(pieces[begin + i].source);
    } else {
      out.append(bytes, i, len);
    }
    i += len;
  }
}

void AppendUtf16Le(std::string& bytes, unsigned unit) {
  bytes += static_cast<char>(unit & 0xFF);
  bytes += static_cast<char>(unit >> 8);
}

// Appends the code unit at pieces[i]; returns how many pieces it used.
std::size_t AppendUnit(std::string& out, const std::vector<Piece>& pieces, std::size_t i) {
  const unsigned u = pieces[i].value;
  std::string utf16;
  AppendUtf16Le(utf16, u);
  std::size_t used = 1;
  if (IsHighSurrogate(u) && i + 1 < pieces.size() && pieces[i + 1].isUnit && IsLowSurrogate(pieces[i + 1].value)) {
    AppendUtf16Le(utf16, pieces[i + 1].value);
    used = 2;
  } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
    out.append(pieces[i].source);
    return 1;
  }
  out += Utf16ToUtf8(utf16, false);
  return used;
}

// Every answer of /cmd is JSON, refusals included, so a client can tell
// from the body as well as the status why nothing was started.
lw::HttpReplyData CmdReply(int status, std::string body) {
  lw::HttpReplyData reply;
  reply.status = status;
  reply.content_type = kJsonType;
  reply.body = std::move(body);
  return reply;
}

// `extra`: further members, each starting with a comma.
lw::HttpReplyData CmdError(int status, const std::string& error, const std::string* cmd = nullptr,
                           const std::string& extra = "") {
  std::string body = "{\"status\":\"error\",\"error\":" + JsonQuote(error);
  if (cmd) body += ",\"cmd\":" + JsonQuote(ValidUtf8(*cmd));
  return CmdReply(status, body + extra + "}");
}

std::string ParameterText(const lw::HttpRequestData& request);

// --- who may call ---

// Set by every browser on what a page sends (fetch, forms, <img>, no-cors
// included), and only "none" when the user typed the address in. The
// endpoint is for programs, so a page on any site must not reach it.
std::string WebPageSign(const lw::HttpRequestData& request) {
  if (request.origin) return "Origin " + ValidUtf8(*request.origin);
  if (request.sec_fetch_site && !AsciiEqualNoCase(*request.sec_fetch_site, "none"))
    return "Sec-Fetch-Site " + ValidUtf8(*request.sec_fetch_site);
  return {};
}

// "a.b.c.d" with four decimal parts of 0 to 255 without leading zeros, the
// first 127: how the URL parser writes any spelling of a loopback address.
bool IsLoopbackIpv4(std::string_view name) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view part = name.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == name.size()) return parts == 4;
    start = dot + 1;
  }
}

// The host part of a Host header with its ":port" taken off; nullopt when
// the port is no number.
std::optional<std::string_view> HostWithoutPort(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return host;
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return host.substr(0, colon);
}

// A Host header as the log shows it: a client chooses it, so it is cut short.
std::string ShownHost(std::string_view host) {
  constexpr std::size_t kShown = 200;
  return ValidUtf8(host.substr(0, kShown)) + (host.size() > kShown ? "..." : "");
}

// Takes the same time however much of the token a guess gets right, so the
// answer's timing does not give it away piece by piece.
// Every byte is looked at and the differences gathered, never a branch on
// one; volatile keeps the compiler from cutting the loop short.
bool SameSecret(std::string_view given, std::string_view expected) {
  const std::string_view other = given.size() == expected.size() ? given : expected;
  volatile unsigned char differ = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i)
    differ = differ | static_cast<unsigned char>(other[i] ^ expected[i]);
  return differ == 0;
}

std::string BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  if (authorization.size() < kScheme.size() || !AsciiEqualNoCase(authorization.substr(0, kScheme.size()), kScheme))
    return {};
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  return std::string(authorization);
}

bool CallerHasToken(const lw::HttpRequestData& request, const std::string& token) {
  if (token.empty()) return true;
  const std::string bearer = BearerToken(request.authorization);
  if (!bearer.empty()) return SameSecret(bearer, token);
  return SameSecret(ParamValue(ParameterText(request), "-token"), token);
}

bool ReadableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

std::string ParameterText(const lw::HttpRequestData& request) {
  if (AsciiEqualNoCase(request.method, "get")) return DecodeParamText(request.query);
  if (AsciiEqualNoCase(request.method, "post")) return DecodeParamText(request.body);
  return {};
}

}  // namespace

std::string DecodeParamText(std::string_view text) {
  const std::vector<Piece> pieces = ReadPieces(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < pieces.size();) {
    if (pieces[i].isUnit) {
      i += AppendUnit(out, pieces, i);
      continue;
    }
    std::size_t end = i;
    while (end < pieces.size() && !pieces[end].isUnit) ++end;
    AppendByteRun(out, pieces, i, end);
    i = end;
  }
  return out;
}

std::string ParamValue(std::string_view decoded, std::string_view name) {
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find_first_of("&\r\n", start);
    if (end == std::string_view::npos) end = decoded.size();
    const std::string_view entry = decoded.substr(start, end - start);
    const std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos && AsciiEqualNoCase(entry.substr(0, eq), name))
      return std::string(entry.substr(eq + 1));
    start = end + 1;
  }
  return {};
}

bool CmdValueStaysInHome(std::string_view value) {
  return value.find('\\') == std::string_view::npos && RelativePathStaysInside(value);
}

bool HostNamesThisMachine(std::string_view host, std::string_view local_address) {
  const auto name = HostWithoutPort(host);
  if (!name) return false;
  if (AsciiEqualNoCase(*name, "localhost") || IsLoopbackIpv4(*name) || *name == "[::1]") return true;
  if (local_address.empty()) return false;
  const bool v6 = local_address.find(':') != std::string_view::npos;
  return AsciiEqualNoCase(*name, v6 ? "[" + std::string(local_address) + "]" : std::string(local_address));
}

std::string NewRunId() {
  // Random rather than counted: ids of runs of other hosts, and of earlier
  // runs of this one, stay apart in logs and records gathered in one place.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char id[16];
  std::snprintf(id, sizeof id, "%012llx", static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
  return id;
}

CommandEndpoint::CommandEndpoint(CommandEndpointHooks hooks, const HomePaths& home)
    : hooks_(std::move(hooks)), home_(home) {}

CommandEndpoint::~CommandEndpoint() { stop(); }

std::chrono::system_clock::time_point CommandEndpoint::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool CommandEndpoint::admission_window_passed(std::chrono::system_clock::time_point now) const {
  const auto since = now >= started_ ? now - started_ : started_ - now;
  return std::chrono::duration_cast<std::chrono::minutes>(since) >= kAdmissionWindow;
}

// A refused or missing file leaves the running script alone.
lw::HttpReplyData CommandEndpoint::serve_cmd(const lw::HttpRequestData& request) {
  const std::string cmd = ParamValue(ParameterText(request), "-cmd");
  if (cmd.empty()) return CmdReply(200, "{\"status\":\"ok\"}");
  WriteLog("HTTPServer:-cmd=" + cmd);
  if (hooks_.runs_queued_jobs && hooks_.runs_queued_jobs()) {
    WriteLog("HTTPServer:-cmd refused: the host takes its work from the queue");
    return CmdError(409, "the host takes its work from the queue", &cmd);
  }
  // A symbolic link inside the home must not lead the endpoint out of it.
  if (!CmdValueStaysInHome(cmd) || !PathInside(home_.root, cmd)) {
    WriteLog("HTTPServer:-cmd refused: outside the program folder");
    return CmdError(403, "the command file must be inside the program folder", &cmd);
  }
  if (!ReadableFile(home_.root + cmd)) {
    WriteLog("HTTPServer:-cmd not found: " + home_.root + cmd);
    return CmdError(404, "command file not found", &cmd);
  }
  const std::string running = hooks_.busy_with ? hooks_.busy_with() : "";
  const WhenBusy whenBusy = running.empty() || !hooks_.when_busy ? WhenBusy::kReplace : hooks_.when_busy();
  if (whenBusy == WhenBusy::kRefuse) {
    WriteLog("HTTPServer:-cmd refused: " + running + " is running (WhenBusy=refuse)");
    return CmdError(409, "a script is running ([HTTPServer] WhenBusy=refuse)", &cmd,
                    ",\"running\":" + JsonQuote(ValidUtf8(running)));
  }
  // Only a request that starts a file uses one of the run's requests: a
  // probe, a typo or a refused path must not lock out the real caller.
  ++requests_;
  const std::string runId = NewRunId();
  const bool queued = whenBusy == WhenBusy::kQueue;
  WriteLog("HTTPServer:-cmd run_id=" + runId + (queued ? ", after " + running : std::string()));
  (queued ? hooks_.queue_command_file : hooks_.start_command_file)(home_.root + cmd, runId);
  return CmdReply(200, std::string("{\"status\":") + (queued ? "\"queued\"" : "\"started\"") +
                           ",\"cmd\":" + JsonQuote(ValidUtf8(cmd)) + ",\"run_id\":" + JsonQuote(runId) + "}");
}

lw::HttpReplyData CommandEndpoint::handle(const lw::HttpRequestData& request,
                                          std::chrono::system_clock::time_point now) {
  try {
    // Checked first, for every path: a page that reached the endpoint by
    // DNS rebinding is same-origin to it and could read any answer.
    if (!request.host || !HostNamesThisMachine(*request.host, request.local_address)) {
      WriteLog(request.host ? "HTTPServer:CommandGet refused: Host does not name this machine (" +
                                  ShownHost(*request.host) + ")"
                            : "HTTPServer:CommandGet refused: no Host header");
      return CmdError(403, "the Host header must name this machine (127.0.0.1, [::1] or localhost)");
    }
    if (request.path != "/cmd") {
      WriteLog("HTTPServer:404 Not Found");
      return {true, 404, kTextType, {}, "Not Found"};
    }
    // Refused callers use up nothing: a page must not lock the endpoint
    // for the program that is meant to use it.
    if (const std::string sign = WebPageSign(request); !sign.empty()) {
      WriteLog("HTTPServer:CommandGet refused: request from a web page (" + sign + ")");
      return CmdError(403, "requests from web pages are not accepted");
    }
    if (!CallerHasToken(request, hooks_.token())) {
      WriteLog("HTTPServer:CommandGet refused: missing or wrong token");
      lw::HttpReplyData reply = CmdError(401, "a valid token is required ([HTTPServer] Token)");
      reply.headers.emplace_back("WWW-Authenticate", "Bearer");
      return reply;
    }
    if (requests_ >= kServedRequests) {
      WriteLog("HTTPServer:CommandGet Error1");
      return CmdError(503, "only the first " + std::to_string(kServedRequests) + " requests of a run are served");
    }
    if (admission_window_passed(now)) {
      WriteLog("HTTPServer:CommandGet Error3");
      return CmdError(503, "requests are served only in the first 10 minutes after start-up");
    }
    WriteLog("HTTPServer:CommandGet");
    return serve_cmd(request);
  } catch (...) {
    // The client waits for an answer whatever went wrong, and one request's
    // trouble must not reach the window thread that handles it.
    WriteLog("Server Error");
    return {true, 500, kTextType, {}, "Server Error"};
  }
}

lw::HttpReplyData CommandEndpoint::hand_to_window(const lw::HttpRequestData& request) {
  // The task may still run after a time-out, so its outcome lives in shared state.
  auto outcome = std::make_shared<lw::HttpReplyData>();
  auto& loop = lw::EventLoop::instance();
  const bool taken = loop.invoke_and_wait(
      [outcome, request, alive = std::weak_ptr<CommandEndpoint*>(self_)] {
        const auto endpoint = alive.lock();
        *outcome = endpoint ? (*endpoint)->handle(request, (*endpoint)->now())
                            : CmdError(503, "the host is not running");
      },
      std::chrono::milliseconds(handoff_timeout_ms_.load()));
  if (!taken) {
    const bool closing = loop.quit_requested();
    WriteLog(closing ? "HTTPServer:CommandGet Closing" : "HTTPServer:CommandGet Busy");
    return CmdError(503, closing ? "the host is closing" : "the host is busy: try again later");
  }
  return *outcome;
}

void CommandEndpoint::start(const std::string& bindings, int port) {
  server_.reset();
  server_ = std::make_unique<lw::CommandServer>(
      bindings, port, [this](const lw::HttpRequestData& request) { return hand_to_window(request); });
  WriteLog("HTTPServer:Active");
  if (port == 0) WriteLog("HTTPServer port: " + std::to_string(server_->port()));
}

void CommandEndpoint::stop() {
  if (server_) server_->stop();
  server_.reset();
}

int CommandEndpoint::port() const { return server_ ? server_->port() : 0; }
