#pragma once
// Names that outside callers (page script, HTTP clients, legacy commands)
// hand in for files below one of the host's folders must not lead out of
// that folder, neither through ".." nor through a symbolic link.
#include <optional>
#include <string>
#include <string_view>

// True when `relative`, read lexically with '/' separators, names a place
// inside the folder it is appended to: not empty, no NUL, not rooted, and
// no ".." part that climbs above the folder.
bool RelativePathStaysInside(std::string_view relative);

// `folder` + `relative` when that stays inside `folder` both lexically and
// once every symbolic link on the way (the last part included, even when
// it points at nothing yet) is resolved; nullopt otherwise. `folder` ends
// with '/'. Neither needs to exist.
std::optional<std::string> PathInside(const std::string& folder, std::string_view relative);
