#pragma once
// Whole-file reads and replace-by-rename writes for the files the host keeps
// beside itself (config.ini, token.txt, command files).
#include <string>
#include <string_view>

// The file's bytes. Throws std::runtime_error naming the path and the
// system's reason when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Replaces the file with `bytes`: written to a temporary file in the same
// folder, flushed to disk and renamed over the old one, so a failure at any
// point leaves the old file as it was. An existing file keeps its
// permissions; a link is followed and its target replaced. Throws
// std::runtime_error naming the path and the system's reason.
void WriteFileAtomically(const std::string& path, std::string_view bytes);
