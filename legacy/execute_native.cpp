#include "legacy/execute_native.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/log_redaction.h"
#include "base/relative_path.h"
#include "base/text_file.h"
#include "base/tokens.h"
#include "base/utf_text.h"
#include "base/run_outcome.h"
#include "legacy/input_synthesis.h"
#include "legacy/legacy_text.h"
#include "legacy/sql_script.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/x11_input.h"

namespace {

// A request must hold one of these (case-sensitive) before anything runs.
constexpr const char* kGateTexts[] = {
    "tok_value", "cmd=", "SetToken=", "execSQLFile=", "ExecTimerScriptFile1=", "LoadFromFile1=",
    "CDP_InsertText=", "CDP_MouseClick=", "CDP_KeyEvent=", "execScript005=", "execScript007=",
    "execScript008=", "execScript009=", "execScript010=", "execScript011=", "execScript012=",
    "execScript006=", "Browser2Close=", "Clipboard1SetText=", "SaveLog1=", "execScript="};

// The pairs of one request, in request order; names match without regard
// to case and the first match wins.
class RequestList {
 public:
  explicit RequestList(const std::string& request)
      : lines_(SplitLines(ReplaceAll(request, "&", "\r\n"))) {}

  static std::string NameOf(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
  }

  std::string Value(std::string_view name) const {
    for (const auto& line : lines_) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), name))
        return line.substr(eq + 1);
    }
    return "";
  }

  const std::vector<std::string>& Lines() const { return lines_; }

  std::string Text() const {
    std::string out;
    for (const auto& line : lines_) out += line + "\r\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// Integer fields are plain decimal; anything else fails the request.
int ParseDecimal(const std::string& text) {
  size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) throw std::runtime_error("'" + text + "' is not a valid integer value");
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || v > std::numeric_limits<int>::max())
      throw std::runtime_error("'" + text + "' is not a valid integer value");
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw std::runtime_error("'" + text + "' is not a valid integer value");
  return static_cast<int>(v);
}

int IntField(const std::string& value, int index) {
  try {
    return ParseDecimal(FieldAt(value, "|", index));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("field " + std::to_string(index) + ": " + e.what());
  }
}

