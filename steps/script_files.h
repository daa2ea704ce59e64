#pragma once
// Loading a command file, or a queued job's steps, into the runner: the
// steps parsed (steps/cmd_file.h), the sites they navigate to trusted by the
// bridge. Window thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class StepRunner;

// Where a loaded script goes: the runner that walks it, the bridge's trust
// in the sites it navigates to, the home folder its file is named against,
// and [Browser] DefaultSleep.
struct ScriptTarget {
  StepRunner& runner;
  std::function<void(const std::vector<std::string>& urls)> trust_navigated;
  const std::string& home;
  int default_sleep = 0;
};

// Replaces the runner's script with the steps of the file, counted in the
// run outcome as a script of its own (`run_id`: the endpoint request that
// started it, "" for none). Errors are logged as "LoadCmdFile - Error " +
// message, never thrown.
void LoadCmdFile(const ScriptTarget& target, const std::string& path, const std::string& run_id = "");
// The same for steps given as text (a queued job's), named `name` in messages.
void LoadCmdText(const ScriptTarget& target, std::string_view text, const std::string& name,
                 const std::string& run_id = "");
