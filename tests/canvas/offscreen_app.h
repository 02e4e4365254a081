#pragma once
// Text drawing needs a QGuiApplication; tests run it on the offscreen platform.
#include <QGuiApplication>

namespace tovu::testing {

inline void ensureGuiApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tovu-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down from exit handlers crashes in its device registry.
    new QGuiApplication(argc, argv);
}

}  // namespace tovu::testing
