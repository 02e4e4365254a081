// A small program that runs the single-instance service the way tovu-player does, for the
// tests that need two real processes.
//
//   tovu_instance_peer RUNTIME_FOLDER DATA_ROOT [ARGUMENT...]
//
// Prints "role primary|secondary|standalone|unreachable" first. A primary then prints
// "listening", one line "open-document <JSON string>" per open-document event and "raise"
// per second launch. Its automation interface answers {"op":"invoke","command":...,"args":...}
// through the native command table and {"op":"quit"}.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <QCoreApplication>
#include <QDir>

#include "host/document_commands.h"
#include "host/launch.h"
#include "host/single_instance.h"
#include "platform/qt_executors.h"

using namespace tovu;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

const char* roleWord(host::SingleInstance::Role role) {
    switch (role) {
        case host::SingleInstance::Role::Primary:
            return "primary";
        case host::SingleInstance::Role::Secondary:
            return "secondary";
        case host::SingleInstance::Role::Standalone:
            return "standalone";
        case host::SingleInstance::Role::Unreachable:
            return "unreachable";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: tovu_instance_peer RUNTIME_FOLDER DATA_ROOT [ARGUMENT...]\n";
        return 64;
    }
    std::vector<std::string> arguments{argv[0]};
    for (int i = 3; i < argc; ++i) arguments.emplace_back(argv[i]);

    host::SingleInstance instance(argv[1]);
    const host::SingleInstance::Claim claim =
        instance.claim(arguments, QDir::currentPath().toStdString());
    say(std::string("role ") + roleWord(claim.role) +
        (claim.detail.empty() ? "" : " " + claim.detail));
    if (claim.role == host::SingleInstance::Role::Secondary) return 0;
    if (claim.role != host::SingleInstance::Role::Primary) return 2;

    QCoreApplication application(argc, argv);
    auto state = std::make_shared<host::TovuState>();
    host::DocumentServices services;
    services.dataRoot = host::fixedDataRoot(argv[2]);
    auto table = std::make_shared<platform::CommandTable>();
    host::registerNativeCommands(*table, std::make_shared<host::DocumentCommands>(state, services));
    platform::NativeBridge bridge(table, platform::queuedExecutor(&application),
                                  platform::threadPoolExecutor());
    host::adoptLaunchDocument(*state, arguments);

    bridge.listenForOpenDocument([](const std::string& path) {
        say("open-document " + core::toJsonText(core::Json(path)));
    });
    instance.onSecondLaunch([&](const host::SecondLaunch& launch) {
        host::acceptSecondLaunch(
            *state, launch, [&](const std::string& path) { bridge.emitOpenDocument(path); },
            []() { say("raise"); });
    });
    instance.setAutomationHandler([&](const core::Json& request) -> core::Json {
        const std::string op = request.value("op", "");
        if (op == "quit") {
            QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
            return {{"ok", true}};
        }
        if (op != "invoke") return {{"error", "unknown op"}};
        const platform::CommandResult result =
            bridge.invokeSync(request.value("command", ""), request.value("args", core::Json()));
        if (result.isJson()) return {{"ok", result.json()}};
        if (result.isBytes()) return {{"ok", result.bytes().size()}};
        return {{"error", result.rejection()}};
    });
    std::string problem;
    if (!instance.listen(&problem)) {
        say("listen failed " + problem);
        return 3;
    }
    say("listening");
    return application.exec();
}
