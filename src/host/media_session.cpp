#include "host/media_session.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/base64.h"
#include "core/hash.h"

namespace tovu::host {
namespace {

constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
constexpr const char* IDENTITY = "TOVU Player";
constexpr const char* TRACK_PREFIX = "/org/tovu/player/edition/";
constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr double MICROSECONDS = 1e6;

// What a client may learn by introspection; the properties themselves are served from the
// snapshot below.
constexpr const char* INTROSPECTION = R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/>
  <method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/>
  <property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/>
  <property name="Identity" type="s" access="read"/>
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="Next"/>
  <method name="Previous"/>
  <method name="Pause"/>
  <method name="PlayPause"/>
  <method name="Stop"/>
  <method name="Play"/>
  <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
  <method name="SetPosition">
    <arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/>
  </method>
  <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
  <signal name="Seeked"><arg name="Position" type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Rate" type="d" access="readwrite"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Volume" type="d" access="readwrite"/>
  <property name="Position" type="x" access="read"/>
  <property name="MinimumRate" type="d" access="read"/>
  <property name="MaximumRate" type="d" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="CanControl" type="b" access="read"/>
</interface>
)";

QVariantMap rootProperties() {
    return QVariantMap{
        {"CanQuit", true},
        {"CanRaise", true},
        {"HasTrackList", false},
        {"Identity", QString(IDENTITY)},
        {"DesktopEntry", QString(DESKTOP_ENTRY_NAME)},
        // Editions come by file: the file manager, a second launch, the open dialog.
        {"SupportedUriSchemes", QStringList{}},
        {"SupportedMimeTypes", QStringList{EDITION_MIME_TYPE}},
    };
}

QVariantMap playerProperties(const MediaState& state, const QString& artUrl) {
    return QVariantMap{
        {"PlaybackStatus", playbackStatus(state)},
        // An Edition plays at its own pace: no rate, no seeking, no skipping.
        {"Rate", 1.0},
        {"MinimumRate", 1.0},
        {"MaximumRate", 1.0},
        // The output level is the listener's LEVEL fader, set in the Player itself.
        {"Volume", 1.0},
        {"Metadata", mprisMetadata(state, artUrl)},
        {"CanGoNext", false},
        {"CanGoPrevious", false},
        {"CanPlay", state.open},
        {"CanPause", state.open},
        {"CanSeek", false},
        {"CanControl", true},
    };
}

}  // namespace

QString playbackStatus(const MediaState& state) {
    if (state.open && state.playing) return "Playing";
    if (state.open && state.positionSeconds > 0) return "Paused";
    return "Stopped";
}

QVariantMap mprisMetadata(const MediaState& state, const QString& artUrl) {
    QVariantMap metadata;
    if (!state.open) {
        metadata["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(NO_TRACK));
        return metadata;
    }
    // An object path allows only [A-Za-z0-9_]: the id is hashed into hex digits.
    const std::string track = TRACK_PREFIX + core::hex8(core::fnv1a(state.id));
    metadata["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(QString::fromStdString(track)));
    metadata["xesam:title"] = QString::fromStdString(state.title);
    if (!state.author.empty())
        metadata["xesam:artist"] = QStringList{QString::fromStdString(state.author)};
    if (state.durationSeconds > 0)
        metadata["mpris:length"] = static_cast<qlonglong>(state.durationSeconds * MICROSECONDS);
    if (!artUrl.isEmpty()) metadata["mpris:artUrl"] = artUrl;
    return metadata;
}

QString artworkFile(const std::string& dataUrl, const std::string& folder) {
    constexpr std::string_view PREFIX = "data:image/";
    constexpr std::string_view MARKER = ";base64,";
    std::string_view text(dataUrl);
    if (!text.starts_with(PREFIX)) return {};
    text.remove_prefix(PREFIX.size());
    const std::size_t marker = text.find(MARKER);
    if (marker == std::string_view::npos) return {};
    const std::string type(text.substr(0, marker));
    if (type != "png" && type != "jpeg" && type != "webp") return {};
    const std::string_view payload = text.substr(marker + MARKER.size());
    const auto bytes = core::base64Decode(payload);
    if (!bytes || bytes->empty()) return {};

    namespace fs = std::filesystem;
    const fs::path file =
        fs::path(folder) / ("artwork-" + core::hex8(core::fnv1a(payload)) + "." + type);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        fs::create_directories(folder, ec);
        const fs::path partial = file.string() + ".part";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<std::streamsize>(bytes->size()));
            if (!out) return {};
        }
        fs::rename(partial, file, ec);
        if (ec) return {};
    }
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
}

// ---------------------------------------------------------------------------------------------

struct MediaSession::Impl final : QDBusVirtualObject {
    MediaControls controls;
    std::string artFolder;
    std::optional<QDBusConnection> bus;
    QString service;

    // Published on the interface thread, read on whichever thread the bus answers from.
    mutable std::mutex mutex;
    MediaState published;
    QVariantMap root = rootProperties();
    QVariantMap player;
    std::chrono::steady_clock::time_point publishedAt = std::chrono::steady_clock::now();
    bool havePublished = false;
    std::string artSource;
    QString artUrl;

    QString introspect(const QString&) const override { return INTROSPECTION; }

