#include "bridge/page_output.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "app/globals.h"
#include "app/log.h"
#include "cdp/ws_connection.h"

int pendingPdfId = 0;
std::string pendingPdfPath;
int pendingPngId = 0;
std::string pendingPngPath;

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

std::string ResolveOutputPath(const std::string& path, const std::string& defaultName) {
  CheckPathCharacters(path);
  const PathParts parts = SplitPath(path);
  if (!parts.folder.empty()) return path;
  const std::string outDir = g_ExeDir + "out/";
  fs::create_directories(outDir);
  return outDir + (parts.name.empty() ? defaultName : parts.name);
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
  const char* routine;        // log prefix of a failed start
  const char* defaultName;
  const char* extension;
  const char* methodAndParams;
  int* pendingId;
  std::string* pendingPath;
  const char* savedLog;
  const char* failedLog;
};

const CaptureKind kPdf{"SaveToPDF",          "output.pdf",
                       ".pdf",               R"("method":"Page.printToPDF","params":{"printBackground":true})",
                       &pendingPdfId,        &pendingPdfPath,
                       "PDF saved: ",        "printBackground save failed: "};
const CaptureKind kPng{"SaveToPNG",
                       "output.png",
                       ".png",
                       R"("method":"Page.captureScreenshot","params":{"format":"png","fromSurface":true})",
                       &pendingPngId,
                       &pendingPngPath,
                       "PNG saved: ",
                       "captureScreenshot save failed: "};

void StartCapture(const CaptureKind& kind, const std::string& requested) {
  try {
    const std::string path = ForceExtension(ResolveOutputPath(requested, kind.defaultName), kind.extension);
    const std::string folder = SplitPath(path).folder;
    if (!folder.empty()) fs::create_directories(folder);
    *kind.pendingPath = path;
    const int id = NextCommandId();
    *kind.pendingId = id;
    WS_Send(g_WsConn, "{\"id\":" + std::to_string(id) + ",\"sessionId\":" + JsonQuote(StrGSession1) + "," +
                          kind.methodAndParams + "}");
  } catch (const std::exception& e) {
    // The page has its "ok" already; the log is the only place a failed
    // start can show.
    WriteLog(std::string(kind.routine) + " failed: " + e.what());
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

// True when the message completed this kind's capture or failed to save it.
bool CompleteCapture(const CaptureKind& kind, const Json& msg) {
  if (*kind.pendingId == 0 || kind.pendingPath->empty()) return false;
  const auto idIt = msg.find("id");
  if (idIt == msg.end() || JsonInt(*idIt, 0) != *kind.pendingId) return false;
  const auto resultIt = msg.find("result");
  if (resultIt == msg.end() || !resultIt->is_object()) return false;
  const auto dataIt = resultIt->find("data");
  if (dataIt == resultIt->end() || !dataIt->is_string()) return false;
  try {
    std::string bytes;
    if (!DecodeBase64(dataIt->get_ref<const std::string&>(), bytes))
      throw std::runtime_error("the data is not valid Base64");
    WriteWholeFile(*kind.pendingPath, bytes);
    WriteLog(kind.savedLog + *kind.pendingPath);
    *kind.pendingId = 0;
    kind.pendingPath->clear();
  } catch (const std::exception& e) {
    WriteLog(kind.failedLog + std::string(e.what()));
  }
  return true;
}

}  // namespace

void SaveToPDF(const std::string& path) { StartCapture(kPdf, path); }
void SaveToPNG(const std::string& path) { StartCapture(kPng, path); }

bool CheckCaptureResponse(const Json& msg) {
  if (!msg.is_object()) return false;
  return CompleteCapture(kPdf, msg) || CompleteCapture(kPng, msg);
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
