#pragma once
// The local command endpoint: GET or POST /cmd with the
// parameter -cmd=<file> loads that command file from the home folder and
// restarts the step runner with it. Only the first three requests of a
// run that start a file are served, and none once ten minutes have passed
// since start-up. While a script runs, [HTTPServer] WhenBusy decides
// whether the file replaces it, follows it or is refused.
//
// The server's connection threads only carry requests; everything else
// (counter, step list, timers, log order) is window-thread state, so each
// request is handed to the window thread as one unit of work.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/home_paths.h"
#include "http/when_busy.h"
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
// True when a Host header names this machine in a way no DNS answer can
// change: "localhost", a 127.0.0.0/8 address in dotted decimal (as a
// browser writes any spelling of it), "[::1]", or the literal address the
// client connected to (`local_address`, "" = none), each with or without a
// ":port". A page on a name that resolves to 127.0.0.1 (DNS rebinding) sends
// its own name.
bool HostNamesThisMachine(std::string_view host, std::string_view local_address);

// --- request handling ---
// What the endpoint needs from the host, asked when needed.
struct CommandEndpointHooks {
  std::function<std::string()> token;  // [HTTPServer] Token; "" = none
  // Window thread: the command file at `path` (in the home folder) replaces
  // the running script; `run_id` names the request that started it.
  std::function<void(const std::string& path, const std::string& run_id)> start_command_file;
  // Window thread: the same, once the running script (and the files queued
  // before this one) have ended.
  std::function<void(const std::string& path, const std::string& run_id)> queue_command_file;
  // The file whose script is running or waiting to run ("cmd.txt"); "" when
  // a new file would cut nothing short.
  std::function<std::string()> busy_with;
  std::function<WhenBusy()> when_busy;  // [HTTPServer] WhenBusy
  // True while the host takes its work from the queue: a command file
  // started over a job would take its place and end it as if it had run.
  std::function<bool()> runs_queued_jobs;
};

// A short identifier, new for each call, for a request that starts a file:
// its caller finds it again in the run record.
std::string NewRunId();

// The clock behind `now` (window thread); empty = the system clock.
using EndpointClock = std::function<std::chrono::system_clock::time_point()>;

class CommandEndpoint {
 public:
  // `home` (where -cmd files are looked for) is the owner's and outlives the endpoint.
  CommandEndpoint(CommandEndpointHooks hooks, const HomePaths& home);
  ~CommandEndpoint();  // stops serving first
  CommandEndpoint(const CommandEndpoint&) = delete;
  CommandEndpoint& operator=(const CommandEndpoint&) = delete;

  // Serves on `bindings`:`port` and logs "HTTPServer:Active" (port 0: also
  // the one chosen). Throws std::runtime_error when the address cannot be bound.
  void start(const std::string& bindings, int port);
  // Stops serving; running requests finish. Idempotent.
  void stop();
  bool serving() const { return server_ != nullptr; }
  int port() const;  // 0 when not serving

  // Window thread: one request seen at local time `now`. A request whose
  // Host does not name this machine is answered 403 with a JSON body, and
  // anything but /cmd 404 "Not Found"; neither uses up anything. For /cmd, applies the
  // admission limits (503 with a JSON body), and starts (or queues) an
  // acceptable -cmd file, counting the request and answering with a new run
  // identifier; a -cmd outside the home folder is answered 403, a missing
  // file 404, a file refused while a script runs 409, each with a JSON body
  // naming the reason and nothing started. Never throws.
  lw::HttpReplyData handle(const lw::HttpRequestData& request, std::chrono::system_clock::time_point now);

  // Connection threads: hands the request to the window thread and waits for
  // its outcome. When the window thread does not take it within the hand-over
  // time-out, or the host is closing, the request is dropped unseen and
  // answered 503 with a JSON body.
  lw::HttpReplyData hand_to_window(const lw::HttpRequestData& request);

  void set_clock_for_testing(EndpointClock clock) { clock_ = std::move(clock); }
  // How long a connection thread waits for the window thread (default 30 s).
  void set_handoff_timeout_for_testing(std::chrono::milliseconds timeout) { handoff_timeout_ms_ = timeout.count(); }
  std::chrono::system_clock::time_point started() const { return started_; }
  int requests() const { return requests_; }
  void set_requests_for_testing(int count) { requests_ = count; }

 private:
  std::chrono::system_clock::time_point now() const;
  bool admission_window_passed(std::chrono::system_clock::time_point now) const;
  lw::HttpReplyData serve_cmd(const lw::HttpRequestData& request);

  CommandEndpointHooks hooks_;
  const HomePaths& home_;
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  int requests_ = 0;      // window thread: requests that started a command file
  EndpointClock clock_;   // window thread
  std::atomic<long long> handoff_timeout_ms_{30000};  // read by connection threads
  // Work handed to the window thread holds this weakly: it may run after
  // the endpoint is gone.
  std::shared_ptr<CommandEndpoint*> self_ = std::make_shared<CommandEndpoint*>(this);
  std::unique_ptr<lw::CommandServer> server_;  // last: stopped before the rest goes
};
