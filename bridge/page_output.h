#pragma once
// Page captures (PDF/PNG) and the output-path rules they share with
// downloads. Window thread only.
#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/home_paths.h"
#include "base/json_text.h"

struct PathParts {
  std::string folder;  // up to and including the last '/'; "" when none
  std::string name;    // the rest
};
PathParts SplitPath(const std::string& path);

// Throws std::invalid_argument for a path holding a NUL character, which no
// file name may hold.
void CheckPathCharacters(const std::string& path);

// A path page script may not write to: outside out/ by ".." or a symbolic
// link, or absolute where that is not allowed. The page is told why.
struct OutputPathRefused : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A relative path (a bare name, nothing, or a name below folders) goes
// below home.out, its folders created on demand; `defaultName`
// stands in for an empty name. It must stay inside out/ once ".." parts
// and symbolic links are resolved. An absolute path is used as it is.
// Throws OutputPathRefused, std::invalid_argument (bad characters) or
// std::filesystem::filesystem_error (folder cannot be made).
std::string ResolveOutputPath(const HomePaths& home, const std::string& path, const std::string& defaultName);

// The path with its extension (from the last dot of the name, dot included)
// changed to `ext` unless it already is `ext` in any letter case; a name
// without one gets `ext` appended.
std::string ForceExtension(const std::string& path, const std::string& ext);

// Told once how a capture ended: ok, or not ok with the reason in English.
using CaptureDone = std::function<void(bool ok, const std::string& reason)>;

class CdpClient;

// The captures sent and not yet answered, one slot per request id, so
// captures in a row each get their file. The reply to a capture is taken
// here before anything else sees it (an interceptor of the CDP client); its
// data is written straight to the file. Window thread only.
class CaptureSlots {
 public:
  // `client` is the one the captures go through; it outlives them.
  explicit CaptureSlots(CdpClient& client) : client_(client) {}
  CaptureSlots(const CaptureSlots&) = delete;
  CaptureSlots& operator=(const CaptureSlots&) = delete;

  // Start a capture of the current page; the file is written when the
  // answer arrives. `done` is called when the file is written or the capture
  // has failed (possibly before these return); failures are also logged and
  // reported as run failures, never thrown.
  void save_pdf(const HomePaths& home, const std::string& path, CaptureDone done = {});
  // `fullPage`: the whole document rather than the viewport (its size is
  // asked of the page first).
  void save_png(const HomePaths& home, const std::string& path, CaptureDone done = {}, bool fullPage = false);

  // Completes the capture whose request id matches, whether Chromium sent
  // the data or an error. True when the message needs no further handling.
  bool take_reply(const Json& msg);
  // The same for a reply still unparsed: a capture's data in Chromium's own
  // layout is written straight from the text, never parsed into a copy.
  // False for anything else, which then takes the parsed path.
  bool take_reply_text(const std::string& text);
  // Captures sent and not yet answered.
  std::size_t pending() const { return slots_.size(); }
  // The browser that was to answer them is gone: every pending capture fails
  // now (logged, reported, its `done` told) instead of waiting for good.
  void abandon(const std::string& why);

  struct Kind;
  struct Slot {
    int id;
    const Kind* kind;
    std::string path;
    CaptureDone done;
    std::size_t begun;  // the run's failure mark when the capture was asked for
  };

 private:
  void start(const HomePaths& home, const Kind& kind, const std::string& requested, CaptureDone done,
             bool fullPage = false);
  Slot take(std::map<int, Slot>::iterator it);

  CdpClient& client_;
  std::map<int, Slot> slots_;  // keyed by request id
};

// Standard Base64 straight into a new buffer; false for malformed input.
bool DecodeBase64(const std::string& text, std::string& out);
// Length a multiple of 4, '=' only as the last one or two characters.
bool Base64Shaped(std::string_view text);
// Decodes block by block, handing each block's bytes to `sink`; false for
// malformed input (the sink may have had the blocks before the fault).
bool DecodeBase64Blocks(std::string_view text, const std::function<void(std::string_view)>& sink);
