#pragma once

#include <string>
#include <string_view>

namespace arenavox::support::unicode {

// Code points of UTF-8 text; an ill-formed sequence becomes U+FFFD. Japanese text is compared,
// measured and edited by code point, never by byte.
std::u32string to_utf32(std::string_view text);
// UTF-8 of code points; a value that is no code point becomes U+FFFD.
std::string to_utf8(std::u32string_view text);
// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Unicode NFKC normalisation (full-width letters and digits to ASCII, half-width kana to
// full-width, compatibility forms composed); ill-formed input is normalised as U+FFFD.
std::string nfkc(std::string_view text);

}  // namespace arenavox::support::unicode
