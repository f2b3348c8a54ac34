/*
 * Adds text output helpers to IOBase: base64 copying from another IOBase, XML escaping, XML
 * elements built from a printf-style format, and filtering to address characters. Each builds its
 * output in a std::string and passes it to WriteText, returning false when a read or write fails.
 */
#include "nrv/IOFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace nrv
{

namespace
{
constexpr char s_Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 57 is a multiple of 3, so only the last line of a stream can carry '=' padding.
constexpr size_t e_Base64LineBytes = 57; // 76 characters per line
// Longer formatted values are cut to one less than this and then marked.
constexpr size_t e_XmlValueSize = 16384;

void EncodeLine(const uint8_t* bytes, size_t count, std::string& out)
{
    for (size_t i = 0; i < count; i += 3)
    {
        const uint32_t b0 = bytes[i];
        // Missing bytes count as zero, and their output positions become '='. For example, the
        // single byte 0x4D encodes to "TQ==".
        const uint32_t b1 = i + 1 < count ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < count ? bytes[i + 2] : 0;
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(s_Base64Alphabet[(triple >> 18) & 0x3F]);
        out.push_back(s_Base64Alphabet[(triple >> 12) & 0x3F]);
        out.push_back(i + 1 < count ? s_Base64Alphabet[(triple >> 6) & 0x3F] : '=');
        out.push_back(i + 2 < count ? s_Base64Alphabet[triple & 0x3F] : '=');
    }
    out += "\r\n";
}

bool IsXmlSafeByte(unsigned char c)
{
    // Printable ASCII plus tab, line feed and carriage return.
    return (c >= 0x20 && c <= '~') || c == '\t' || c == '\n' || c == '\r';
}

bool IsAddressSafe(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '@';
}
} // namespace

bool IOBase::WriteBase64(IOBase& source, uint64_t count, uint64_t outputLimit)
{
    // Estimates four characters per three bytes, plus two line-break bytes per 57 input bytes. For
    // example, 114 bytes give 152 + 2 * 2 = 156, which is two lines of 76 characters with CRLF
    // each.
    if (outputLimit < count * 4 / 3 + (count * 4 / 228) * 2)
        return false;
    // The block holds 64 whole lines (3648 bytes), so a line is never split across two reads.
    std::vector<uint8_t> block(e_Base64LineBytes * 64);
    std::string encoded;
    while (count > 0)
    {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, block.size()));
        // A short read counts as failure; text already written for earlier blocks stays written.
        if (source.Read(block.data(), take) != take)
            return false;
        encoded.clear();
        for (size_t at = 0; at < take; at += e_Base64LineBytes)
            EncodeLine(block.data() + at, std::min(e_Base64LineBytes, take - at), encoded);
        if (!WriteText(encoded))
            return false;
        count -= take;
    }
    return true;
}

bool IOBase::WriteXmlEscaped(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Bytes that fail the test below are dropped, not escaped. Quotes pass unchanged.
    for (const char c : text)
    {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        // Other control bytes are not allowed in XML 1.0, and bytes above '~' may not form valid UTF-8.
        else if (IsXmlSafeByte(static_cast<unsigned char>(c)))
            escaped.push_back(c);
    }
    return WriteText(escaped);
}

bool IOBase::WriteXmlElement(const char* name, const char* format, ...)
{
    // A null name, or a null or empty format, writes nothing and still reports success.
    if (name == nullptr || format == nullptr || *format == '\0')
        return true;
    std::vector<char> value(e_XmlValueSize);
    va_list args;
    va_start(args, format);
    // needed is the full length, even when vsnprintf had to cut the text to fit.
    const int needed = std::vsnprintf(value.data(), value.size(), format, args);
    va_end(args);
    if (needed < 0)
        return false;
    // The element is framed as CRLF, <name>value</name>, CRLF; only the value is escaped.
    bool ok = WriteText("\r\n<") && WriteText(name) && WriteText(">") && WriteXmlEscaped(value.data());
    // A cut value is marked with "(...)" inside the element.
    if (static_cast<size_t>(needed) >= value.size())
        ok = ok && WriteText("(...)");
    return ok && WriteText("</") && WriteText(name) && WriteText(">\r\n");
}

bool IOBase::WriteAddressSafe(std::string_view text)
{
    std::string safe;
    for (const char c : text)
    {
        if (IsAddressSafe(c))
            safe.push_back(c);
    }
    return WriteText(safe);
}

} // namespace nrv
