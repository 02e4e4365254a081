// The shipped icon set is what tools/make_icon draws, and it reads as the icon: a dark disc on a
// transparent square with a lit core, at every size.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "icon_art.h"

namespace {

namespace fs = std::filesystem;
const fs::path ICONS = fs::path(TOVU_DESKTOP_DIR) / "icons/hicolor";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IconSet, TheShippedSvgIsWhatTheToolWrites) {
    const fs::path svg = ICONS / "scalable/apps" / (std::string(tovu::icon::ICON_NAME) + ".svg");
    ASSERT_TRUE(fs::is_regular_file(svg)) << svg;
    EXPECT_EQ(readText(svg), tovu::icon::iconSvg())
        << "regenerate with: make_icon " << ICONS.string();
}

// Pixels, not bytes: the PNG encoder's compression may differ between library versions while
// the picture does not.
TEST(IconSet, EveryShippedPngIsWhatTheToolPaints) {
    for (const int size : tovu::icon::ICON_SIZES) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const fs::path png =
            ICONS / folder / "apps" / (std::string(tovu::icon::ICON_NAME) + ".png");
        QImage shipped(QString::fromStdString(png.string()));
        ASSERT_FALSE(shipped.isNull()) << png;
        shipped = shipped.convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = tovu::icon::iconImage(size);
        ASSERT_EQ(shipped.size(), drawn.size()) << folder;
        EXPECT_TRUE(shipped == drawn) << folder << ": regenerate with make_icon " << ICONS.string();
    }
}

TEST(IconSet, ADarkDiscWithALitCoreOnATransparentSquare) {
    for (const int size : tovu::icon::ICON_SIZES) {
        const QImage image = tovu::icon::iconImage(size);
        const int mid = size / 2;
        // Corners: outside the disc, nothing is painted.
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << size;
        // The core is the amber accent, opaque.
        const QColor core = image.pixelColor(mid, mid);
        EXPECT_EQ(core.alpha(), 255) << size;
        EXPECT_GT(core.red(), 150) << size;
        EXPECT_GT(core.red(), core.blue() + 60) << size;
        // Between the rings the ground is dark and opaque: the darkest pixel on the way up from
        // the third ring to the second.
        int darkest = 255;
        for (int y = mid - size * 86 / 256; y <= mid - size * 64 / 256; ++y) {
            const QColor ground = image.pixelColor(mid, y);
            EXPECT_EQ(ground.alpha(), 255) << size;
            darkest = std::min(darkest, ground.lightness());
        }
        EXPECT_LT(darkest, 90) << size;
    }
}

}  // namespace
