#include "bridge/page_output.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "base/log.h"
#include "base/relative_path.h"
#include "base/run_outcome.h"
#include "cdp/page_session.h"
#include "cdp/request_ids.h"
#include "cdp/ws_connection.h"

namespace fs = std::filesystem;

PathParts SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void CheckPathCharacters(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    throw std::invalid_argument("Invalid path: a NUL character is not allowed in a file name");
}

std::string ResolveOutputPath(const HomePaths& home, const std::string& path, const std::string& defaultName) {
  CheckPathCharacters(path);
  // Absolute targets are the user's own choice: only trusted documents reach
  // this point, the binding refuses every other caller before dispatch.
  if (!path.empty() && path.front() == '/') return path;
  // Relative folders are taken from out/ too: the working folder of an
  // unattended run (cron, a service) is nothing the script can know.
  const PathParts parts = SplitPath(path);
  const std::string& out = home.out;
  // Checked before any folder is made, so a refused path leaves no trace.
  const std::optional<std::string> target =
      PathInside(out, parts.folder + (parts.name.empty() ? defaultName : parts.name));
  if (!target) throw OutputPathRefused("the path leads outside the output folder out/: " + path);
  fs::create_directories(out + parts.folder);
  return *target;
}

namespace {

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string ForceExtension(const std::string& path, const std::string& ext) {
  const PathParts parts = SplitPath(path);
  const auto dot = parts.name.rfind('.');
  const std::string current = dot == std::string::npos ? "" : parts.name.substr(dot);
  if (AsciiLower(current) == AsciiLower(ext)) return path;
  const std::string stem = dot == std::string::npos ? parts.name : parts.name.substr(0, dot);
  return parts.folder + stem + ext;
}

namespace {

struct CaptureKind {
  const char* routine;  // log prefix of a failed start, and the place of a failure
  const char* defaultName;
  const char* extension;
  const char* method;
  const char* params;
  const char* savedLog;
  const char* failedLog;
};

const CaptureKind kPdf{"SaveToPDF",          "output.pdf",   ".pdf", "Page.printToPDF", R"({"printBackground":true})",
                       "PDF saved: ",        "printBackground save failed: "};
const CaptureKind kPng{"SaveToPNG",          "output.png",   ".png", "Page.captureScreenshot",
                       R"({"format":"png","fromSurface":true})",
                       "PNG saved: ",        "captureScreenshot save failed: "};

struct CaptureSlot {
  int id;
  const CaptureKind* kind;
  std::string path;
  CaptureDone done;
};

// Keyed by request id; window thread only.
std::map<int, CaptureSlot> g_captureSlots;

void Settle(const CaptureDone& done, bool ok, const std::string& reason) {
  if (done) done(ok, reason);
}

void Fail(const CaptureKind& kind, const std::string& logPrefix, const std::string& reason, const CaptureDone& done) {
  WriteLog(logPrefix + reason);
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, kind.routine, reason);
  Settle(done, false, reason);
}

void StartCapture(const HomePaths& home, const CaptureKind& kind, const std::string& requested, CaptureDone done) {
  int id = 0;
  try {
    const std::string path = ForceExtension(ResolveOutputPath(home, requested, kind.defaultName), kind.extension);
    const std::string folder = SplitPath(path).folder;
    if (!folder.empty()) fs::create_directories(folder);
    id = NextCommandId();
    // The slot exists before the request goes out: the answer can only be
    // read later, but a send that throws must find it to clear it.
    g_captureSlots[id] = CaptureSlot{id, &kind, path, done};
    MarkIdInFlight(id);
    WS_Send(g_WsConn, "{\"id\":" + std::to_string(id) + ",\"sessionId\":" + JsonQuote(StrGSession1) +
                          ",\"method\":\"" + kind.method + "\",\"params\":" + kind.params + "}");
  } catch (const std::exception& e) {
    if (id != 0 && g_captureSlots.erase(id) != 0) ReleaseIdInFlight(id);
    Fail(kind, std::string(kind.routine) + " failed: ", e.what(), done);
  }
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::string ChromiumError(const Json& msg) {
  const auto error = msg.find("error");
  if (error != msg.end() && error->is_object()) {
    const std::string text = MemberText(*error, "message");
    if (!text.empty()) return text;
  }
  return "the answer holds no data";
}

void WriteCapture(const CaptureSlot& slot, const std::string& data) {
  std::string bytes;
  if (!DecodeBase64(data, bytes)) throw std::runtime_error("the data is not valid Base64");
  WriteWholeFile(slot.path, bytes);
}

}  // namespace

void SaveToPDF(const HomePaths& home, const std::string& path, CaptureDone done) {
  StartCapture(home, kPdf, path, std::move(done));
}
void SaveToPNG(const HomePaths& home, const std::string& path, CaptureDone done) {
  StartCapture(home, kPng, path, std::move(done));
}

bool CheckCaptureResponse(const Json& msg) {
  if (!msg.is_object() || g_captureSlots.empty()) return false;
  const auto idIt = msg.find("id");
  if (idIt == msg.end()) return false;
  const auto slotIt = g_captureSlots.find(JsonInt(*idIt, 0));
  if (slotIt == g_captureSlots.end()) return false;
  // Out of the table before anyone is told: the answer to the page may pump
  // the loop, and a capture is settled exactly once.
  const CaptureSlot slot = std::move(slotIt->second);
  g_captureSlots.erase(slotIt);
  ReleaseIdInFlight(slot.id);

  const Json* data = nullptr;
  if (const auto result = msg.find("result"); result != msg.end() && result->is_object())
    if (const auto it = result->find("data"); it != result->end() && it->is_string()) data = &*it;
  if (!data) {
    Fail(*slot.kind, std::string(slot.kind->method) + " failed: ", ChromiumError(msg), slot.done);
    return true;
  }
  try {
    WriteCapture(slot, data->get_ref<const std::string&>());
  } catch (const std::exception& e) {
    Fail(*slot.kind, slot.kind->failedLog, e.what(), slot.done);
    return true;
  }
  WriteLog(slot.kind->savedLog + slot.path);
  lw::NoteFileWritten(slot.path);
  Settle(slot.done, true, "");
  return true;
}

std::size_t PendingCaptureCount() { return g_captureSlots.size(); }

void AbandonPendingCaptures(const std::string& why) {
  // Taken out first: a `done` may pump the loop and start another capture.
  std::map<int, CaptureSlot> slots;
  slots.swap(g_captureSlots);
  for (auto& [id, slot] : slots) {
    ReleaseIdInFlight(id);
    Fail(*slot.kind, slot.kind->failedLog, why + ": " + slot.path, slot.done);
  }
}

bool DecodeBase64(const std::string& text, std::string& out) {
  const size_t len = text.size();
  if (len % 4 != 0 || len > static_cast<size_t>(INT_MAX)) return false;
  size_t pad = 0;
  while (pad < 2 && pad < len && text[len - 1 - pad] == '=') ++pad;
  // The decoder below accepts '=' anywhere; only trailing padding is Base64.
  if (std::memchr(text.data(), '=', len - pad) != nullptr) return false;
  out.resize(len / 4 * 3);
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(len));
  if (n < 0) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}
