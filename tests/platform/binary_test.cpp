#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/errors.h"
#include "platform/binary.h"

namespace tovu::platform {
namespace {

core::Bytes pattern(std::size_t size) {
    core::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) % 256);
    return bytes;
}

TEST(Base64FromBytes, FullChunkHasNoPadding) {
    const std::string encoded = base64FromBytes(pattern(8190));
    EXPECT_EQ(encoded.size(), 10920u);
    EXPECT_EQ(encoded.find('='), std::string::npos);
}

TEST(Base64FromBytes, EqualsWholeEncodingWhateverTheChunking) {
    struct Case {
        std::size_t size;
        double chunkBytes;
    };
    const Case CASES[] = {{8191, 8190}, {8192, 8190}, {16380, 8190}, {20000, 8190},
                          {10, 4},      {11, 3},      {100, 5},      {5, 1e12}};
    for (const Case& c : CASES) {
        const core::Bytes bytes = pattern(c.size);
        EXPECT_EQ(base64FromBytes(bytes, c.chunkBytes), core::base64Encode(bytes))
            << c.size << " bytes in chunks of " << c.chunkBytes;
    }
}

TEST(Base64FromBytes, PaddingOnlyAtTheVeryEnd) {
    const std::string encoded = base64FromBytes(pattern(8191));
    ASSERT_TRUE(encoded.ends_with("=="));
    EXPECT_EQ(encoded.find('='), encoded.size() - 2);
}

TEST(Base64FromBytes, EmptyInputIsEmptyText) {
    EXPECT_EQ(base64FromBytes({}), "");
}

TEST(Base64FromBytes, ChunkSizeMustBeAnIntegerOfAtLeastThree) {
    const core::Bytes bytes = pattern(9);
    for (const double bad : {2.0, 0.0, -3.0, 3.5, std::nan(""), HUGE_VAL}) {
        try {
            base64FromBytes(bytes, bad);
            ADD_FAILURE() << "accepted chunkBytes " << bad;
        } catch (const core::RangeError& error) {
            EXPECT_STREQ(error.what(), "chunkBytes must be at least 3.");
        }
    }
}

}  // namespace
}  // namespace tovu::platform
