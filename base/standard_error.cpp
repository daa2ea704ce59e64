#include "base/standard_error.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace lw {
namespace {

std::atomic<BeforeStandardError> g_before{nullptr};

void WriteWhole(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void SetBeforeStandardError(BeforeStandardError before) { g_before = before; }

void WriteStandardErrorLine(std::string_view line) {
  try {
    if (const BeforeStandardError before = g_before.load()) before();
    std::string text(line);
    text += '\n';
    WriteWhole(text);
  } catch (...) {
    // Standard error is the last place left to tell anyone; when even
    // building the line fails there is nothing better to do.
  }
}

}  // namespace lw
