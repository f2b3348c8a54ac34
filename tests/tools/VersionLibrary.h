#pragma once

#include <map>
#include <string>

namespace standin::test
{
// Loads the library the way the launcher does and returns its key/value pairs; empty when it cannot.
std::map<std::string, std::string> ReadVersionPairs(const std::string& libraryPath);
} // namespace standin::test
