// The systemd unit we ship: which ends of a run it starts again. A restart
// runs the whole flow once more, so only an end where nothing of the flow
// ran may be restarted by default.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The [Service] settings of the unit, each key's words.
std::map<std::string, std::vector<std::string>> ServiceSettings(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::vector<std::string>> settings;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    const auto eq = line.find('=');
    if (section != "[Service]" || eq == std::string::npos) continue;
    std::istringstream words(line.substr(eq + 1));
    auto& values = settings[line.substr(0, eq)];
    for (std::string word; words >> word;) values.push_back(word);
  }
  return settings;
}

// systemd's rule for an exit status: a listed prevention wins, then a
// forced restart, then Restart= for a status that is no success.
bool Restarted(const std::map<std::string, std::vector<std::string>>& unit, const std::string& status) {
  const auto listed = [&](const char* key) {
    const auto it = unit.find(key);
    return it != unit.end() && std::count(it->second.begin(), it->second.end(), status) > 0;
  };
  if (listed("RestartPreventExitStatus")) return false;
  if (listed("RestartForceExitStatus")) return true;
  const auto restart = unit.find("Restart");
  const std::string mode = restart == unit.end() || restart->second.empty() ? "no" : restart->second[0];
  const bool success = status == "0" || listed("SuccessExitStatus");
  return mode == "always" || (mode == "on-failure" && !success);
}

TEST(ServiceUnit, RestartsOnlyARunWhoseBrowserNeverStarted) {
  const auto unit = ServiceSettings(std::string(LW_SOURCE_DIR) + "/deploy/lanternworks@.service");
  ASSERT_FALSE(unit.empty());
  const std::pair<const char*, bool> cases[] = {
      {"0", false},     // the flow ran to its end
      {"2", false},     // bad configuration: would only fail again
      {"3", false},     // a failure on the way: the rest of the flow ran
      {"4", false},     // stopped on a step: the steps before it ran
      {"5", true},      // no browser: no step ran
      {"6", false},     // browser lost: steps ran
      {"7", false},     // home or port in use: would only fail again
      {"143", false},   // stopped by systemd or an operator
      {"SIGKILL", false},  // killed outright in the middle of the flow
  };
  for (const auto& [status, restarted] : cases) EXPECT_EQ(Restarted(unit, status), restarted) << "exit status " << status;
}

}  // namespace
