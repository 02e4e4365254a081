#pragma once
// The application context: identifier, window list and the embedded assets, built once at
// start on a thread of its own with a generous stack (asset decoding and the first engine
// tables may recurse deeply; the interface thread's stack is left alone).
#include <QByteArray>
#include <QString>
#include <map>
#include <string>

namespace tovu::app {

struct WindowConfig {
    QString label;
    QString title;
    int width;
    int height;
    int minWidth;
    int minHeight;
};

struct AppContext {
    QString identifier;
    std::map<QString, WindowConfig> windows;
    // Embedded asset path (":/fonts/…") → its bytes, read once.
    std::map<QString, QByteArray> assets;
};

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8u * 1024u * 1024u;

// Builds the context on a dedicated thread with an 8 MiB stack and waits for it. Throws
// std::runtime_error when the thread cannot be created or building fails.
AppContext buildAppContext();

}  // namespace tovu::app
