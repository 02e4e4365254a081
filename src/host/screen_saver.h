#pragma once
// Keeps the screen from blanking (and the session from idling into sleep) while an Edition
// plays: the freedesktop ScreenSaver interface on the session bus (Inhibit answers a cookie,
// UnInhibit gives it back). The desktop's own screen saver service implements it, and on the
// common desktops the same inhibition holds off idle suspend.
//
// Calls never block the interface thread while the Player runs: Inhibit is asked
// asynchronously, and a release wanted before its cookie came back is sent when it comes. Only
// the release at destruction waits (briefly), so that a quitting Player does not leave the
// screen held.
//
// Thread contract: interface thread only (the replies arrive there through the event loop).
#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class QObject;

namespace tovu::host {

inline constexpr const char* SCREEN_SAVER_SERVICE = "org.freedesktop.ScreenSaver";
inline constexpr const char* SCREEN_SAVER_PATH = "/org/freedesktop/ScreenSaver";
inline constexpr const char* SCREEN_SAVER_INTERFACE = "org.freedesktop.ScreenSaver";
inline constexpr const char* INHIBIT_REASON = "An Edition is playing";

class ScreenSaverInhibitor {
  public:
    ScreenSaverInhibitor(QDBusConnection bus, QString application);
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // True while an Edition plays. Repeating the same answer does nothing.
    void setWanted(bool wanted);
    bool wanted() const { return wanted_; }
    // The cookie the desktop gave, while held.
    std::optional<std::uint32_t> cookie() const { return cookie_; }

  private:
    void ask();
    void release();

    QDBusConnection bus_;
    QString application_;
    bool wanted_ = false;
    bool asking_ = false;
    std::optional<std::uint32_t> cookie_;
    std::unique_ptr<QObject> context_;  // owns the reply watchers; gone with this object
};

}  // namespace tovu::host
