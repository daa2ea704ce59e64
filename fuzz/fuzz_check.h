#pragma once
// What every fuzz target shares: a property that fails aborts with a line
// saying which, so libFuzzer keeps the input as a crash; inputs are split
// into fields at NUL bytes; scratch files live in a private folder on tmpfs
// when there is one, since the writers under test flush to disk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

namespace fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into at most `count` fields; the last one keeps
// any further NULs. Missing fields are empty.
std::vector<std::string> Fields(std::string_view input, size_t count);

// A folder of this process's own, removed at exit; ends in '/'.
const std::string& ScratchDir();

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool IsStrictUtf8(std::string_view text);

}  // namespace fuzz
