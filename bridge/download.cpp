#include "bridge/download.h"

#include <exception>

#include "base/log.h"
#include "base/run_outcome.h"
#include "bridge/page_output.h"
#include "platform/http_download.h"

void DownloadFile(const HomePaths& home, const std::string& url, const std::string& path) {
  if (url.empty() || path.empty()) {
    WriteLog("DownloadFile: empty url or filename");
    return;
  }
  try {
    const std::string target = ResolveOutputPath(home, path, "");
    lw::HttpDownloadOptions options;
    options.userAgent = "Pagewright/1.0";
    const lw::HttpDownloadResult r = lw::HttpDownloadToFile(url, target, options);
    using Stage = lw::HttpDownloadResult::Stage;
    switch (r.stage) {
      case Stage::Ok:
        WriteLog("DownloadFile OK: " + target);
        lw::NoteFileWritten(target);
        return;
      case Stage::Session:
        WriteLog("DownloadFile: InternetOpen failed");
        return;
      case Stage::Open:
        WriteLog("DownloadFile: InternetOpenUrl failed: " + url);
        WriteLog("DownloadFile: " + r.error);
        return;
      case Stage::Read:
        WriteLog("DownloadFile: InternetReadFile failed");
        WriteLog("DownloadFile: " + r.error + " (" + std::to_string(r.bytes) + " bytes kept in " + target + ")");
        break;
      case Stage::Write:
        WriteLog("DownloadFile: write failed: " + r.error);
        break;
    }
    WriteLog("DownloadFile failed: " + url);
  } catch (const OutputPathRefused& e) {
    // Unlike a failed transfer, a refused target is the page's own doing:
    // its promise is rejected with the reason.
    WriteLog(std::string("DownloadFile refused: ") + e.what());
    lw::ReportFailure(lw::ExitStatus::kRunHadFailures, "DownloadFile", e.what());
    throw;
  } catch (const std::exception& e) {
    WriteLog(std::string("DownloadFile exception: ") + e.what());
  }
}
