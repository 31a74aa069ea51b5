#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace base {
// Length of the valid UTF-8 sequence at text[i] and its code point in `rune`;
// 0 when the bytes there are not UTF-8 (overlong forms, surrogates, code
// points above U+10FFFF and sequences cut off by the end of text included).
std::size_t DecodeRune(std::string_view text, std::size_t i, char32_t& rune);

// Whether every byte of `text` belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// How many bytes at the end of `text` begin a UTF-8 sequence that more bytes
// could still complete (0 to 3); 0 when the end is complete or can never
// become a character.
std::size_t IncompleteUtf8Tail(std::string_view text);

// Appends `text` as UTF-16. Each byte that does not start a valid sequence
// becomes one U+FFFD and the byte after it is looked at afresh, so a line
// feed or any other ASCII byte always comes through as itself.
void AppendUtf16(std::string_view text, std::u16string& out);

// Appends one code point as UTF-8.
void AppendUtf8(char32_t rune, std::string& out);

// Appends UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
void AppendUtf8(std::u16string_view text, std::string& out);
}  // namespace base
