#pragma once
// junit.xml of a run: the format every CI system shows. Each command file
// is a test suite and each step a test case, with its time; a failure that
// belongs to no step is a case of a suite named "run", so a run that did not
// end well is never shown green.
#include <string>

#include "app/run_record.h"

// The record as JUnit XML. Every text is masked as the log is and made valid
// XML (bytes that are not UTF-8 written as "\xhh", control characters as
// U+FFFD).
std::string JUnitXml(const RunRecord& record);
// Writes junit.xml into the record's folder and, when `copy` is given, the
// same text there too. "" or why a file was not written.
std::string WriteJUnit(const RunRecord& record, const std::string& copy = "");
