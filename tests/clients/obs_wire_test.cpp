/*
 * Checks the helpers that turn obs-websocket messages into usable data and back: the
 * authentication string, strict Base64 in both directions, and the JSON parser with its separate
 * treatment of large image strings. Bad Base64 must raise invalid_argument, while bad JSON gives a
 * discarded value. For JSON the expected result comes from the plain library parser, so any
 * shortcut taken for speed has to be invisible from outside.
 */
#include "clients/obs_wire.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace arenavox::clients::obs {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ObsAuthentication, IsTheDocumentedBase64OfTwoSha256Rounds) {
  // The worked example of the obs-websocket 5 protocol description.
  EXPECT_EQ(authentication_string("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                                  "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST(ObsBase64, DecodesStandardBase64AndStripsPadding) {
  const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  EXPECT_EQ(text(decode_base64("")), "");
  // One byte needs two padding characters, two bytes need one, and three bytes need none.
  EXPECT_EQ(text(decode_base64("YQ==")), "a");
  EXPECT_EQ(text(decode_base64("YWI=")), "ab");
  EXPECT_EQ(text(decode_base64("YWJj")), "abc");
  EXPECT_EQ(text(decode_base64("44OR44K544Ov44O844OJ")), "パスワード");
  // What precedes the comma is dropped; the Base64 text starts right after it.
  EXPECT_EQ(text(decode_image_data("data:image/jpg;base64,YWI=")), "ab");
  EXPECT_EQ(encode_base64("ab"), "YWI=");
}

TEST(ObsBase64, RejectsWhatIsNotStandardBase64) {
  // Covers missing and excess padding, padding followed by more text, and foreign characters.
  // Spaces and line ends are refused too, although some decoders skip them.
  for (const char* bad : {"YQ", "YQ=", "Y===", "YQ==YQ==", "Y=Q=", "YW*j", " YWJ", "YWJj\n", "YQ=a"}) {
    EXPECT_THROW(decode_base64(bad), std::invalid_argument) << bad;
  }
  // Valid Base64, but without the comma that a data URI must have.
  EXPECT_THROW(decode_image_data("YWJj"), std::invalid_argument);
}

TEST(ObsBase64, DecodesEveryByteAndRejectsEveryOtherCharacterAnywhere) {
  std::string bytes;
  // 97 is odd and so shares no factor with 256, which is why no value repeats: the sequence starts
  // 13, 110, 207, 48.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i * 97 + 13));  // each byte value once
  for (std::size_t size = 0; size <= bytes.size(); ++size) {  // every padding, every place in a group
    const std::string expected = bytes.substr(0, size);
    const Bytes decoded = decode_base64(encode_base64(expected));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), expected) << size;
  }
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    if (alphabet.find(static_cast<char>(c)) != std::string_view::npos) continue;
    for (std::size_t position = 0; position < 8; ++position) {  // a group inside the text and the last one
      if (c == '=' && position == 7) continue;                  // that is padding
      // Two full groups without padding, so a replaced character is the sole defect. An equals
      // sign at position 6 gives "YWJjZG=m", where text follows the padding.
      std::string text = "YWJjZGVm";
      text[position] = static_cast<char>(c);
      EXPECT_THROW(decode_base64(text), std::invalid_argument) << c << " at " << position;
    }
  }
}

TEST(ObsMessages, ParseAsAJsonParserWouldWhateverTheImageDataLooksLike) {
  const std::string big(100 * 1024, 'Q');  // large enough for the image string to be cut out
  const std::string reply_head = R"({"op": 7, "d": {"requestId": "3", "requestStatus": {"result": true, "code": 100},)";
  // The variants try to mislead a search for the image key: an escaped slash, a repeated key, a
  // look-alike inside another string, the key in the wrong object, and texts that break off.
  const std::string texts[] = {
      reply_head + R"( "responseData": {"imageData": "data:image/jpg;base64,)" + big + R"("}}})",
      reply_head + R"( "responseData": {"imageData": "data:image\/jpg;base64,)" + big + R"("}}})",  // an escape
      reply_head + R"( "responseData": {"imageData" :  "x)" + big + R"(", "imageData": "y"}}})",    // two keys
      reply_head + R"( "comment": "\"imageData\": \")" + big + R"(\"", "responseData": {"imageData": "z"}}})",
      R"({"op": 5, "d": {"eventData": {"imageData": ")" + big + R"("}}})",  // not where a reply has it
      reply_head + R"( "responseData": {"imageData": "small"}}})",
      reply_head + R"( "responseData": {"imageData": ")" + big + R"(")",  // truncated
      R"({"imageData": ")" + big,
  };
  for (const std::string& text : texts) {
    // With exceptions switched off, a text that does not parse gives a discarded value.
    const json expected = json::parse(text, nullptr, false);
    const json parsed = parse_message(text);
    if (expected.is_discarded()) {
      EXPECT_TRUE(parsed.is_discarded()) << text.substr(0, 160);  // discarded values never compare equal
    } else {
      EXPECT_EQ(parsed, expected) << text.substr(0, 160);
    }
  }
}

}  // namespace
}  // namespace arenavox::clients::obs
