#pragma once
// The Player shell as the desktop sees it: its state published to the media controls (MPRIS2)
// and the screen held awake while an Edition plays. Driven once per display frame; it looks at
// the shell only when the shell's view has changed, so an idle frame costs one comparison.
//
// Thread contract: interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/media_session.h"
#include "host/screen_saver.h"
#include "model/player_shell.h"

class QDBusConnection;

namespace tovu::app {

// What the desktop is told about the shell right now.
host::MediaState mediaState(const model::PlayerShell& shell);

class DesktopMedia {
  public:
    // `raise` and `quit` come from the window and the application. Nothing is served until
    // start().
    DesktopMedia(model::PlayerShell& shell, std::function<void()> raise,
                 std::function<void()> quit);
    ~DesktopMedia();
    DesktopMedia(const DesktopMedia&) = delete;
    DesktopMedia& operator=(const DesktopMedia&) = delete;

    // Serves the media controls on `bus` and holds the screen saver through it; artwork files
    // go to `artFolder`. False (with `error`) when the bus has no room for the player; the
    // screen is still held.
    bool start(const QDBusConnection& bus, const std::string& artFolder,
               std::string* error = nullptr);
    // Every display frame.
    void frame();

    const host::MediaSession* session() const { return session_.get(); }
    const host::ScreenSaverInhibitor* inhibitor() const { return inhibitor_.get(); }

  private:
    model::PlayerShell& shell_;
    std::function<void()> raise_;
    std::function<void()> quit_;
    std::unique_ptr<host::MediaSession> session_;
    std::unique_ptr<host::ScreenSaverInhibitor> inhibitor_;
    std::uint64_t seenRevision_ = 0;
    bool seenAny_ = false;
};

}  // namespace tovu::app
