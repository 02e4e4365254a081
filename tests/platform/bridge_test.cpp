#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/bridge.h"
#include "platform/native_api.h"

namespace tovu::platform {
namespace {

// A table where every command answers with the arguments it received.
std::shared_ptr<CommandTable> echoTable() {
    auto table = std::make_shared<CommandTable>();
    for (const CommandSignature& signature : commandSignatures()) {
        table->add(signature.name, [](const core::Json& args) { return CommandResult(args); });
    }
    return table;
}

TEST(CommandTable, RefusesMalformedCallsAsPlainStrings) {
    struct Case {
        const char* command;
        const char* args;
        const char* mentions;
    };
    const Case CASES[] = {
        {"format_disk", "{}", "format_disk"},
        {"list_recent_documents", R"({"dir":"music"})", "unknown folder key \"music\""},
        {"list_recent_documents", R"({"dir":3})", "dir"},
        {"list_recent_documents", R"({})", "dir"},
        {"list_recent_documents", R"({"dir":"sessions","limit":-1})", "limit"},
        {"list_recent_documents", R"({"dir":"sessions","limit":2.5})", "limit"},
        {"list_recent_documents", R"({"dir":"sessions","limit":"10"})", "limit"},
        {"read_text_document", R"({"path":5})", "path"},
        {"read_text_document", R"({"path":"a\u0000b"})", "NUL"},
        {"read_binary_document", R"([])", "object"},
        {"save_text_document", R"({"target":{"dir":"nope","name":"x"},"contents":""})", "nope"},
        {"save_text_document", R"({"target":{"overwrite":"yes"},"contents":""})", "overwrite"},
        {"save_text_document", R"({"target":"x.tovu","contents":""})", "target"},
        {"save_binary_document", R"({"target":{},"contents":[1,2]})", "contents"},
        {"open_file_dialog", R"({"filters":[{"name":"x"}]})", "extensions"},
        {"open_file_dialog", R"({"multiple":"true"})", "multiple"},
        {"save_file_dialog", R"({"defaultName":false})", "defaultName"},
    };
    const auto table = echoTable();
    for (const Case& c : CASES) {
        const CommandResult result = table->invoke(c.command, core::parseJson(c.args));
        ASSERT_TRUE(result.isRefusal()) << c.command << " " << c.args;
        EXPECT_NE(result.refusal().text.find(c.mentions), std::string::npos)
            << result.refusal().text;
        EXPECT_TRUE(result.rejection().is_string());
        EXPECT_EQ(normaliseNativeError(result.rejection()).code, "unknown");
    }
}

TEST(CommandTable, HandlersSeeOnlyKnownMembersWithNullAsAbsent) {
    const auto table = echoTable();
    const CommandResult listed = table->invoke(
        "list_recent_documents", core::parseJson(R"({"dir":"roomPrints","limit":null,"x":1})"));
    ASSERT_TRUE(listed.isJson());
    EXPECT_EQ(core::toJsonText(listed.json()), R"({"dir":"roomPrints"})");

    const CommandResult saved = table->invoke(
        "save_text_document",
        core::parseJson(
            R"({"contents":"x","target":{"name":"a","dir":"exports","path":null,"extra":true}})"));
    ASSERT_TRUE(saved.isJson());
    EXPECT_EQ(core::toJsonText(saved.json()),
              R"({"target":{"dir":"exports","name":"a"},"contents":"x"})");

    EXPECT_TRUE(table->invoke("get_launch_document", nullptr).isJson());
    EXPECT_TRUE(table
                    ->invoke("list_recent_documents",
                             core::parseJson(R"({"dir":"sessions","limit":10000})"))
                    .isJson());
}

TEST(CommandTable, OnlyContractCommandsCanBeRegistered) {
    CommandTable table;
    EXPECT_THROW(
        table.add("delete_everything", [](const core::Json&) { return CommandResult(nullptr); }),
        std::invalid_argument);
}

TEST(CommandTable, AThrowingHandlerStillAnswersWithAnError) {
    CommandTable table;
    table.add("get_tovu_directories",
              [](const core::Json&) -> CommandResult { throw std::runtime_error("disk on fire"); });
    const CommandResult result = table.invoke("get_tovu_directories", core::Json::object());
    ASSERT_TRUE(result.isNativeError());
    EXPECT_EQ(result.nativeError(), (NativeError{"io", "disk on fire"}));
}

// Two queues standing in for the interface thread and the worker pool.
struct Queues {
    std::deque<Task> interface;
    std::deque<Task> worker;
    Executor post() {
        return [this](Task task) { interface.push_back(std::move(task)); };
    }
    Executor work() {
        return [this](Task task) { worker.push_back(std::move(task)); };
    }
    static void drain(std::deque<Task>& queue) {
        while (!queue.empty()) {
            Task task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }
};

TEST(NativeBridge, RunsCommandsOnTheirThreadAndRepliesOnTheInterfaceThread) {
    Queues queues;
    auto table = std::make_shared<CommandTable>();
    std::vector<std::string> ran;
    table->add("read_text_document", [&ran](const core::Json&) {
        ran.push_back("read");
        return CommandResult(core::Json("text"));
    });
    table->add(
        "open_file_dialog",
        [&ran](const core::Json&) {
            ran.push_back("dialog");
            return CommandResult(core::Json::array());
        },
        CommandThread::Interface);
    NativeBridge bridge(table, queues.post(), queues.work());

    std::vector<std::string> replies;
    bridge.invoke("read_text_document", {{"path", "/x"}}, [&](CommandResult result) {
        replies.push_back(result.json().get<std::string>());
    });
    bridge.invoke("open_file_dialog", core::Json::object(),
                  [&](CommandResult) { replies.push_back("chosen"); });
    EXPECT_TRUE(ran.empty());
    ASSERT_EQ(queues.worker.size(), 1u);
    ASSERT_EQ(queues.interface.size(), 1u);

    Queues::drain(queues.worker);
    EXPECT_EQ(ran, std::vector<std::string>{"read"});
    EXPECT_TRUE(replies.empty()) << "a reply must wait for the interface thread";
    Queues::drain(queues.interface);
    EXPECT_EQ(ran, (std::vector<std::string>{"read", "dialog"}));
    EXPECT_EQ(replies, (std::vector<std::string>{"text", "chosen"}));
}

TEST(NativeBridge, OpenDocumentEventReachesCurrentListenersOnTheInterfaceThread) {
    Queues queues;
    NativeBridge bridge(std::make_shared<CommandTable>(), queues.post(), queues.work());
    std::vector<std::string> first, second;
    Unsubscribe stopFirst;
    stopFirst = listenForOpenDocument(bridge, [&](const std::string& path) {
        first.push_back(path);
        stopFirst();  // a handler may unsubscribe itself while being called
    });
    Unsubscribe stopSecond =
        bridge.listenForOpenDocument([&](const std::string& path) { second.push_back(path); });

    bridge.emitOpenDocument("/a.tovu");
    EXPECT_TRUE(first.empty());
    Queues::drain(queues.interface);
    bridge.emitOpenDocument("/b.tovu");
    Queues::drain(queues.interface);
    stopSecond();
    bridge.emitOpenDocument("/c.tovu");
    Queues::drain(queues.interface);

    EXPECT_EQ(first, std::vector<std::string>{"/a.tovu"});
    EXPECT_EQ(second, (std::vector<std::string>{"/a.tovu", "/b.tovu"}));
}

// The typed calls against a table that records each request and answers from a script.
class TypedCalls : public ::testing::Test {
  protected:
    void answer(const std::string& command, CommandResult result) {
        table_->add(command, [this, command, result](const core::Json& args) {
            requests_.push_back(core::toJsonText(core::Json{{command, args}}));
            return result;
        });
    }
    std::shared_ptr<CommandTable> table_ = std::make_shared<CommandTable>();
    NativeBridge bridge_{table_, inlineExecutor(), inlineExecutor()};
    std::vector<std::string> requests_;
};

TEST_F(TypedCalls, SendTheArgumentsOfTheContract) {
    answer("list_recent_documents", core::Json::array());
    answer("save_binary_document",
           core::parseJson(R"({"path":"/r/Exports/a.wav","name":"a.wav","renamed":false})"));
    answer("open_file_dialog", core::parseJson(R"(["/x/a.tovu"])"));

    listRecentDocuments(bridge_, "recordings", DEFAULT_RECENT_LIMIT, [](auto) {});
    WriteTarget target;
    target.dir = "exports";
    target.name = "a.wav";
    std::optional<WriteResult> written;
    saveBinaryDocument(bridge_, target, core::Bytes{0, 1, 2, 3},
                       [&](Outcome<WriteResult> outcome) { written = outcome.value(); });
    std::vector<std::string> chosen;
    openFileDialog(bridge_, std::vector<DialogFilter>{{"Rooms", {"room"}}}, true,
                   [&](Outcome<std::vector<std::string>> outcome) { chosen = outcome.value(); });

    EXPECT_EQ(
        requests_,
        (std::vector<std::string>{
            R"({"list_recent_documents":{"dir":"recordings","limit":25}})",
            R"({"save_binary_document":{"target":{"dir":"exports","name":"a.wav"},"contents":"AAECAw=="}})",
            R"({"open_file_dialog":{"filters":[{"name":"Rooms","extensions":["room"]}],"multiple":true}})",
        }));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->name, "a.wav");
    EXPECT_EQ(chosen, std::vector<std::string>{"/x/a.tovu"});
}

TEST_F(TypedCalls, RejectWithWhatTheInterfaceWouldReceive) {
    answer("read_text_document", NativeError{"denied", "path traversal is not allowed"});
    answer("read_binary_document", core::Json("not bytes"));
    std::optional<NativeError> denied, invalid, refused;
    readTextDocument(bridge_, "/r/../a", [&](Outcome<std::string> outcome) {
        ASSERT_FALSE(outcome.ok());
        denied = outcome.error();
    });
    readBinaryDocument(bridge_, "/r/a.wav", [&](Outcome<core::Bytes> outcome) {
        ASSERT_FALSE(outcome.ok());
        invalid = outcome.error();
    });
    getTovuDirectories(bridge_, [&](Outcome<Directories> outcome) {
        ASSERT_FALSE(outcome.ok());
        EXPECT_TRUE(outcome.rejection().is_string());
        refused = outcome.error("Couldn't find the folders.");
    });
    EXPECT_EQ(denied, (NativeError{"denied", "path traversal is not allowed"}));
    EXPECT_EQ(invalid,
              (NativeError{"unknown", "The desktop bridge returned an invalid audio buffer."}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, "unknown");
    EXPECT_NE(refused->message.find("get_tovu_directories"), std::string::npos);
}

TEST_F(TypedCalls, ReturnBinaryResultsAsBytes) {
    answer("read_binary_document", core::Bytes{9, 8, 7});
    core::Bytes received;
    readBinaryDocument(bridge_, "/r/a.wav",
                       [&](Outcome<core::Bytes> outcome) { received = outcome.value(); });
    EXPECT_EQ(received, (core::Bytes{9, 8, 7}));
}

}  // namespace
}  // namespace tovu::platform
