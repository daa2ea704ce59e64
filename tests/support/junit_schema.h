#pragma once
// xmllint's verdict on a JUnit file against the schema under tests/schema.
#include <cstdio>
#include <string>

namespace lwtest {

// "" when the file at `path` is valid, else what xmllint said.
inline std::string JUnitSchemaProblems(const std::string& path) {
  const std::string command = "xmllint --noout --schema " LW_SOURCE_DIR "/tests/schema/junit.xsd '" + path + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) == 0) return "";
  }
  return out.empty() ? "xmllint did not run" : out;
}

}  // namespace lwtest
