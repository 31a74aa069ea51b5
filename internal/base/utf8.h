#pragma once
#include <cstddef>
#include <string_view>

namespace base {
// Length of the valid UTF-8 sequence at text[i] and its code point in `rune`;
// 0 when the bytes there are not UTF-8 (overlong forms, surrogates, code
// points above U+10FFFF and sequences cut off by the end of text included).
std::size_t DecodeRune(std::string_view text, std::size_t i, char32_t& rune);
}  // namespace base
