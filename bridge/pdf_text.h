#pragma once
// Text of PDF documents through Chromium's built-in viewer. Each operation
// answers a JSON object text with an `ok` member; none throws.
#include <string>

std::string GetPDFText();
std::string SavePDFText(const std::string& path);
std::string OpenPDF(const std::string& sessionId, const std::string& path);
std::string OpenPDF2(const std::string& sessionId, const std::string& path1, const std::string& path2);
std::string PDFtoText(const std::string& sessionId, const std::string& path1, const std::string& path2);
