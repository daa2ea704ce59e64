#include "legacy/execute_native.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "legacy/input_synthesis.h"
#include "legacy/legacy_text.h"
#include "legacy/sql_script.h"
#include "legacy/tokens.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "platform/x11_input.h"
#include "steps/step_runner.h"

namespace {

// A request must hold one of these (case-sensitive) before anything runs.
constexpr const char* kGateTexts[] = {
    "tok_value", "cmd=", "SetToken=", "execSQLFile=", "ExecTimerScriptFile1=", "LoadFromFile1=",
    "CDP_InsertText=", "CDP_MouseClick=", "CDP_KeyEvent=", "execScript005=", "execScript007=",
    "execScript008=", "execScript009=", "execScript010=", "execScript011=", "execScript012=",
    "execScript006=", "Browser2Close=", "Clipboard1SetText=", "SaveLog1=", "execScript="};

// Lines at CR LF, lone CR and lone LF; a final break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The pairs of one request, in request order; names match without regard
// to case and the first match wins.
class RequestList {
 public:
  explicit RequestList(const std::string& request)
      : m_lines(SplitLines(ReplaceAll(request, "&", "\r\n"))) {}

  static std::string NameOf(const std::string& line) {
    size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
  }

  std::string Value(std::string_view name) const {
    for (const auto& line : m_lines) {
      size_t eq = line.find('=');
      if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), name))
        return line.substr(eq + 1);
    }
    return "";
  }

  const std::vector<std::string>& Lines() const { return m_lines; }

  std::string Text() const {
    std::string out;
    for (const auto& line : m_lines) out += line + "\r\n";
    return out;
  }

 private:
  std::vector<std::string> m_lines;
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

int IntField(const std::string& value, int index) { return ParseDecimal(FieldAt(value, "|", index)); }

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

void LoadFormatFile(const std::string& name) {
  std::string path = g_FormatDir + name;
  if (!std::filesystem::is_regular_file(path)) return;
  // Read and dropped: the file only has to be readable.
  std::ifstream in(path, std::ios::binary);
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {}
  if (in.bad()) throw std::runtime_error("cannot read " + path);
}

// The script file's lines, each followed by CR LF; a byte-order mark picks
// the encoding. The token list's reader implements exactly these rules.
std::string ReadSqlScript(const std::string& name) {
  std::string path = g_IncludeDir + name;
  if (!std::filesystem::is_regular_file(path)) path = g_ExeDir + name;
  if (!std::filesystem::is_regular_file(path)) return "";
  TTokenList lines;
  lines.LoadFromFile(path);
  std::string script;
  for (const auto& line : lines.Lines()) script += line + "\r\n";
  return script;
}

enum class Prep { None, Br, ClipboardBr };
// Value: "ExecuteNative - name=value"; NameOnly: without the value; Own: the
// command writes its own line.
enum class LogLine { Value, NameOnly, Own };

struct Command {
  const char* name;
  Prep prep;
  std::function<void(const std::string& value, const RequestList& list)> run;
  LogLine log = LogLine::Value;
};

void LogCommand(const char* name, const std::string& value) {
  WriteLog(std::string("ExecuteNative - ") + name + "=" + value);
}

void SetTokensFromRequest(const RequestList& list) {
  WriteLog("ExecuteNative - SetToken=" + list.Text());
  for (const auto& line : list.Lines()) {
    PumpOnce();
    std::string name = RequestList::NameOf(line);
    SetToken(name, list.Value(name));
  }
}

