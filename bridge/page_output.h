#pragma once
// Page captures (PDF/PNG) and the output-path rules they share with
// downloads. Window thread only.
#include <string>

#include "cdp/message_text.h"

// The one outstanding capture of each kind; a new request overwrites its
// slot, a successful save clears it.
extern int pendingPdfId;
extern std::string pendingPdfPath;
extern int pendingPngId;
extern std::string pendingPngPath;

struct PathParts {
  std::string folder;  // up to and including the last '/'; "" when none
  std::string name;    // the rest
};
PathParts SplitPath(const std::string& path);

// Throws std::invalid_argument for a path holding a NUL character, which no
// file name may hold.
void CheckPathCharacters(const std::string& path);

// A bare name (or nothing) goes into g_ExeDir + "out/", created on demand;
// `defaultName` stands in for an empty name. A path with a folder is used
// as it is. Throws std::invalid_argument (bad characters) or
// std::filesystem::filesystem_error (folder cannot be made).
std::string ResolveOutputPath(const std::string& path, const std::string& defaultName);

// The path with its extension (from the last dot of the name, dot included)
// changed to `ext` unless it already is `ext` in any letter case; a name
// without one gets `ext` appended.
std::string ForceExtension(const std::string& path, const std::string& ext);

// Start a capture of the current page; the file is written when the answer
// arrives (CheckCaptureResponse). Failures are logged, never thrown.
void SaveToPDF(const std::string& path);
void SaveToPNG(const std::string& path);

// Called by the dispatch with every parsed message: completes a pending
// capture whose id matches. True when the message needs no further handling.
bool CheckCaptureResponse(const Json& msg);

// Standard Base64 straight into a new buffer; false for malformed input.
bool DecodeBase64(const std::string& text, std::string& out);
