#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The codecs of obs-websocket 5 messages: what the client needs to read a screenshot reply fast
// and to authenticate, apart from the session that uses them.
namespace arenavox::clients::obs {

using json = nlohmann::json;

// Parses one obs-websocket message as json::parse would (discarded when it is not JSON), but
// without reading a screenshot's megabytes of Base64 one character at a time.
json parse_message(std::string_view text);

// base64(sha256(base64(sha256(password + salt)) + challenge)), as obs-websocket 5 defines it.
std::string authentication_string(std::string_view password, std::string_view salt, std::string_view challenge);

// The bytes of the image in a data URI's Base64 part (the text after the first comma).
std::vector<std::uint8_t> decode_image_data(std::string_view image_data);

// Standard Base64 with padding; fails with std::invalid_argument on anything else.
std::vector<std::uint8_t> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace arenavox::clients::obs
