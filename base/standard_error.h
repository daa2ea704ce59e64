#pragma once
// The host's own lines to standard error: failures, warnings, the summary.
// On a terminal they share the screen with the status line that standard
// output redraws in place, so whoever draws it is told first and takes it
// away; a line would otherwise be glued to the end of that status text.
#include <string_view>

namespace lw {

// Called before every line goes out; the console clears its status line
// there and hands on standard output it still holds, so both streams keep
// their order in one file. Any thread; never throws.
using BeforeStandardError = void (*)();
void SetBeforeStandardError(BeforeStandardError before);

// Writes `line` and a newline in one write, so lines of several threads
// never interleave. Any thread; never throws.
void WriteStandardErrorLine(std::string_view line);

}  // namespace lw
