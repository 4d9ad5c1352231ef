#include "clients/obs_wire.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>

namespace arenavox::clients::obs {

namespace {

std::vector<std::uint8_t> sha256(std::string_view data) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  digest.resize(size);
  return digest;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The end of the JSON string whose opening quote is at `open`: the index of its closing quote,
// or npos when the text ends first. memchr finds quotes fast even in megabytes of Base64.
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  for (;;) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (found == nullptr) return std::string_view::npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

// Where the value of the one "imageData" key of a message lies, when it is a string without
// escapes (Base64 and data-URI characters need none); nullopt otherwise.
std::optional<std::pair<std::size_t, std::size_t>> find_image_data(std::string_view text) {
  constexpr std::string_view KEY = "imageData";
  std::optional<std::pair<std::size_t, std::size_t>> value;
  int keys = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '"') continue;
    const std::size_t end = string_end(text, at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view content = text.substr(at + 1, end - at - 1);
    at = end;
    if (content != KEY) continue;
    std::size_t next = text.find_first_not_of(" \t\r\n", end + 1);
    if (next == std::string_view::npos || text[next] != ':') continue;  // a value, not a key
    ++keys;
    next = text.find_first_not_of(" \t\r\n", next + 1);
    if (next == std::string_view::npos || text[next] != '"') return std::nullopt;
    const std::size_t value_end = string_end(text, next);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (std::memchr(text.data() + next + 1, '\\', value_end - next - 1) != nullptr) return std::nullopt;
    value = {next + 1, value_end};
    at = value_end;
  }
  if (keys != 1) return std::nullopt;
  return value;
}

// Parses one message; discarded when it is not JSON. A general JSON parser reads a string one
// character at a time, which for a screenshot reply of megabytes costs more than decoding the
// image. So the image string is cut out first, the small rest parsed, and the string put back
// in its place; any message that does not fit that pattern exactly is parsed as a whole.
json parse_cutting_image_data(std::string_view text) {
  constexpr std::size_t WORTH_CUTTING = 64 * 1024;
  const auto image_data = find_image_data(text);
  if (image_data && image_data->second - image_data->first >= WORTH_CUTTING) {
    std::string rest;
    rest.reserve(text.size() - (image_data->second - image_data->first));
    rest.append(text.substr(0, image_data->first)).append(text.substr(image_data->second));
    json message = json::parse(rest, nullptr, false);
    json* slot = nullptr;
    if (message.is_object() && message.contains("d") && message["d"].is_object()) {
      json& data = message["d"];
      if (data.contains("responseData") && data["responseData"].is_object()) {
        json& response = data["responseData"];
        if (response.contains("imageData") && response["imageData"] == "") slot = &response["imageData"];
      }
    }
    if (slot != nullptr) {
      *slot = std::string(text.substr(image_data->first, image_data->second - image_data->first));
      return message;
    }
  }
  return json::parse(text, nullptr, false);
}

// Base64 by table lookup. A screenshot is megabytes of Base64, so a group of four characters
// costs four lookups, three ORs and no branch: each character's table holds its six bits already
// in their place among the group's three bytes (first byte lowest), and every byte that is not
// Base64 ('=' too: padding is handled apart) sets bit 24 instead, checked once at the end.
constexpr std::uint32_t INVALID_CHARACTER = 1U << 24;

using Base64Table = std::array<std::uint32_t, 256>;

// The table for the character at `position` (0–3) of a group.
constexpr Base64Table make_base64_table(int position) {
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Base64Table table{};
  table.fill(INVALID_CHARACTER);
  for (std::uint32_t value = 0; value < ALPHABET.size(); ++value) {
    const std::uint32_t group = value << (18 - 6 * position);  // the group's 24 bits, big-endian
    // Bytes reversed, so that bits 0–7 hold the first byte, 8–15 the second, 16–23 the third.
    table[static_cast<unsigned char>(ALPHABET[value])] = (group >> 16 & 0xFF) | (group & 0xFF00) | (group & 0xFF) << 16;
  }
  return table;
}

constexpr std::array<Base64Table, 4> BASE64_TABLES = {make_base64_table(0), make_base64_table(1), make_base64_table(2),
                                                      make_base64_table(3)};

// Four characters into three bytes; the result has INVALID_CHARACTER set when one is not Base64.
inline std::uint32_t decode_base64_group(const char* in, std::uint8_t* out) {
  const auto at = [in](int i) { return BASE64_TABLES[i][static_cast<unsigned char>(in[i])]; };
  const std::uint32_t bytes = at(0) | at(1) | at(2) | at(3);
  out[0] = static_cast<std::uint8_t>(bytes);
  out[1] = static_cast<std::uint8_t>(bytes >> 8);
  out[2] = static_cast<std::uint8_t>(bytes >> 16);
  return bytes;
}

}  // namespace

json parse_message(std::string_view text) { return parse_cutting_image_data(text); }

std::string authentication_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  const std::string secret = encode_base64(as_text(sha256(std::string(password) + std::string(salt))));
  return encode_base64(as_text(sha256(secret + std::string(challenge))));
}

std::vector<std::uint8_t> decode_image_data(std::string_view image_data) {
  const auto comma = image_data.find(',');
  if (comma == std::string_view::npos) throw std::invalid_argument("imageData is not a data URI: it has no comma.");
  return decode_base64(image_data.substr(comma + 1));
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) throw std::invalid_argument("Base64 text whose length is not a multiple of 4.");
  if (text.empty()) return {};
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t groups = text.size() / 4;
  std::vector<std::uint8_t> bytes(groups * 3 - padding);
  // The last group with its padding read as 'A' (zero bits); the bytes those make are dropped.
  std::array<char, 4> last{};
  std::copy(text.end() - 4, text.end(), last.begin());
  std::fill(last.end() - static_cast<std::ptrdiff_t>(padding), last.end(), 'A');
  std::uint8_t* out = bytes.data();
  std::uint32_t seen = 0;
  for (std::size_t group = 0; group + 1 < groups; ++group, out += 3) seen |= decode_base64_group(&text[group * 4], out);
  std::array<std::uint8_t, 3> tail{};
  seen |= decode_base64_group(last.data(), tail.data());
  std::copy_n(tail.begin(), 3 - padding, out);
  if ((seen & INVALID_CHARACTER) != 0) throw std::invalid_argument("Invalid Base64 text.");
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

}  // namespace arenavox::clients::obs
