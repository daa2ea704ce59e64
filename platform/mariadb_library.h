#pragma once
// MariaDB Connector/C is opened when the first connection is made, not at
// start (see mariadb_library.cpp).
#include <string>

namespace lw {

// Loads the client library once; false with the reason when it cannot be
// loaded (the mysql_* functions then fail).
bool MariaDbLoaded(std::string& why);

}  // namespace lw
