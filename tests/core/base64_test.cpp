#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tovu::core {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct Vector {
    const char* bytes;
    const char* standard;
    const char* url;
};

// RFC 4648 section 10 test vectors, plus bytes that use the two alphabet-specific symbols.
const Vector VECTORS[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xEF\xBE", "++++", "----"},
    {"\xFF\xFF\xFF", "////", "____"},
    {"\xFB\xFF", "+/8=", "-_8"},
};

TEST(Base64, EncodesAndDecodesTheVectors) {
    for (const Vector& v : VECTORS) {
        const Bytes bytes = bytesOf(v.bytes);
        EXPECT_EQ(base64Encode(bytes), v.standard);
        EXPECT_EQ(base64UrlEncode(bytes), v.url);
        EXPECT_EQ(base64Decode(v.standard), bytes) << v.standard;
        EXPECT_EQ(base64UrlDecode(v.url), bytes) << v.url;
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << "length " << i;
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes) << "length " << i;
        bytes.push_back(static_cast<std::uint8_t>(i * 151 + 7));
    }
}

TEST(Base64Decode, StrictStandardFormRefusesWithADescription) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"Zg", "invalid length"},
        {"Zm9vY", "invalid length"},
        {"Zg=", "invalid length"},
        {"Zg=a", "invalid character at offset 2"},
        {"Zm 9v", "invalid length"},
        {"Zm9 ", "invalid character at offset 3"},
        {"Zm-v", "invalid character at offset 2"},
        {"Zm_v", "invalid character at offset 2"},
        {"Zg==Zg==", "invalid character at offset 2"},
        {"Z===", "invalid padding"},
        {"====", "invalid padding"},
        {"Zm9v====", "invalid padding"},
        {"Zm8==", "invalid length"},
        {"Zh==", "non-zero trailing bits"},
        {"Zm9=", "non-zero trailing bits"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(base64Decode(c.text, &error), std::nullopt) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(base64Decode(c.text), std::nullopt) << "without an error slot: " << c.text;
    }
}

TEST(Base64UrlDecode, PaddingOptionalTrailingBitsForgiven) {
    EXPECT_EQ(base64UrlDecode("Zg=="), bytesOf("f"));
    EXPECT_EQ(base64UrlDecode("Zg="), bytesOf("f"));
    EXPECT_EQ(base64UrlDecode("Zm8="), bytesOf("fo"));
    // A browser's decoder ignores the unused low bits of the last symbol.
    EXPECT_EQ(base64UrlDecode("Zh"), bytesOf("f"));

    for (const char* bad : {"Z", "Zm9vY", "Zg===", "Zm9v=", "Zm+v", "Zm/v", "Zm9v Zg", "Z=g"}) {
        std::string error;
        EXPECT_EQ(base64UrlDecode(bad, &error), std::nullopt) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

}  // namespace
}  // namespace tovu::core
