// The pages are written at the run's end beside its record; one that
// cannot be written is said in one line and names no report.
#include "app/run_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/run_record_fixture.h"
#include "support/temp_home.h"

namespace {

// Runs WriteRunPages on a failed run's record, once with a usable log folder and once with the
// runs folder blocked. The returned path, standard error and the pages on disk must agree: a
// written report is named and linked from the index, a failed one gives an empty path.
TEST(RunPages, TheReportLiesInTheRunsFolderAndTheIndexLinksIt) {
  lwtest::TempHome home;
  const RunRecord r = lwtest::FailedRunRecord(home.path(), std::chrono::system_clock::now(), "http://127.0.0.1/a",
                                              "boom()", "script line failed: x");
  std::filesystem::create_directories(home.path() + "log");
  // The index is built from the records on disk, so the record has to be there before the pages
  // are written.
  WriteRunRecord(home.path() + "log/", r);
  testing::internal::CaptureStderr();
  const std::string report = WriteRunPages(home.path() + "log/", r);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(report, r.folder + "report.html");
  EXPECT_NE(home.read(report.substr(home.path().size())).find("script line failed: x"), std::string::npos);
  // The folder keeps its trailing slash, so the expected link is relative to index.html, which
  // lies in log/runs/ itself.
  const std::string folder = r.folder.substr(home.path().size() + 9);  // past "log/runs/"
  EXPECT_NE(home.read("log/runs/index.html").find("href=\"" + folder + "report.html\""), std::string::npos)
      << home.read("log/runs/index.html");
}

TEST(RunPages, AReportThatCannotBeWrittenIsOneLineAndNoPath) {
  lwtest::TempHome home;
  // A plain file in the folder's place makes both the report and the index fail.
  home.write("log/runs", "a file where the folder would be");
  const RunRecord r = lwtest::FailedRunRecord(home.path(), std::chrono::system_clock::now(), "http://127.0.0.1/a",
                                              "boom()", "script line failed: x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(WriteRunPages(home.path() + "log/", r), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("lanternworks: run report not written: cannot create " + r.folder + "report.html: "))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "the report's line and the index's: " << err;
}

}  // namespace
