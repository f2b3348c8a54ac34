#include "toolbox/DialogBackend.h"

namespace nrv
{

namespace
{
// A line start further than this into the kept text is not waited for: one endless line would empty the view.
constexpr size_t c_LineSearchBytes = 4096;
} // namespace

size_t GetLogTrimOffset(std::string_view text, size_t keepBytes)
{
    // A quarter more is let in before anything is cut, so a view at its limit does not move its whole text for
    // every line added.
    if (text.size() <= keepBytes + keepBytes / 4)
        return 0;
    size_t cut = text.size() - keepBytes;
    size_t lineEnd = text.find('\n', cut);
    if (lineEnd != std::string_view::npos && lineEnd + 1 < text.size() && lineEnd - cut < c_LineSearchBytes)
        return lineEnd + 1;
    // Cut before the first byte that starts a character.
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        ++cut;
    return cut;
}

} // namespace nrv
