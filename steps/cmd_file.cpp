/*
 * Turns a command file's text into the flat list of steps to run, and turns steps back into text
 * for messages. ParseCmdText splits the text into lines, drops blank lines and # comments, and
 * lets ClassifyLine choose a kind by URL prefix or first word; whatever matches neither becomes
 * script. It then stamps each step with its file and line, which warnings and the status line use
 * to say where it was written. Nothing here opens an included file: an include stays a step
 * holding a name.
 */
#include "steps/cmd_file.h"

#include <exception>

#include "base/json_text.h"
#include "base/log.h"
#include "base/text_file.h"
#include "base/utf_text.h"

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "waitfor [ms] expression": a leading whole number is the time-out only
// when an expression follows it, so "waitfor 1" still waits for a truthy 1.
Step WaitForStep(std::string_view argument) {
  const std::size_t sep = argument.find_first_of(" \t");
  if (sep != std::string_view::npos) {
    const std::string_view first = argument.substr(0, sep);
    const std::string_view rest = TrimControl(argument.substr(sep + 1));
    // "500 ready" gives a time-out of 500 and the expression "ready"; in "a > b" the first word is
    // no number, so the whole argument stays the expression.
    if (AllDigits(first) && !rest.empty()) return {StepWaitFor, std::string(rest), StrToIntDef(first, 0)};
  }
  return {StepWaitFor, std::string(argument), 0};
}

// "sleep" alone is a pause of none on purpose; "sleep 2s" is a typo that
// would otherwise go by unseen.
Step SleepStep(std::string_view argument, std::string& warning) {
  // Parsing twice with different fallbacks tells a written 0 from text that is no number: "0"
  // gives 0 both times, "2s" gives 0 and then 1.
  const int ms = StrToIntDef(argument, 0);
  if (!argument.empty() && ms != StrToIntDef(argument, 1))
    warning = "sleep: '" + std::string(argument) + "' is not a whole number of milliseconds; no pause";
  return {StepSleep, "", ms};
}

// A line that is not a comment, as one step; `warning` says what it passed over.
Step ClassifyLine(std::string_view line, std::string& warning) {
  // The lower-case copy serves matching only; steps keep the line's own case, which matters to
  // URLs and script.
  const std::string lower = AsciiLower(line);
  if (lower.starts_with("http://") || lower.starts_with("https://"))
    return {StepNavigate, std::string(line), 0};

  const std::size_t sep = line.find_first_of(" \t");
  const std::string_view keyword = line.substr(0, sep);
  const std::string_view argument =
      sep == std::string_view::npos ? std::string_view() : TrimControl(line.substr(sep + 1));
  const std::string lowerKeyword = AsciiLower(keyword);
  if (lowerKeyword == "sleep") return SleepStep(argument, warning);
  if (lowerKeyword == "include") {
    std::string_view name = argument;
    // Quotes go only as a matching pair, and the size test keeps a lone quote from counting as
    // both ends.
    if (name.size() > 1 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
      name = name.substr(1, name.size() - 2);
    return {StepInclude, std::string(name), 0};
  }
  if (lowerKeyword == "waitfor") return WaitForStep(argument);
  if (lowerKeyword == "dialog") return {StepDialog, std::string(argument), 0};
  // The keyword must be the whole first word, so "sleep(5)" ends up here and is kept entire as
  // script.
  return {StepCallJS, std::string(line), 0};
}

}  // namespace

std::vector<Step> ParseCmdText(std::string_view text, int defaultSleep, const std::string& file,
                               std::vector<CmdWarning>* warnings) {
  // Left in, the mark would stick to the first line and hide its # or keyword.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  std::vector<Step> steps;
  int number = 0;
  for (const std::string& raw : SplitLines(text)) {
    // Counted before any line is skipped, so numbers match the file as an editor shows it.
    ++number;
    const std::string_view line = TrimControl(raw);
    if (line.empty() || line.front() == '#') continue;
    std::string warning;
    Step step = ClassifyLine(line, warning);
    // Set before the warning below, whose place() reads both.
    step.file = file;
    step.line = number;
    if (warnings && !warning.empty()) warnings->push_back({step.place(), warning});
    // A written sleep gets no pause after it but doesn't replace the one before: with a default of
    // 100, a URL followed by "sleep 500" waits 100 and then 500.
    const bool addPause = step.kind != StepSleep && defaultSleep > 0;
    steps.push_back(std::move(step));
    if (addPause) steps.push_back({StepSleep, "", defaultSleep, file, number});
  }
  return steps;
}

// `home` should end in its separator, since none is stripped here: "/h/" and "/h/a.txt" give
// "a.txt".
std::string CmdFileDisplayName(const std::string& path, const std::string& home) {
  if (!home.empty() && path.size() > home.size() && path.starts_with(home)) return path.substr(home.size());
  return path;
}

const char* StepKindName(const Step& step) {
  switch (step.kind) {
    case StepNavigate: return "navigate";
    case StepSleep: return "sleep";
    case StepInclude: return "include";
    case StepWaitFor: return "waitfor";
    case StepDialog: return "dialog";
    default: return "script";
  }
}

std::string StepWrittenText(const Step& step) {
  switch (step.kind) {
    case StepSleep: return std::to_string(step.ms);
    // A time-out of 0 means none was set, so it's left out.
    case StepWaitFor: return (step.ms > 0 ? std::to_string(step.ms) + " " : std::string()) + step.text;
    default: return step.text;
  }
}

std::string StepStatusText(const Step& step, int index, int count) {
  std::string status = "step " + std::to_string(index + 1) + "/" + std::to_string(count) + " ";
  if (!step.file.empty()) status += step.place() + " ";
  return status + StepKindName(step) + " " + StepWrittenText(step);
}
