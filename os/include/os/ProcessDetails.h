#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Facts about another process beyond its image path, read from /proc. Programs run through Wine need them:
// the kernel reports Wine's loader as their image, while their command line and mappings name the program.
namespace os
{

// The process's arguments as the kernel holds them (a program may have rewritten them); empty when
// unreadable.
std::vector<std::string> ReadProcessArguments(uint32_t pid);

// One variable of the process's environment; empty when it is unset or not readable (another user's process).
std::string ReadProcessEnvironmentValue(uint32_t pid, std::string_view name);

// The files mapped into the process, each once, in the order of their first mapping.
std::vector<std::string> ReadMappedFiles(uint32_t pid);
// The same from the text of /proc/PID/maps.
std::vector<std::string> ParseMappedFiles(std::string_view maps);

// True when the image is one of Wine's loaders ("wine", "wine64", "wine-preloader", "wine64-preloader").
bool IsWineLoader(std::string_view imagePath);

// Sends SIGINT, only when this user may signal the process. Wine raises it as the console's Ctrl+C event.
bool RequestInterrupt(uint32_t pid);

} // namespace os
