#pragma once
#include <string>

// The legacy command interpreter, reached through window.external.ExecuteNative.
void ExecuteNative(const std::string& request);
