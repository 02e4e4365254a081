#pragma once
// The Player as the desktop's media controls see it: an MPRIS2 player on the session bus
// (org.mpris.MediaPlayer2.tovu at /org/mpris/MediaPlayer2), so media keys, the sound menu and
// tools like playerctl can play, pause and stop the open Edition and show its title, author,
// artwork and length.
//
// The bus side never touches the Player directly: property reads are answered from the last
// published snapshot (under a mutex, since the bus may ask from its own thread), and method
// calls are posted to the interface thread, where `MediaControls` runs them.
//
// Thread contract: construct, start(), publish() and destroy on the interface thread.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDBusConnection;

namespace tovu::host {

// What the desktop is told about the open Edition.
struct MediaState {
    bool open = false;  // an Edition is open
    bool playing = false;
    std::string id;  // a stable id of the open Edition (its library id)
    std::string title;
    std::string author;
    std::optional<std::string> artwork;  // a data URL (data:image/png;base64,…)
    int durationSeconds = 0;             // 0: open-ended
    double positionSeconds = 0;

    bool operator==(const MediaState&) const = default;
};

// What the desktop may ask of the Player; each runs on the interface thread.
struct MediaControls {
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> togglePlay;
    std::function<void()> stop;
    std::function<void()> raise;
    std::function<void()> quit;
};

inline constexpr const char* MPRIS_SERVICE = "org.mpris.MediaPlayer2.tovu";
inline constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
inline constexpr const char* MPRIS_ROOT_INTERFACE = "org.mpris.MediaPlayer2";
inline constexpr const char* MPRIS_PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* DESKTOP_ENTRY_NAME = "org.tovu.player";
inline constexpr const char* EDITION_MIME_TYPE = "application/x-tovu-edition";

// "Playing" while playing; "Paused" with an Edition open part-way; "Stopped" otherwise.
QString playbackStatus(const MediaState& state);
// The MPRIS metadata map: mpris:trackid, xesam:title, xesam:artist (when named), mpris:length in
// microseconds (when the Edition has a duration), mpris:artUrl (when `artUrl` is not empty).
QVariantMap mprisMetadata(const MediaState& state, const QString& artUrl);

// Writes a data URL's image into `folder` under a name taken from its content (written once;
// the same artwork is the same file) and answers its file:// URL; empty when the text is not a
// base64 image data URL or the file cannot be written.
QString artworkFile(const std::string& dataUrl, const std::string& folder);

class MediaSession {
  public:
    // `artFolder`: a private folder for the artwork files the desktop reads by URL.
    MediaSession(MediaControls controls, std::string artFolder);
    ~MediaSession();
    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    // Serves the player on `bus` and takes the service name (a name held by another process
    // gets ".instance<pid>" added, as MPRIS asks). False with `error` set when the bus refuses.
    bool start(QDBusConnection bus, std::string* error = nullptr);
    // The Player's state now; a change is announced with PropertiesChanged (the position is
    // read by the desktop when it wants it and is never announced).
    void publish(const MediaState& state);
    QString serviceName() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovu::host
