#pragma once

#include <string>

// Writes the text under a temporary name beside the file and renames it over the file, so a reader (the
// node exporter's textfile collector) never sees half of it. False with the reason when it cannot.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);
