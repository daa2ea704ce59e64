#pragma once
// Names that outside callers (page script, HTTP clients) hand in for files
// below one of the host's folders must not lead out of that folder.
#include <string_view>

// True when `relative`, read lexically with '/' separators, names a place
// inside the folder it is appended to: not empty, no NUL, not rooted, and
// no ".." part that climbs above the folder.
bool RelativePathStaysInside(std::string_view relative);