// In table order: the first command present in a request is the one that runs.
const std::vector<Command>& CommandTable() {
  static const std::vector<Command> table = {
      {"LoadFromFile1", Prep::None, [](auto& v, auto&) { LoadFormatFile(v); }},
      {"SaveLog1", Prep::None, [](auto& v, auto&) { WriteLog(v); }},
      {"execScript007", Prep::Br, [](auto&, auto&) { PumpOnce(); }},
      {"execScript008", Prep::Br, [](auto& v, auto&) { IntField(v, 0); IntField(v, 1); }},
      {"execScript009", Prep::Br, [](auto&, auto&) { TapKeys({lw::InputKey::Shift, lw::InputKey::U}, 20); }},
      {"execScript011", Prep::Br, [](auto&, auto&) { TapKeys({lw::InputKey::KeypadDecimal}, 100); }},
      {"execScript012", Prep::Br, [](auto&, auto&) { TapKeys({lw::InputKey::Backspace}, 100); }},
      {"execScript010", Prep::Br,
       [](auto&, auto&) {
         WriteLog("ExecuteNative - execScript010: the host runs on a console and has no window to bring forward");
       }},
      {"execScript006", Prep::Br, [](auto&, auto&) { PumpOnce(); }},
      {"execScript005", Prep::Br, [](auto& v, auto&) { IntField(v, 0); IntField(v, 1); }},
      {"CDP_InsertText", Prep::Br,
       [](auto& v, auto&) {
         std::string text = ExpandTemplate(ReplaceAll(v, "***", "#"));
         // The template step ends the text with a line break of its own;
         // typed, it would submit a form the page did not mean to submit.
         if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
         CDP_InsertText(text);
       }},
      {"CDP_MouseClick", Prep::Br, [](auto& v, auto&) { CDP_MouseClick(IntField(v, 0), IntField(v, 1)); }},
      {"CDP_KeyEvent", Prep::Br,
       [](auto& v, auto&) {
         CDP_KeyEvent(FieldAt(v, "|", 0), FieldAt(v, "|", 1), FieldAt(v, "|", 2), IntField(v, 3), IntField(v, 4));
       }},
      {"Browser2Close", Prep::None, nullptr, LogLine::NameOnly},
      {"Clipboard1SetText", Prep::ClipboardBr,
       [](auto& v, auto&) {
         if (!lw::SetClipboardText(v)) throw std::runtime_error("clipboard not available");
       }},
      {"execScript", Prep::None, [](auto& v, auto&) { IncludeJS(v); }},
      {"ExecTimerScriptFile1", Prep::None,
       [](auto& v, auto&) {
         WriteLog("ExecuteNative - ExecTimerScriptFile1=" + v + " " + FieldAt(v, "|", 0) + "|" +
                  FieldAt(v, "|", 1) + "|" + FieldAt(v, "|", 2));
       }},
      {"SetToken", Prep::None, [](auto&, auto& list) { SetTokensFromRequest(list); }, LogLine::Own},
      {"execSQLFile", Prep::None, [](auto& v, auto&) { ExecuteSQL(ReadSqlScript(v)); }},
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

// True when a command of the table ran.
bool RunFirstCommand(const RequestList& list) {
  for (const Command& cmd : CommandTable()) {
    std::string raw = list.Value(cmd.name);
    bool present = std::string_view(cmd.name) == "SetToken" ? raw == "1" : !raw.empty();
    if (!present) continue;
    std::string value = Prepare(cmd.prep, raw);
    if (cmd.log != LogLine::Own) LogCommand(cmd.name, cmd.log == LogLine::Value ? value : "");
    if (cmd.run) cmd.run(value, list);
    return true;
  }
  return false;
}

}  // namespace

std::string FieldAt(const std::string& text, const std::string& separator, int index) {
  std::string marked = ReplaceAll(ReplaceAll(text, "\r\n", "<br_rn />"), "\n", "<br_n />");
  std::vector<std::string> fields = SplitLines(ReplaceAll(marked, separator, "\n") + "\n");
  if (index < 0 || static_cast<size_t>(index) >= fields.size()) return "";
  return ReplaceAll(ReplaceAll(fields[index], "<br_rn />", "\r\n"), "<br_n />", "\n");
}

void ExecuteNative(const std::string& request) {
  WriteLog("ExecuteNative - START");
  // The host's 8-bit form of a text is UTF-8, so the request stays as it is.
  WriteLog(request);
  if (!PassesGate(request)) return;
  try {
    RequestList list(request);
    if (RunFirstCommand(list)) return;
    // cmd=execSQL carries no statement: the fixed placeholder script is
    // rejected by the server and the rejection shows in the log.
    if (list.Value("cmd") == "execSQL") ExecuteSQL("StrSQL");
    std::string stamp = LogTimeStamp();
    lw::Console::instance().memo_set_text(stamp + "\r\n" + request);
    WriteLog(stamp + " " + request);
  } catch (...) {
    lw::Console::instance().memo_set_text("err\r\n\r\n");
  }
}
