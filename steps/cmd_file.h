#pragma once
// The command file: one step per line (a URL, a pause, an include, a line of
// script), read into the ordered list the step runner walks.
#include <string>
#include <string_view>
#include <vector>

enum StepKind : int { StepNavigate = 0, StepSleep = 1, StepInclude = 2, StepCallJS = 5 };

struct Step {
  int kind = StepCallJS;
  std::string text;
  int ms = 0;
  bool operator==(const Step&) const = default;
};

// Pure: the steps of a command file's text (UTF-8, BOM skipped).
std::vector<Step> ParseCmdText(std::string_view text, int defaultSleep);

// Replaces Form1->Steps with the steps of the file and resets StepIndex to
// -1. Errors are logged as "LoadCmdFile - Error " + message, never thrown.
void LoadCmdFile(const std::string& path);
