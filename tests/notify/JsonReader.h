/*
 * A small recursive-descent JSON reader for test assertions. Parse builds a reader over the text
 * and calls Value, which looks at the first non-space character and reads an object, array,
 * string, literal or number, recursing for members and items. Parse then requires that only
 * whitespace follows. A JsonValue holds one kind at a time, with the fields for the other kinds
 * left at their defaults. Its lookups return a shared null value for a missing key or index, so
 * chained lookups in tests never throw.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Enough of JSON to read the bodies the hooks receive: objects, arrays, strings (with \uXXXX), numbers,
// true, false, null. A text that is not JSON gives no value.
struct JsonValue
{
    // Kind says which field below holds the value; the others keep their defaults, so reading
    // m_String of a number gives "" and m_Number of a string gives 0.
    enum Kind
    {
        e_Null,
        e_Bool,
        e_Number,
        e_String,
        e_Array,
        e_Object
    } m_Kind = e_Null;
    bool m_Bool = false;
    double m_Number = 0;
    std::string m_String;
    std::vector<JsonValue> m_Array;
    std::map<std::string, JsonValue> m_Object;

    // A missing key, or any key lookup on a value that is not an object, gives a static null whose
    // m_String is empty, so body["details"]["reason"] yields "" instead of failing when a level is
    // absent.
    const JsonValue& operator[](const std::string& key) const
    {
        static const JsonValue s_Null;
        const auto found = m_Object.find(key);
        return found == m_Object.end() ? s_Null : found->second;
    }
    // Works like the key lookup: an index past the end, or any index into a non-array, gives the
    // static null.
    const JsonValue& operator[](size_t index) const
    {
        static const JsonValue s_Null;
        return index < m_Array.size() ? m_Array[index] : s_Null;
    }
    bool Has(const std::string& key) const { return m_Object.count(key) != 0; }
};

class JsonReader
{
public:
    // Succeeds only when exactly one value is read and nothing but whitespace follows it, so "[1]
    // x" gives nullopt. The reader keeps a reference to text, so it lives only inside this call.
    static std::optional<JsonValue> Parse(const std::string& text)
    {
        JsonReader reader(text);
        JsonValue value;
        if (!reader.Value(value))
            return std::nullopt;
        reader.Space();
        if (reader.m_At != text.size())
            return std::nullopt;
        return value;
    }

private:
    explicit JsonReader(const std::string& text) : m_Text(text) {}
    void Space()
    {
        // Only space, tab, carriage return and newline count as whitespace, as in JSON.
        while (m_At < m_Text.size() && std::string(" \t\r\n").find(m_Text[m_At]) != std::string::npos)
            ++m_At;
    }
    // Skips whitespace before matching, so callers can ask for ',', ':' or a closing bracket after
    // any spacing.
    bool Take(char c)
    {
        Space();
        if (m_At < m_Text.size() && m_Text[m_At] == c)
        {
            ++m_At;
            return true;
        }
        return false;
    }
    // Does not skip whitespace, since Value has already done so; it matches a prefix only and
    // leaves whatever follows for the caller to judge.
    bool Word(const char* word)
    {
        const std::string w(word);
        if (m_Text.compare(m_At, w.size(), w) != 0)
            return false;
        m_At += w.size();
        return true;
    }
    // Encodes one code point as UTF-8 in one to four bytes; for example 0xE9 gives 0xC3 (0xC0|3)
    // then 0xA9 (0x80|0x29).
    void Utf8(uint32_t code, std::string& out)
    {
        if (code < 0x80)
            out += static_cast<char>(code);
        else if (code < 0x800)
            out += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        else if (code < 0x10000)
            out += {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (code & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
    // Reads from the opening quote to the closing one and appends decoded characters to out; a raw
    // control character below 0x20, or text that ends before the closing quote, gives false.
    bool String(std::string& out)
    {
        if (!Take('"'))
            return false;
        while (m_At < m_Text.size())
        {
            const char c = m_Text[m_At++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (m_At >= m_Text.size())
                return false;
            const char e = m_Text[m_At++];
            // plain and meant line up by position: the escape letter 'n' sits at index 5 of plain,
            // so it becomes meant[5], a newline.
            const std::string plain = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            if (const size_t i = plain.find(e); i != std::string::npos)
                out += meant[i];
            else if (e == 'u' && m_At + 4 <= m_Text.size())
            {
                Utf8(static_cast<uint32_t>(std::strtoul(m_Text.substr(m_At, 4).c_str(), nullptr, 16)), out);
                m_At += 4;
            }
            else
                return false;
        }
        return false;
    }
    bool Value(JsonValue& value)
    {
        Space();
        if (m_At >= m_Text.size())
            return false;
        const char c = m_Text[m_At];
        if (c == '{')
        {
            ++m_At;
            value.m_Kind = JsonValue::e_Object;
            if (Take('}'))
                return true;
            do
            {
                std::string key;
                JsonValue member;
                // Keys go through String, so an unquoted key fails; a repeated key keeps its last
                // value because the map entry is overwritten.
                if (!String(key) || !Take(':') || !Value(member))
                    return false;
                value.m_Object[key] = std::move(member);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[')
        {
            ++m_At;
            value.m_Kind = JsonValue::e_Array;
            if (Take(']'))
                return true;
            do
            {
                JsonValue item;
                if (!Value(item))
                    return false;
                value.m_Array.push_back(std::move(item));
            } while (Take(','));
            return Take(']');
        }
        if (c == '"')
        {
            value.m_Kind = JsonValue::e_String;
            return String(value.m_String);
        }
        if (Word("true") || Word("false"))
        {
            value.m_Kind = JsonValue::e_Bool;
            // Both literals end in 'e', but only "true" has 'u' before it ("false" has 's'), which
            // tells which of the two Word calls matched.
            value.m_Bool = m_Text[m_At - 1] == 'e' && m_Text[m_At - 2] == 'u';
            return true;
        }
        // null leaves m_Kind at its default, e_Null.
        if (Word("null"))
            return true;
        char* end = nullptr;
        // Whatever strtod can read from this position is taken as the number; if it reads nothing,
        // the text is not a value and parsing fails.
        value.m_Number = std::strtod(m_Text.c_str() + m_At, &end);
        if (end == m_Text.c_str() + m_At)
            return false;
        value.m_Kind = JsonValue::e_Number;
        m_At = static_cast<size_t>(end - m_Text.c_str());
        return true;
    }

    // A reference to the caller's text, which must outlive the reader.
    const std::string& m_Text;
    size_t m_At = 0;
};
