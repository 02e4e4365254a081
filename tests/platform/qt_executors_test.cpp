#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/native_api.h"
#include "platform/qt_executors.h"

namespace tovu::platform {
namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "platform_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

TEST(QtExecutors, WorkerCommandsRunOffTheInterfaceThreadAndReplyOnIt) {
    QCoreApplication& app = application();
    const std::thread::id interfaceThread = std::this_thread::get_id();
    std::thread::id handlerThread, replyThread, dialogThread;

    auto table = std::make_shared<CommandTable>();
    table->add("read_text_document", [&](const core::Json&) {
        handlerThread = std::this_thread::get_id();
        return CommandResult(core::Json("text"));
    });
    table->add(
        "save_file_dialog",
        [&](const core::Json&) {
            dialogThread = std::this_thread::get_id();
            return CommandResult(core::Json(nullptr));
        },
        CommandThread::Interface);
    NativeBridge bridge(table, queuedExecutor(&app), threadPoolExecutor());

    QEventLoop loop;
    int replies = 0;
    const auto done = [&]() {
        if (++replies == 2) loop.quit();
    };
    readTextDocument(bridge, "/x", [&](Outcome<std::string> outcome) {
        replyThread = std::this_thread::get_id();
        EXPECT_EQ(outcome.value(), "text");
        done();
    });
    saveFileDialog(bridge, std::nullopt, std::nullopt,
                   [&](Outcome<std::optional<std::string>> outcome) {
                       EXPECT_TRUE(outcome.ok());
                       done();
                   });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();

    ASSERT_EQ(replies, 2);
    EXPECT_NE(handlerThread, interfaceThread);
    EXPECT_EQ(replyThread, interfaceThread);
    EXPECT_EQ(dialogThread, interfaceThread);
}

TEST(QtExecutors, NothingIsQueuedOntoADestroyedContext) {
    application();
    auto context = std::make_unique<QObject>();
    const Executor post = queuedExecutor(context.get());
    context.reset();
    bool ran = false;
    post([&ran]() { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovu::platform
