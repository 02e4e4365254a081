// What the desktop's media controls are told, without a bus: the playback status, the metadata
// map and the artwork file the desktop reads by URL.
#include "host/media_session.h"

#include <gtest/gtest.h>

#include <QDBusObjectPath>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/base64.h"
#include "temp_folder.h"

namespace tovu::host {
namespace {

MediaState openEdition() {
    MediaState state;
    state.open = true;
    state.id = "edition-1";
    state.title = "Dusk";
    state.author = "Ada";
    state.durationSeconds = 90;
    return state;
}

TEST(MediaSession, PlaybackStatusFollowsTheTransport) {
    struct Case {
        bool open, playing;
        double position;
        const char* status;
    };
    for (const Case& c : {Case{false, false, 0, "Stopped"}, Case{true, false, 0, "Stopped"},
                          Case{true, true, 0, "Playing"}, Case{true, true, 12, "Playing"},
                          Case{true, false, 12, "Paused"}, Case{false, true, 3, "Stopped"}}) {
        MediaState state;
        state.open = c.open;
        state.playing = c.playing;
        state.positionSeconds = c.position;
        EXPECT_EQ(playbackStatus(state), c.status) << c.open << c.playing << c.position;
    }
}

TEST(MediaSession, MetadataNamesTheOpenEdition) {
    const QVariantMap none = mprisMetadata(MediaState{}, {});
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none["mpris:trackid"].value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");

    const QVariantMap full = mprisMetadata(openEdition(), "file:///run/art.png");
    EXPECT_EQ(full["xesam:title"].toString(), "Dusk");
    EXPECT_EQ(full["xesam:artist"].toStringList(), QStringList{"Ada"});
    EXPECT_EQ(full["mpris:length"].toLongLong(), 90'000'000);
    EXPECT_EQ(full["mpris:artUrl"].toString(), "file:///run/art.png");
    const QString track = full["mpris:trackid"].value<QDBusObjectPath>().path();
    EXPECT_TRUE(track.startsWith("/org/tovu/player/edition/")) << track.toStdString();
    // Another Edition is another track.
    MediaState other = openEdition();
    other.id = "edition-2";
    EXPECT_NE(mprisMetadata(other, {})["mpris:trackid"].value<QDBusObjectPath>().path(), track);

    // Open-ended, unnamed and without a picture: those keys are left out, not sent empty.
    MediaState bare = openEdition();
    bare.author.clear();
    bare.durationSeconds = 0;
    const QVariantMap sparse = mprisMetadata(bare, {});
    EXPECT_FALSE(sparse.contains("xesam:artist"));
    EXPECT_FALSE(sparse.contains("mpris:length"));
    EXPECT_FALSE(sparse.contains("mpris:artUrl"));
}

TEST(MediaSession, ArtworkIsWrittenOnceAsAFileOnlyForImageDataUrls) {
    testing::TempFolder folder;
    const std::string bytes = "\x89PNG\r\n\x1a\nnot really a picture";
    const std::string encoded = core::base64Encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const QString url = artworkFile("data:image/png;base64," + encoded, folder.path().string());
    ASSERT_FALSE(url.isEmpty());
    const std::string path = QUrl(url).toLocalFile().toStdString();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), folder.path());
    EXPECT_EQ(testing::readFile(path), bytes);
    EXPECT_EQ(artworkFile("data:image/png;base64," + encoded, folder.path().string()), url);

    for (const std::string& refused :
         {std::string("https://example.org/a.png"), "data:image/svg+xml;base64," + encoded,
          std::string("data:image/png;base64,@@@@"), std::string("data:image/png,plain")})
        EXPECT_TRUE(artworkFile(refused, folder.path().string()).isEmpty()) << refused;
}

}  // namespace
}  // namespace tovu::host
