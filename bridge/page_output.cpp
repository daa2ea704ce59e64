#include "bridge/page_output.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/beast/core/detail/base64.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "cdp/cdp_client.h"
#include "base/log.h"
#include "base/relative_path.h"
#include "base/text_file.h"
#include "base/utf_text.h"
#include "base/run_outcome.h"
#include "cdp/cdp_connection.h"
#include "cdp/page_session.h"
#include "cdp/request_ids.h"
#include "cdp/waits.h"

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

std::string ForceExtension(const std::string& path, const std::string& ext) {
  const PathParts parts = SplitPath(path);
  const auto dot = parts.name.rfind('.');
  const std::string current = dot == std::string::npos ? "" : parts.name.substr(dot);
  if (AsciiLower(current) == AsciiLower(ext)) return path;
  const std::string stem = dot == std::string::npos ? parts.name : parts.name.substr(0, dot);
  return parts.folder + stem + ext;
}

struct CaptureSlots::Kind {
  const char* routine;  // log prefix of a failed start, and the place of a failure
  const char* defaultName;
  const char* extension;
  const char* method;
  const char* params;
  const char* savedLog;
  const char* failedLog;
};

namespace {

using CaptureKind = CaptureSlots::Kind;
using CaptureSlot = CaptureSlots::Slot;

const CaptureKind kPdf{"SaveToPDF",          "output.pdf",   ".pdf", "Page.printToPDF", R"({"printBackground":true})",
                       "PDF saved: ",        "printBackground save failed: "};
const CaptureKind kPng{"SaveToPNG",          "output.png",   ".png", "Page.captureScreenshot",
                       R"({"format":"png","fromSurface":true})",
                       "PNG saved: ",        "captureScreenshot save failed: "};

void Settle(const CaptureDone& done, bool ok, const std::string& reason) {
  if (done) done(ok, reason);
}

// `begun` dates the failure from the request: the step that asked for the
// capture is the one whose run in a new browser can supersede it.
void Fail(const CaptureKind& kind, const std::string& logPrefix, const std::string& reason, const CaptureDone& done,
          std::size_t begun) {
  WriteLog(logPrefix + reason);
  lw::ReportFailure(lw::ExitStatus::kRunHadFailures, kind.routine, reason, begun);
  Settle(done, false, reason);
}

std::string ChromiumError(const Json& msg) {
  const auto error = msg.find("error");
  if (error != msg.end() && error->is_object()) {
    const std::string text = MemberText(*error, "message");
    if (!text.empty()) return text;
  }
  return "the answer holds no data";
}

constexpr int kLayoutWaitMs = 15000;

// The whole document's size in CSS pixels, asked of the page now.
std::pair<long long, long long> ContentSize(CdpClient& client) {
  const std::optional<CdpMessage> reply =
      client.call(client.request("Page.getLayoutMetrics", {.family = IdFamily::Direct}), kLayoutWaitMs);
  if (!reply || !reply->json) throw std::runtime_error("no answer to Page.getLayoutMetrics");
  const Json& root = *reply->json;
  const auto result = root.find("result");
  if (result == root.end() || !result->is_object())
    throw std::runtime_error("Page.getLayoutMetrics failed: " + ChromiumError(root));
  const auto size = result->find("cssContentSize");
  if (size == result->end() || !size->is_object()) throw std::runtime_error("Page.getLayoutMetrics: no content size");
  const auto side = [&](const char* name) {
    const auto it = size->find(name);
    return it != size->end() && it->is_number() ? static_cast<long long>(std::ceil(it->get<double>())) : 0LL;
  };
  return {side("width"), side("height")};
}

// The viewport's settings plus a clip over the whole document, captured
// beyond the viewport without resizing the window.
std::string FullPageParams(CdpClient& client) {
  const auto [width, height] = ContentSize(client);
  if (width <= 0 || height <= 0) throw std::runtime_error("the page has no content to capture");
  return R"({"format":"png","fromSurface":true,"captureBeyondViewport":true,"clip":{"x":0,"y":0,"width":)" +
         std::to_string(width) + ",\"height\":" + std::to_string(height) + ",\"scale\":1}}";
}

// Decoded block by block into a file renamed into place when whole: a large
// capture is never held twice in memory, and a host killed meanwhile leaves
// no partial file under the capture's name.
void WriteCapture(const CaptureSlot& slot, std::string_view data) {
  if (!Base64Shaped(data)) throw std::runtime_error("the data is not valid Base64");
  FileBeingWritten file(slot.path);
  const bool decoded = DecodeBase64Blocks(data, [&](std::string_view bytes) { file.write(bytes); });
  if (!decoded) throw std::runtime_error("the data is not valid Base64");
  file.commit();
}

void Complete(const CaptureSlot& slot, std::string_view data) {
  try {
    WriteCapture(slot, data);
  } catch (const std::exception& e) {
    Fail(*slot.kind, slot.kind->failedLog, e.what(), slot.done, slot.begun);
    return;
  }
  WriteLog(slot.kind->savedLog + slot.path);
  lw::NoteFileWritten(slot.path);
  Settle(slot.done, true, "");
}

// The data of a capture reply exactly as Chromium writes it,
// {"id":N,"result":{"data":"..."}} with an optional "sessionId" after it,
// or nothing: anything else (an error, escapes) takes the parsed path.
struct RawCaptureReply {
  int id = 0;
  std::string_view data;
};

std::optional<RawCaptureReply> ReadRawCaptureReply(std::string_view text) {
  constexpr std::string_view kHead = R"({"id":)", kData = R"(,"result":{"data":")", kSession = R"(},"sessionId":")";
  if (!text.starts_with(kHead)) return std::nullopt;
  size_t pos = kHead.size();
  RawCaptureReply reply;
  const size_t digits = pos;
  while (pos < text.size() && pos - digits < 9 && text[pos] >= '0' && text[pos] <= '9')
    reply.id = reply.id * 10 + (text[pos++] - '0');
  if (pos == digits || text.substr(pos, kData.size()) != kData) return std::nullopt;
  pos += kData.size();
  const size_t end = text.find('"', pos);
  if (end == std::string_view::npos) return std::nullopt;
  reply.data = text.substr(pos, end - pos);
  if (reply.data.find('\\') != std::string_view::npos) return std::nullopt;
  const std::string_view tail = text.substr(end + 1);
  const bool plain = tail == "}}";
  const bool withSession = tail.starts_with(kSession) && tail.ends_with("\"}") &&
                           tail.substr(kSession.size(), tail.size() - kSession.size() - 2).find_first_of("\"\\") ==
                               std::string_view::npos;
  if (!plain && !withSession) return std::nullopt;
  return reply;
}

}  // namespace

