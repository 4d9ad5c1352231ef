/*
 * Converts between UTF-8 and code points, checks UTF-8 and normalises it, with ICU doing the
 * Unicode work. to_utf32 and is_valid_utf8 walk the bytes with the same macro and differ in their
 * answer to an ill-formed sequence: one substitutes U+FFFD, the other stops. No function keeps
 * state between calls.
 */
#include "support/unicode.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace arenavox::support::unicode {

std::u32string to_utf32(std::string_view text) {
  std::u32string result;
  // Each code point consumes at least one byte, so the byte count is an upper bound and the string
  // never regrows.
  result.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves i past the sequence and sets c negative when it is ill-formed.
    U8_NEXT(bytes, i, length, c);
    result.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return result;
}

std::string to_utf8(std::u32string_view text) {
  std::string result;
  result.reserve(text.size() * 3);
  for (char32_t c : text) {
    const bool code_point = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    std::array<std::uint8_t, U8_MAX_LENGTH> bytes{};
    std::int32_t length = 0;
    // The unsafe macro checks nothing, hence the test above: a lone 0xD800 is written as U+FFFD,
    // the three bytes EF BF BD.
    U8_APPEND_UNSAFE(bytes.data(), length, code_point ? static_cast<UChar32>(c) : 0xFFFD);
    result.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
  }
  return result;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU's NFKC normaliser is not available");
  const icu::UnicodeString normalized = normalizer->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))), status);
  if (U_FAILURE(status)) throw std::runtime_error("NFKC normalisation failed");
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

}  // namespace arenavox::support::unicode
