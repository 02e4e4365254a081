#include "player/desktop_media.h"

#include <QDBusConnection>

namespace tovu::app {

host::MediaState mediaState(const model::PlayerShell& shell) {
    host::MediaState state;
    const auto& current = shell.current();
    if (!current) return state;
    state.open = true;
    state.playing = shell.playing();
    state.id = current->id.empty() ? current->token : current->id;
    state.title = current->presentation.title;
    state.author = current->presentation.author;
    state.artwork = current->presentation.artwork;
    state.durationSeconds = current->presentation.duration;
    state.positionSeconds = shell.elapsedSeconds();
    return state;
}

DesktopMedia::DesktopMedia(model::PlayerShell& shell, std::function<void()> raise,
                           std::function<void()> quit)
    : shell_(shell), raise_(std::move(raise)), quit_(std::move(quit)) {}

DesktopMedia::~DesktopMedia() = default;

bool DesktopMedia::start(const QDBusConnection& bus, const std::string& artFolder,
                         std::string* error) {
    inhibitor_ = std::make_unique<host::ScreenSaverInhibitor>(bus, "TOVU Player");
    host::MediaControls controls;
    controls.play = [this] { shell_.play(); };
    controls.pause = [this] { shell_.pause(); };
    controls.togglePlay = [this] { shell_.togglePlay(); };
    // Stop: stand by and go back to the sealed start, so the next play begins at 00:00.
    controls.stop = [this] {
        if (!shell_.current()) return;
        shell_.pause();
        shell_.restart();
    };
    controls.raise = raise_;
    controls.quit = quit_;
    auto session = std::make_unique<host::MediaSession>(std::move(controls), artFolder);
    if (!session->start(bus, error)) return false;
    session_ = std::move(session);
    seenAny_ = false;
    frame();
    return true;
}

void DesktopMedia::frame() {
    if (seenAny_ && shell_.revision() == seenRevision_) return;
    seenAny_ = true;
    seenRevision_ = shell_.revision();
    if (inhibitor_) inhibitor_->setWanted(shell_.playing());
    if (session_) session_->publish(mediaState(shell_));
}

}  // namespace tovu::app
