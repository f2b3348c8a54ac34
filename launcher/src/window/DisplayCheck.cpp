#include "DisplayCheck.h"

#include <string_view>

namespace
{
bool IsSet(const char* value)
{
    return value != nullptr && *value != '\0';
}
} // namespace

// Without a display server the toolkit aborts the process; a plain refusal that names the way out is kinder.
std::string FindMissingDisplay(const char* display, const char* waylandDisplay, const char* qpaPlatform)
{
    if (!IsSet(qpaPlatform))
    {
        if (IsSet(display) || IsSet(waylandDisplay))
            return {};
        return "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    }
    // A list of platforms to try in turn, "name[:options];name...": one that can work is enough.
    std::string_view rest = qpaPlatform;
    while (!rest.empty())
    {
        const size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name.empty())
            continue;
        if (name == "xcb")
        {
            if (IsSet(display))
                return {};
        }
        else if (name.starts_with("wayland"))
        {
            if (IsSet(waylandDisplay))
                return {};
        }
        else
            return {}; // offscreen, minimal, vnc, eglfs, linuxfb: no display server needed
    }
    return "no display for QT_QPA_PLATFORM=" + std::string(qpaPlatform) +
           " (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)";
}
