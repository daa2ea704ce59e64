#pragma once
// The home folder and the folders the host keeps in it. A value: the host
// makes it once from the home it was given and hands it to the parts that
// read or write there.
#include <string>

struct HomePaths {
  std::string root;      // the home folder, always ending in '/'
  std::string log;       // root + "log/"
  std::string chat_log;  // root + "log_chatgpt/"
  std::string include;   // root + "include/"
  std::string format;    // root + "format/"
  std::string out;       // root + "out/": page output; made when first written to

  // The paths of home folder `home` ('/' added when missing); "" gives all
  // empty, as before any home is known.
  static HomePaths at(std::string home);
};