// A script failure was logged and reported with its file and line already.
void RunSqlScript(const LegacyHost& host, const std::string& script, const std::string& source) {
  SqlOutcome outcome = ExecuteSQL(host, script, source);
  if (!outcome.ok) throw lw::ReportedFailure(outcome.error);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Presses `keys` in order, holds them `hold_ms`, releases them in reverse.
// Whatever went down is released even when a later key fails.
void TapKeys(std::initializer_list<lw::InputKey> keys, int hold_ms) {
  std::vector<lw::InputKey> down;
  bool ok = true;
  for (lw::InputKey k : keys) {
    if (!lw::SendKey(k, true)) { ok = false; break; }
    down.push_back(k);
  }
  if (ok) Pause(hold_ms);
  for (auto it = down.rbegin(); it != down.rend(); ++it) ok = lw::SendKey(*it, false) && ok;
  if (!ok) throw std::runtime_error("key synthesis failed");
}

void PumpOnce() { lw::EventLoop::instance().process_pending(); }

// Names come from page script: each stays inside the folder it is read from.
std::string NameInside(const std::string& folder, const char* folderName, const std::string& name) {
  const std::optional<std::string> path = PathInside(folder, name);
  if (!path) throw std::runtime_error(std::string("refused, outside the ") + folderName + " folder: " + name);
  return *path;
}

void LoadFormatFile(const HomePaths& home, const std::string& name) {
  const std::string path = NameInside(home.format, "format", name);
  if (!std::filesystem::is_regular_file(path)) return;
  // Read and dropped: the file only has to be readable.
  std::ifstream in(path, std::ios::binary);
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {}
  if (in.bad()) throw std::runtime_error("cannot read " + path);
}

struct SqlScriptFile {
  std::string place;  // as a person finds it: relative to the home folder
  std::string text;   // its lines, each followed by CR LF
};

// A byte-order mark picks the encoding. A file found in neither folder
// fails the command: the page asked for work that cannot be done.
SqlScriptFile ReadSqlScript(const HomePaths& home, const std::string& name) {
  SqlScriptFile file{"include/" + name, ""};
  std::string path = NameInside(home.include, "include", name);
  if (!std::filesystem::is_regular_file(path)) {
    const std::optional<std::string> inHome = PathInside(home.root, name);
    if (!inHome || !std::filesystem::is_regular_file(*inHome))
      throw std::runtime_error("SQL script not found: " + file.place);
    path = *inHome;
    file.place = name;
  }
  for (const auto& line : SplitLines(ValidUtf8(DecodeText(ReadFileBytes(path)).text))) file.text += line + "\r\n";
  return file;
}

enum class Prep { None, Br, ClipboardBr };
// Value: "ExecuteNative - name=value"; NameOnly: without the value;
// TypedText: the value as typed text is logged; Own: the command writes its
// own line.
enum class LogLine { Value, NameOnly, TypedText, Own };

struct Command {
  const char* name;
  Prep prep;
  std::function<void(const std::string& value, const RequestList& list, const LegacyHost& host)> run;
  LogLine log = LogLine::Value;
};

std::string LogFormOf(const Command& cmd, const std::string& value) {
  if (cmd.log == LogLine::NameOnly) return "";
  // Typed text may span lines, which the log's own hiding takes one by one.
  return cmd.log == LogLine::TypedText ? lw::TypedTextForLog(value) : value;
}

void LogCommand(const char* name, const std::string& value) {
  WriteLog(std::string("ExecuteNative - ") + name + "=" + value);
}

void SetTokensFromRequest(const LegacyHost& host, const RequestList& list) {
  WriteLog("ExecuteNative - SetToken=" + list.Text());
  for (const auto& line : list.Lines()) {
    PumpOnce();
    std::string name = RequestList::NameOf(line);
    SetToken(host.tokens(), name, list.Value(name));
  }
}

// In table order: the first command present in a request is the one that runs.
const std::vector<Command>& CommandTable() {
  static const std::vector<Command> table = {
      {"LoadFromFile1", Prep::None, [](auto& v, auto&, auto& host) { LoadFormatFile(host.home, v); }},
      {"SaveLog1", Prep::None, [](auto& v, auto&, auto&) { WriteLog(v); }},
      {"execScript007", Prep::Br, [](auto&, auto&, auto&) { PumpOnce(); }},
      {"execScript008", Prep::Br, [](auto& v, auto&, auto&) { IntField(v, 0); IntField(v, 1); }},
      {"execScript009", Prep::Br, [](auto&, auto&, auto&) { TapKeys({lw::InputKey::Shift, lw::InputKey::U}, 20); }},
      {"execScript011", Prep::Br, [](auto&, auto&, auto&) { TapKeys({lw::InputKey::KeypadDecimal}, 100); }},
      {"execScript012", Prep::Br, [](auto&, auto&, auto&) { TapKeys({lw::InputKey::Backspace}, 100); }},
      {"execScript010", Prep::Br,
       [](auto&, auto&, auto&) {
         WriteLog("ExecuteNative - execScript010: the host runs on a console and has no window to bring forward");
       }},
      {"execScript006", Prep::Br, [](auto&, auto&, auto&) { PumpOnce(); }},
      {"execScript005", Prep::Br, [](auto& v, auto&, auto&) { IntField(v, 0); IntField(v, 1); }},
      {"CDP_InsertText", Prep::Br,
       [](auto& v, auto&, auto& host) {
         std::string text = ExpandTemplateWith(host.tokens(), ReplaceAll(v, "***", "#"));
         // The template step ends the text with a line break of its own;
         // typed, it would submit a form the page did not mean to submit.
         if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
         CDP_InsertText(host.cdp, text);
       },
       LogLine::TypedText},
      {"CDP_MouseClick", Prep::Br, [](auto& v, auto&, auto& host) { CDP_MouseClick(host.cdp, IntField(v, 0), IntField(v, 1)); }},
      {"CDP_KeyEvent", Prep::Br,
       [](auto& v, auto&, auto& host) {
         const int keyCode = IntField(v, 3);  // in field order, so a failure names the first bad field
         const int modifiers = IntField(v, 4);
         CDP_KeyEvent(host.cdp, FieldAt(v, "|", 0), FieldAt(v, "|", 1), FieldAt(v, "|", 2), keyCode, modifiers);
       }},
      {"Browser2Close", Prep::None, nullptr, LogLine::NameOnly},
      {"Clipboard1SetText", Prep::ClipboardBr,
       [](auto& v, auto&, auto&) {
         if (!lw::SetClipboardText(v)) throw std::runtime_error("clipboard not available");
       }},
      {"execScript", Prep::None, [](auto& v, auto&, auto& host) { host.run_include(v); }},
      {"ExecTimerScriptFile1", Prep::None,
       [](auto& v, auto&, auto&) {
         WriteLog("ExecuteNative - ExecTimerScriptFile1=" + v + " " + FieldAt(v, "|", 0) + "|" +
                  FieldAt(v, "|", 1) + "|" + FieldAt(v, "|", 2));
       }},
      {"SetToken", Prep::None, [](auto&, auto& list, auto& host) { SetTokensFromRequest(host, list); }, LogLine::Own},
      {"execSQLFile", Prep::None,
       [](auto& v, auto&, auto& host) {
         SqlScriptFile file = ReadSqlScript(host.home, v);
         // Without a database a script does nothing, which a page must not
         // take for its work done.
         if (!host.database && host.database_settings().host_name.empty())
           throw std::runtime_error("no database configured ([database] HostName)");
         RunSqlScript(host, file.text, file.place);
       }},
  };
  return table;
}

std::string Prepare(Prep prep, const std::string& value) {
  switch (prep) {
    case Prep::Br: return ReplaceAll(value, "<br>", "\r\n");
    case Prep::ClipboardBr: return ReplaceAll(value, "[br]", "\r\n");
    case Prep::None: break;
  }
  return value;
}

bool PassesGate(const std::string& request) {
  for (const char* text : kGateTexts)
    if (request.find(text) != std::string::npos) return true;
  return false;
}

// A request that failed; the message names the command and the reason.
struct CommandFailure {
  std::string message;
  bool reported = false;  // already on standard error with a better place
};

CommandFailure FailureOf(const std::string& command, const std::exception& e) {
  return {command + ": " + e.what(), dynamic_cast<const lw::ReportedFailure*>(&e) != nullptr};
}

// True when a command of the table ran.
bool RunFirstCommand(const LegacyHost& host, const RequestList& list) {
  for (const Command& cmd : CommandTable()) {
    std::string raw = list.Value(cmd.name);
    bool present = std::string_view(cmd.name) == "SetToken" ? raw == "1" : !raw.empty();
    if (!present) continue;
    std::string value = Prepare(cmd.prep, raw);
    if (cmd.log != LogLine::Own) LogCommand(cmd.name, LogFormOf(cmd, value));
    try {
      if (cmd.run) cmd.run(value, list, host);
    } catch (const std::exception& e) {
      throw FailureOf(cmd.name, e);
    }
    return true;
  }
  return false;
}

// The name of a request's first pair, as the page wrote it (cut short: it
// goes to standard error).
std::string FirstName(const std::string& request) {
  constexpr size_t kMax = 100;
  const std::string name = request.substr(0, request.find_first_of("&=\r\n"));
  return name.size() > kMax ? name.substr(0, kMax) + "..." : name;
}

[[noreturn]] void Fail(const CommandFailure& failure) {
  // The message may quote page text of any size, and a NUL in it would cut
  // short the reason the page gets back.
  const std::string message = LogExcerpt(ReplaceAll(failure.message, std::string_view("\0", 1), "\xEF\xBF\xBD"));
  lw::Console::instance().memo_set_text("err\r\n\r\n");
  WriteLog("ExecuteNative - Error " + message);
  if (!failure.reported) lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "ExecuteNative", message);
  throw LegacyCommandError(message);
}

}  // namespace