    qlonglong positionMicroseconds() const {
        double seconds = published.positionSeconds;
        if (published.playing)
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - publishedAt)
                           .count();
        return static_cast<qlonglong>(seconds * MICROSECONDS);
    }

    std::optional<QVariant> property(const QString& interface, const QString& name) const {
        std::lock_guard lock(mutex);
        if (interface == MPRIS_ROOT_INTERFACE && root.contains(name)) return root.value(name);
        if (interface == MPRIS_PLAYER_INTERFACE) {
            if (name == "Position") return QVariant::fromValue(positionMicroseconds());
            if (player.contains(name)) return player.value(name);
        }
        return std::nullopt;
    }

    QVariantMap allProperties(const QString& interface) const {
        std::lock_guard lock(mutex);
        if (interface == MPRIS_ROOT_INTERFACE) return root;
        if (interface == MPRIS_PLAYER_INTERFACE) {
            QVariantMap all = player;
            all["Position"] = QVariant::fromValue(positionMicroseconds());
            return all;
        }
        return {};
    }

    // Runs `action` on the interface thread (this object lives there).
    void post(const std::function<void()>& action) {
        if (!action) return;
        QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString interface = message.interface();
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (interface == PROPERTIES_INTERFACE) {
            if (member == "Get" && args.size() == 2) {
                const auto value = property(args[0].toString(), args[1].toString());
                connection.send(
                    value ? message.createReply(QVariant::fromValue(QDBusVariant(*value)))
                          : message.createErrorReply("org.freedesktop.DBus.Error.UnknownProperty",
                                                     "no such property: " + args[1].toString()));
                return true;
            }
            if (member == "GetAll" && args.size() == 1) {
                connection.send(message.createReply(allProperties(args[0].toString())));
                return true;
            }
            if (member == "Set" && args.size() == 3) {
                // Rate and Volume are writable by the interface's rules; an Edition keeps its
                // pace and the level is the listener's fader, so a write changes nothing.
                const QString name = args[1].toString();
                connection.send(
                    name == "Rate" || name == "Volume"
                        ? message.createReply()
                        : message.createErrorReply("org.freedesktop.DBus.Error.PropertyReadOnly",
                                                   "read-only property: " + name));
                return true;
            }
            return false;
        }
        const bool root = interface == MPRIS_ROOT_INTERFACE || interface.isEmpty();
        const bool player = interface == MPRIS_PLAYER_INTERFACE || interface.isEmpty();
        std::function<void()> action;
        bool known = true;
        if (root && member == "Raise") {
            action = controls.raise;
        } else if (root && member == "Quit") {
            action = controls.quit;
        } else if (player && member == "Play") {
            action = controls.play;
        } else if (player && member == "Pause") {
            action = controls.pause;
        } else if (player && member == "PlayPause") {
            action = controls.togglePlay;
        } else if (player && member == "Stop") {
            action = controls.stop;
        } else if (player && (member == "Next" || member == "Previous" || member == "Seek" ||
                              member == "SetPosition")) {
            // No list to move in and no position to seek to: ignored, as the interface asks.
        } else if (player && member == "OpenUri") {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.NotSupported",
                                                     "Editions are opened as files"));
            return true;
        } else {
            known = false;
        }
        if (!known) return false;
        post(action);
        connection.send(message.createReply());
        return true;
    }

    void announce(const QVariantMap& changed) {
        if (!bus || changed.isEmpty()) return;
        QDBusMessage signal =
            QDBusMessage::createSignal(MPRIS_PATH, PROPERTIES_INTERFACE, "PropertiesChanged");
        signal << QString(MPRIS_PLAYER_INTERFACE) << changed << QStringList{};
        bus->send(signal);
    }
};

MediaSession::MediaSession(MediaControls controls, std::string artFolder)
    : impl_(std::make_unique<Impl>()) {
    impl_->controls = std::move(controls);
    impl_->artFolder = std::move(artFolder);
    impl_->player = playerProperties(MediaState{}, {});
}

MediaSession::~MediaSession() {
    if (impl_->bus) {
        impl_->bus->unregisterObject(MPRIS_PATH);
        if (!impl_->service.isEmpty()) impl_->bus->unregisterService(impl_->service);
    }
}

bool MediaSession::start(QDBusConnection bus, std::string* error) {
    if (!bus.isConnected()) {
        if (error) *error = "no session bus";
        return false;
    }
    if (!bus.registerVirtualObject(MPRIS_PATH, impl_.get())) {
        if (error) *error = "the player object could not be registered";
        return false;
    }
    QString name = MPRIS_SERVICE;
    if (!bus.registerService(name)) {
        name += ".instance" + QString::number(::getpid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(MPRIS_PATH);
            if (error)
                *error =
                    "the bus name could not be taken: " + bus.lastError().message().toStdString();
            return false;
        }
    }
    impl_->service = name;
    impl_->bus = bus;
    return true;
}

void MediaSession::publish(const MediaState& state) {
    Impl& s = *impl_;
    QVariantMap changed;
    {
        std::lock_guard lock(s.mutex);
        const bool positionJumped =
            s.havePublished && (state.playing != s.published.playing ||
                                state.positionSeconds < s.published.positionSeconds);
        if (s.havePublished && state == s.published) return;
        // The position moves by itself while playing: only a change of anything else (or a
        // jump of the position) is news.
        MediaState withoutPosition = state;
        withoutPosition.positionSeconds = s.published.positionSeconds;
        const bool onlyPositionMoved = s.havePublished && withoutPosition == s.published;
        const std::string art = state.open ? state.artwork.value_or("") : "";
        if (art != s.artSource) {
            s.artSource = art;
            s.artUrl = art.empty() ? QString() : artworkFile(art, s.artFolder);
        }
        s.published = state;
        s.publishedAt = std::chrono::steady_clock::now();
        s.havePublished = true;
        if (onlyPositionMoved && !positionJumped) return;
        const QVariantMap now = playerProperties(state, s.artUrl);
        for (auto it = now.begin(); it != now.end(); ++it)
            if (s.player.value(it.key()) != it.value()) changed[it.key()] = it.value();
        s.player = now;
    }
    s.announce(changed);
}

QString MediaSession::serviceName() const {
    return impl_->service;
}

}  // namespace tovu::host
