#pragma once

#include <string>
#include <string_view>

// Windows programs and libraries (PE files) begin with the "MZ" stub, whose 32-bit field at offset 0x3C gives
// the offset of the "PE\0\0" signature. A Linux program or a "#!" script has neither.

// True when the bytes from the start of a file hold both marks.
bool IsPortableExecutableHeader(std::string_view bytes);

// Reads as much of the file's start as the check needs; false for a missing or unreadable file.
bool IsPortableExecutable(const std::string& path);
