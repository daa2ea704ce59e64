#pragma once
// The text of the exception an action throws, for tests that check exact
// error texts; "(no error)" when it throws nothing.
#include <exception>
#include <functional>
#include <string>

namespace lwtest {

inline std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace lwtest
