#pragma once
// Small text rules shared by the legacy command language.
#include <string>
#include <string_view>

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
// Drops characters up to U+0020 (blanks and line breaks) at both ends.
std::string TrimBlanks(std::string_view text);
// ASCII letters compared without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