std::string FieldAt(const std::string& text, const std::string& separator, int index) {
  std::string marked = ReplaceAll(ReplaceAll(text, "\r\n", "<br_rn />"), "\n", "<br_n />");
  std::vector<std::string> fields = SplitLines(ReplaceAll(marked, separator, "\n") + "\n");
  if (index < 0 || static_cast<size_t>(index) >= fields.size()) return "";
  return ReplaceAll(ReplaceAll(fields[index], "<br_rn />", "\r\n"), "<br_n />", "\n");
}

void HideValuesOfUnknownCommands(const std::string& request) {
  if (request.find('=') == std::string::npos) return;
  const RequestList list(request);
  for (const std::string& line : list.Lines()) {
    const std::string name = RequestList::NameOf(line);
    if (name.empty() || AsciiLower(name).find("tok_") != std::string::npos || EqualsNoCase(name, "cmd")) continue;
    const auto& table = CommandTable();
    if (std::none_of(table.begin(), table.end(), [&](const Command& c) { return EqualsNoCase(name, c.name); }))
      lw::HideValuesNamed(name);
  }
}

void ExecuteNative(const LegacyHost& host, const std::string& request) {
  HideValuesOfUnknownCommands(request);
  WriteLog("ExecuteNative - START");
  // The host's 8-bit form of a text is UTF-8, so the request stays as it is.
  WriteLog(LogExcerpt(request));
  if (!PassesGate(request))
    Fail({request.empty() ? "empty request: no command" : FirstName(request) + ": unknown command"});
  CommandFailure failure;
  try {
    RequestList list(request);
    if (RunFirstCommand(host, list)) return;
    // cmd=execSQL carries no statement: the fixed placeholder script is
    // rejected by the server and the rejection shows in the log.
    if (list.Value("cmd") == "execSQL") {
      try {
        RunSqlScript(host, "StrSQL", "");
      } catch (const std::exception& e) {
        throw FailureOf("cmd=execSQL", e);
      }
    }
    std::string stamp = LogTimeStamp();
    lw::Console::instance().memo_set_text(stamp + "\r\n" + LogExcerpt(request));
    WriteLog(stamp + " " + LogExcerpt(request));
    return;
  } catch (const CommandFailure& f) {
    failure = f;
  } catch (const std::exception& e) {
    failure = {std::string("ExecuteNative: ") + e.what()};
  } catch (...) {
    // Without a text of its own it still fails the request the usual way:
    // the page and the run must hear of it, whatever was thrown.
    failure = {"ExecuteNative: unknown failure"};
  }
  Fail(failure);
}
