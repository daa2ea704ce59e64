#include "app/run_pages.h"

#include <exception>
#include <filesystem>
#include <string_view>

#include "app/html_report.h"
#include "app/run_index.h"
#include "base/standard_error.h"
#include "base/text_file.h"

namespace {

// Under its real name only once whole: a browser opening it meanwhile sees
// the last complete page or none.
bool WritePage(const std::string& path, std::string_view html, const char* what) {
  try {
    FileBeingWritten file(path);
    file.write(html);
    file.commit();
    return true;
  } catch (const std::exception& e) {
    lw::WriteStandardErrorLine(std::string("lanternworks: ") + what + " not written: " + e.what());
    return false;
  }
}

}  // namespace

std::string WriteRunPages(const std::string& logDir, const RunRecord& record) {
  std::string report;
  try {
    // A folder that cannot be made fails the write below, which says why.
    std::error_code ec;
    std::filesystem::create_directories(record.folder, ec);
    if (const std::string path = record.folder + "report.html"; WritePage(path, RunReportHtml(record), "run report"))
      report = path;
    WritePage(logDir + "runs/index.html", RunIndexHtml(ReadRunIndex(logDir)), "run index");
  } catch (const std::exception& e) {
    // Only memory can run out while a page is made; the run is over either way.
    lw::WriteStandardErrorLine(std::string("lanternworks: run pages not written: ") + e.what());
  }
  return report;
}
