#pragma once

#include <cstddef>
#include <cstdint>

// Case-insensitive comparison of UTF-8 text by characters. The upper-case mapping is a built-in table, so the
// result never depends on the process's locale: the game server's INI files match the same way everywhere.

// A byte that does not start a valid UTF-8 sequence is one character of its own; it gets a value above the
// Unicode range so it equals only the same byte.
constexpr uint32_t c_StrayByteBase = 0x110000;

// Decodes the character at text[0], reading no further than end. Returns its length in bytes (at least 1).
size_t DecodeCharacter(const char* text, const char* end, uint32_t& codePoint);

// The simple upper-case form of a code point; anything without one maps to itself.
uint32_t ToUpperCodePoint(uint32_t codePoint);

// Fills leadBytes with the first UTF-8 byte of every character whose upper-case form is upper. Returns how
// many distinct bytes there are, or more than capacity when they did not fit.
size_t CollectLeadBytes(uint32_t upper, uint8_t* leadBytes, size_t capacity);
