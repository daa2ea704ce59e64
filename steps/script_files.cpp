#include "steps/script_files.h"

#include <exception>
#include <vector>

#include "base/log.h"
#include "base/run_outcome.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "bridge/bridge.h"
#include "legacy/tokens.h"
#include "steps/cmd_file.h"
#include "steps/step_runner.h"

namespace {

// An address built from tokens names its site only once its tags are
// expanded, when its step runs (the runner trusts it then): its text as
// written ("http://127.0.0.1:<#port>/") is no site of the user's.
bool BuiltFromTokens(const std::string& text) { return TrimControl(ExpandTemplateWith(nullptr, text)) != text; }

// The sites a command file of the user's own navigates to are the user's
// choice, so their documents may use the bridge.
void TrustNavigatedOrigins(Bridge& bridge, const std::vector<Step>& steps) {
  std::vector<std::string> urls;
  for (const Step& step : steps)
    if (step.kind == StepNavigate && !BuiltFromTokens(step.text)) urls.push_back(step.text);
  bridge.trust_navigated(urls);
}

}  // namespace

void LoadCmdFile(const ScriptTarget& target, const std::string& path, const std::string& run_id) {
  target.runner.clear_steps();
  try {
    LoadCmdText(target, ReadFileBytes(path), CmdFileDisplayName(path, target.home), run_id);
  } catch (const std::exception& e) {
    WriteLog(std::string("LoadCmdFile - Error ") + e.what());
  }
}

void LoadCmdText(const ScriptTarget& target, std::string_view text, const std::string& name,
                 const std::string& run_id) {
  lw::BeginScript(name, run_id);
  // Invalid UTF-8 becomes U+FFFD here, as a decoding read would give it;
  // raw bytes would later break the browser's text frames.
  std::vector<CmdWarning> warnings;
  target.runner.load(ParseCmdText(ValidUtf8(text), target.default_sleep, name, &warnings));
  for (const CmdWarning& w : warnings) lw::ReportWarning(w.place, w.message);
  TrustNavigatedOrigins(target.bridge, target.runner.steps());
}
