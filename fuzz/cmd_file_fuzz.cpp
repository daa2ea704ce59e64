// Command files: every step keeps the line it came from, a step written
// back as a line reads as the same step, and the configured pause follows
// exactly the steps that are not pauses.
#include <string>
#include <vector>

#include "base/utf_text.h"
#include "fuzz/fuzz_check.h"
#include "steps/cmd_file.h"

namespace {

// One line that a person would write for `step`.
std::string LineOf(const Step& step) {
  switch (step.kind) {
    case StepSleep: return "sleep " + std::to_string(step.ms);
    case StepInclude: return "include \"" + step.text + "\"";
    // The time-out is always written: a text that starts with a number
    // would otherwise be read as one.
    case StepWaitFor: return step.text.empty() ? "waitfor" : "waitfor " + std::to_string(step.ms) + " " + step.text;
    case StepDialog: return "dialog " + step.text;
    default: return step.text;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::Bytes(data, size));
  const std::vector<Step> steps = ParseCmdText(text, 0, "cmd.txt");
  const int lines = static_cast<int>(SplitLines(text).size());

  int lastLine = 0;
  // Leading comment: a first step that itself begins with a BOM stays a step.
  std::string rewritten = "# written back\n";
  for (const Step& step : steps) {
    FUZZ_CHECK(step.kind == StepNavigate || step.kind == StepSleep || step.kind == StepInclude ||
               step.kind == StepCallJS || step.kind == StepWaitFor || step.kind == StepDialog);
    FUZZ_CHECK(step.line > lastLine && step.line <= lines);
    FUZZ_CHECK(step.file == "cmd.txt");
    FUZZ_CHECK(step.text.find_first_of("\r\n") == std::string::npos);
    if (step.kind == StepCallJS || step.kind == StepNavigate) {
      FUZZ_CHECK(!step.text.empty() && TrimControl(step.text) == step.text && step.text.front() != '#');
    }
    lastLine = step.line;
    rewritten += LineOf(step) + "\n";
  }
  FUZZ_CHECK(ParseCmdText(rewritten, 0) == steps);

  const int pause = 1 + (size ? data[0] : 0);
  const std::vector<Step> paced = ParseCmdText(text, pause, "cmd.txt");
  size_t at = 0;
  for (const Step& step : steps) {
    FUZZ_CHECK(at < paced.size() && paced[at] == step && paced[at].line == step.line);
    ++at;
    if (step.kind == StepSleep) continue;
    FUZZ_CHECK(at < paced.size() && paced[at].kind == StepSleep && paced[at].ms == pause &&
               paced[at].line == step.line);
    ++at;
  }
  FUZZ_CHECK(at == paced.size());
  return 0;
}
