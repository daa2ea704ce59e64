#pragma once
// How MariaDB reads a text between quotes in a statement, for token values
// that were written for that reading (a chat answer's "\n" meant a line break
// long before values were escaped).
#include <string>
#include <string_view>

// \0 \b \n \r \t \Z \\ \' \" become the characters they stand for; \% and \_
// stay as they are (LIKE patterns read them); before any other character
// the backslash is dropped. A backslash at the very end stays.
std::string ReadBackslashEscapes(std::string_view text);
