#include <gtest/gtest.h>

#include "platform/native_error.h"

namespace tovu::platform {
namespace {

struct NormaliseCase {
    const char* rejection;  // JSON text
    const char* code;
    const char* message;
};

TEST(NormaliseNativeError, KeepsOnlyStringMembersAndFallsBackOtherwise) {
    const NormaliseCase CASES[] = {
        {R"({"code":"denied","message":"path traversal is not allowed"})", "denied",
         "path traversal is not allowed"},
        {R"("disk full")", "unknown", "disk full"},
        {R"({"code":7})", "unknown", "Couldn't save."},
        {R"({"code":"io","message":42})", "io", "Couldn't save."},
        {R"({"message":"only a message"})", "unknown", "only a message"},
        {R"(null)", "unknown", "Couldn't save."},
        {R"(17)", "unknown", "Couldn't save."},
        {R"(["denied","x"])", "unknown", "Couldn't save."},
        {R"({})", "unknown", "Couldn't save."},
    };
    for (const NormaliseCase& c : CASES) {
        const NativeError error =
            normaliseNativeError(core::parseJson(c.rejection), "Couldn't save.");
        EXPECT_EQ(error.code, c.code) << c.rejection;
        EXPECT_EQ(error.message, c.message) << c.rejection;
    }
}

TEST(NormaliseNativeError, DefaultFallbackSentence) {
    EXPECT_EQ(normaliseNativeError(core::Json::object()).message, "The native operation failed.");
}

TEST(NativeErrorJson, HasExactlyCodeThenMessage) {
    EXPECT_EQ(core::toJsonText(NativeError{"too-large", "file is 600 MB"}.toJson()),
              R"({"code":"too-large","message":"file is 600 MB"})");
}

}  // namespace
}  // namespace tovu::platform
