#pragma once
// The command file: one step per line (a URL, a pause, an include, a line of
// script), read into the ordered list the step runner walks.
#include <string>
#include <string_view>
#include <vector>

enum StepKind : int { StepNavigate = 0, StepSleep = 1, StepInclude = 2, StepCallJS = 5, StepWaitFor = 6, StepDialog = 7 };

struct Step {
  int kind = StepCallJS;
  std::string text;  // URL, include name, script line, waitfor expression or dialog answer
  int ms = 0;        // pause length; for waitfor its own time-out (0 = the configured one)
  // Where the step was written, for messages: "cmd.txt" and its 1-based
  // line (a pause added after a step has that step's line).
  std::string file = {};
  int line = 0;

  // Two steps are the same when they do the same thing, wherever written.
  bool operator==(const Step& o) const { return kind == o.kind && text == o.text && ms == o.ms; }
  // "cmd.txt:2"; "" for a step that was not read from a file.
  std::string place() const { return file.empty() ? "" : file + ":" + std::to_string(line); }
};

// A line read as something it likely did not mean, and what was made of it.
struct CmdWarning {
  std::string place;  // "cmd.txt:3"
  std::string message;
};

// Pure: the steps of a command file's text (UTF-8, BOM skipped), each
// carrying `file` and its line number. Mistakes the steps pass over
// (a pause that is no number) are added to `warnings` when given.
std::vector<Step> ParseCmdText(std::string_view text, int defaultSleep, const std::string& file = "",
                               std::vector<CmdWarning>* warnings = nullptr);

// How a command file is named in messages: its path below the home folder,
// or the whole path when it lies elsewhere.
std::string CmdFileDisplayName(const std::string& path, const std::string& home);

// "navigate", "sleep", "include", "script", "waitfor" or "dialog".
const char* StepKindName(const Step& step);
// What the step does as its file wrote it, without its kind: tags stay
// unexpanded, so no token value (which may be a secret) shows.
std::string StepWrittenText(const Step& step);
// The terminal's status line for the step at `index` of `count`, as in
// "step 3/12 cmd.txt:3 navigate https://a/". Uses the text as written, so
// token values (which may be secrets) never reach the terminal.
std::string StepStatusText(const Step& step, int index, int count);
