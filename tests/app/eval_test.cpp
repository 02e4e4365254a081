#include "cli/eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"

namespace tovu::cli {
namespace {

class Mismatch : public core::TypedError {
  public:
    Mismatch() : core::TypedError("sealed elsewhere") {}
    std::string errorClass() const override { return "EngineMismatch"; }
    Json members() const override { return Json{{"sealed", nullptr}, {"current", "QX-01"}}; }
};

EvalRegistry testRegistry() {
    EvalRegistry registry;
    registry.add("echo", [](const Json& args) { return args; });
    registry.add("describe", [](const Json& args) -> Json {
        const double x = requireArg(args, "x").get<double>();
        return Json{
            {"nan", std::isnan(x)}, {"inf", std::isinf(x)}, {"negzero", x == 0 && std::signbit(x)}};
    });
    registry.add("mismatch", [](const Json&) -> Json { throw Mismatch(); });
    registry.add("range", [](const Json&) -> Json { throw core::RangeError("too small"); });
    registry.add("plain", [](const Json&) -> Json { throw std::runtime_error("plain failure"); });
    return registry;
}

TEST(EvalDoor, TaggedArgumentsBecomePlainValues) {
    const EvalRegistry registry = testRegistry();
    struct Case {
        const char* tag;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"$nonfinite":"NaN"})", R"({"ok":{"nan":true,"inf":false,"negzero":false}})"},
        {R"({"$nonfinite":"-Infinity"})", R"({"ok":{"nan":false,"inf":true,"negzero":false}})"},
        {R"({"$negzero":true})", R"({"ok":{"nan":false,"inf":false,"negzero":true}})"},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(R"({"fn":"describe","args":{"x":)") + c.tag + "}}";
        EXPECT_EQ(registry.answerLine(line), c.expected) << c.tag;
    }
    EXPECT_EQ(registry.answerLine(
                  R"({"fn":"echo","args":{"a":{"$undefined":true},"b":[{"$utf16":[104,105]}]}})"),
              R"({"ok":{"b":["hi"]}})");
    // A lone surrogate survives the trip and is written escaped.
    EXPECT_EQ(registry.answerLine(R"({"fn":"echo","args":{"s":{"$utf16":[56320]}}})"),
              R"({"ok":{"s":"\udc00"}})");
    // Numbers are doubles: 2^53 + 1 reads as 2^53.
    EXPECT_EQ(registry.answerLine(R"({"fn":"echo","args":{"n":9007199254740993}})"),
              R"({"ok":{"n":9007199254740992}})");
}

TEST(EvalDoor, FailuresAreTypedAnswersNeverCrashes) {
    const EvalRegistry registry = testRegistry();
    EXPECT_EQ(
        registry.answerLine(R"({"fn":"mismatch"})"),
        R"({"error":{"error":"EngineMismatch","message":"sealed elsewhere","sealed":null,"current":"QX-01"}})");
    EXPECT_EQ(registry.answerLine(R"({"fn":"range"})"),
              R"({"error":{"error":"RangeError","message":"too small"}})");
    EXPECT_EQ(registry.answerLine(R"({"fn":"plain"})"),
              R"({"error":{"error":"Error","message":"plain failure"}})");
    const char* malformed[] = {"not json",
                               "[1,2]",
                               R"({"args":{}})",
                               R"({"fn":7})",
                               R"({"fn":"echo","args":3})",
                               R"({"fn":"unknownOp"})",
                               R"({"fn":"describe","args":{}})"};
    for (const char* line : malformed) {
        const Json answer = core::parseJson(registry.answerLine(line));
        EXPECT_EQ(answer["error"]["error"], "Error") << line;
    }
    EXPECT_NE(registry.answerLine(R"({"fn":"unknownOp"})").find("unknownOp"), std::string::npos);
}

TEST(EvalDoor, ServesLinesInOrderSkippingBlankOnes) {
    const EvalRegistry registry = testRegistry();
    std::istringstream in(
        "{\"fn\":\"echo\",\"args\":{\"i\":1}}\n\n   "
        "\nbroken\r\n{\"fn\":\"echo\",\"args\":{\"i\":2}}");
    std::ostringstream out;
    registry.serve(in, out);
    std::istringstream lines(out.str());
    std::string first, second, third, extra;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(first, R"({"ok":{"i":1}})");
    EXPECT_EQ(core::parseJson(second)["error"]["error"], "Error");
    EXPECT_EQ(third, R"({"ok":{"i":2}})");
    EXPECT_FALSE(std::getline(lines, extra));
}

}  // namespace
}  // namespace tovu::cli

#include "cli/commands.h"

namespace tovu::cli {
namespace {

TEST(HashCommand, PrintsThePinnedHashesOfBothVersions) {
    struct Case {
        Arguments args;
        const char* expected;
    };
    const Case cases[] = {{{}, "101c9e3e\n"},
                          {{"--version", "2.4.0"}, "101c9e3e\n"},
                          {{"--version=2.3.0"}, "ec828b4d\n"}};
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runHash(c.args, out, err), 0);
        EXPECT_EQ(out.str(), c.expected);
    }
    std::ostringstream out, err;
    EXPECT_EQ(runHash({"--version="}, out, err), 2);
    EXPECT_FALSE(err.str().empty());
}

}  // namespace
}  // namespace tovu::cli
