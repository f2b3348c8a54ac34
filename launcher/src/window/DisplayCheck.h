#pragma once

#include <string>

// Why a window cannot open in this environment, or empty when the toolkit may try. Takes the values of
// DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM (null when unset).
std::string FindMissingDisplay(const char* display, const char* waylandDisplay, const char* qpaPlatform);