void CaptureSlots::start(const HomePaths& home, const Kind& kind, const std::string& requested, CaptureDone done,
                         bool fullPage) {
  int id = 0;
  CdpClient& client = client_;
  const std::size_t begun = lw::FailureMark();
  try {
    const std::string path = ForceExtension(ResolveOutputPath(home, requested, kind.defaultName), kind.extension);
    const std::string folder = SplitPath(path).folder;
    if (!folder.empty()) fs::create_directories(folder);
    const std::string params = fullPage ? FullPageParams(client) : kind.params;
    CdpRequest request = client.request(kind.method, {.family = IdFamily::Command}).params(params);
    id = request.id();
    // The slot exists before the request goes out: the answer can only be
    // read later, but a send that throws must find it to clear it.
    slots_[id] = Slot{id, &kind, path, done, begun};
    client.send_held(std::move(request));
  } catch (const std::exception& e) {
    if (id != 0) slots_.erase(id);
    Fail(kind, std::string(kind.routine) + " failed: ", e.what(), done, begun);
  }
}

// Out of the table before anyone is told: the answer to the page may pump
// the loop, and a capture is settled exactly once.
CaptureSlots::Slot CaptureSlots::take(std::map<int, Slot>::iterator it) {
  Slot slot = std::move(it->second);
  slots_.erase(it);
  client_.let_go(slot.id);
  return slot;
}

void CaptureSlots::save_pdf(const HomePaths& home, const std::string& path, CaptureDone done) {
  start(home, kPdf, path, std::move(done));
}
void CaptureSlots::save_png(const HomePaths& home, const std::string& path, CaptureDone done, bool fullPage) {
  start(home, kPng, path, std::move(done), fullPage);
}

bool CaptureSlots::take_reply(const Json& msg) {
  if (!msg.is_object() || slots_.empty()) return false;
  const auto idIt = msg.find("id");
  if (idIt == msg.end()) return false;
  const auto slotIt = slots_.find(JsonInt(*idIt, 0));
  if (slotIt == slots_.end()) return false;
  const Slot slot = take(slotIt);
  const Json* data = nullptr;
  if (const auto result = msg.find("result"); result != msg.end() && result->is_object())
    if (const auto it = result->find("data"); it != result->end() && it->is_string()) data = &*it;
  if (!data) {
    Fail(*slot.kind, std::string(slot.kind->method) + " failed: ", ChromiumError(msg), slot.done, slot.begun);
    return true;
  }
  Complete(slot, data->get_ref<const std::string&>());
  return true;
}

bool CaptureSlots::take_reply_text(const std::string& text) {
  if (slots_.empty()) return false;
  const std::optional<RawCaptureReply> reply = ReadRawCaptureReply(text);
  if (!reply) return false;
  const auto slotIt = slots_.find(reply->id);
  if (slotIt == slots_.end()) return false;
  Complete(take(slotIt), reply->data);
  return true;
}

void CaptureSlots::abandon(const std::string& why) {
  // Taken out first: a `done` may pump the loop and start another capture.
  std::map<int, Slot> slots;
  slots.swap(slots_);
  for (auto& [id, slot] : slots) {
    client_.let_go(id);
    Fail(*slot.kind, slot.kind->failedLog, why + ": " + slot.path, slot.done, slot.begun);
  }
}

bool Base64Shaped(std::string_view text) {
  const size_t len = text.size();
  if (len % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < len && text[len - 1 - pad] == '=') ++pad;
  // The block decoder accepts '=' anywhere; only trailing padding is Base64.
  return text.substr(0, len - pad).find('=') == std::string_view::npos;
}

bool DecodeBase64Blocks(std::string_view text, const std::function<void(std::string_view)>& sink) {
  if (!Base64Shaped(text)) return false;
  constexpr size_t kBlockChars = 64 * 1024;  // a multiple of 4
  std::string bytes(kBlockChars / 4 * 3, '\0');
  for (size_t at = 0; at < text.size(); at += kBlockChars) {
    const std::string_view block = text.substr(at, kBlockChars);
    size_t pad = 0;
    if (at + block.size() == text.size())
      while (pad < 2 && block.size() > pad && block[block.size() - 1 - pad] == '=') ++pad;
    // The decoder stops at the first character that is no Base64 digit.
    const auto [written, read] = boost::beast::detail::base64::decode(bytes.data(), block.data(), block.size());
    if (read != block.size() - pad) return false;
    sink(std::string_view(bytes.data(), written));
  }
  return true;
}

bool DecodeBase64(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  out.reserve(text.size() / 4 * 3);
  if (DecodeBase64Blocks(text, [&](std::string_view bytes) { out.append(bytes); })) return true;
  out.clear();
  return false;
}
