// The hand sensor's camera as far as it can be tested without a device: the choice among a
// camera's formats, the names of its failures, the packing of its images, and a machine with
// no camera (not available; opening fails with NotFoundError on the interface thread).
#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>

#include "host/hand_camera.h"

namespace tovu::host {
namespace {

using engine::hand::CameraRequest;

TEST(HandCamera, ChoosesTheFormatClosestToTheRequest) {
    const CameraRequest vga;  // 640 × 480 at 30
    struct Case {
        const char* what;
        QList<CameraFormatOffer> offers;
        int expected;
    };
    const Case cases[] = {
        {"none", {}, -1},
        {"nearest size", {{{1280, 720}, 5, 30}, {{640, 480}, 5, 30}, {{320, 240}, 5, 30}}, 1},
        {"size before rate", {{{640, 480}, 5, 15}, {{800, 600}, 5, 30}}, 0},
        {"a range holding 30", {{{640, 480}, 60, 60}, {{640, 480}, 15, 30}}, 1},
        {"then the faster", {{{640, 480}, 5, 30}, {{640, 480}, 5, 60}}, 1},
        {"nearest when none fits", {{{1920, 1080}, 5, 30}, {{1280, 720}, 5, 30}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(closestCameraFormat(c.offers, vga), c.expected) << c.what;
}

TEST(HandCamera, NamesFailuresLikeTheWebDoes) {
    struct Case {
        const char* message;
        const char* name;
    };
    const Case cases[] = {
        {"Permission denied", "NotAllowedError"},
        {"Camera access not allowed", "NotAllowedError"},
        {"No camera found", "NotFoundError"},
        {"Device or resource busy", "NotReadableError"},
        {"Failed to start the camera", "NotReadableError"},
    };
    for (const auto& c : cases) {
        const auto error = cameraError(QString::fromUtf8(c.message));
        EXPECT_EQ(error.name, c.name) << c.message;
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(HandCamera, ImagesBecomePackedRgbRows) {
    // 3 pixels wide: 9 bytes of RGB per row, which Qt pads to 12 in the image.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    image.setPixelColor(2, 1, QColor(200, 100, 50));
    const auto frame = toVideoFrame(image, 125.0);
    EXPECT_EQ(frame.width, 3);
    EXPECT_EQ(frame.height, 2);
    EXPECT_EQ(frame.timeMs, 125.0);
    ASSERT_EQ(frame.rgb.size(), 18u);
    EXPECT_EQ(frame.rgb[0], 10);
    EXPECT_EQ(frame.rgb[1], 20);
    EXPECT_EQ(frame.rgb[2], 30);
    EXPECT_EQ(frame.rgb[15], 200);
    EXPECT_EQ(frame.rgb[16], 100);
    EXPECT_EQ(frame.rgb[17], 50);
}

TEST(HandCamera, WithoutACameraItIsUnavailableAndOpeningIsNotFound) {
    static int argc = 1;
    static char name[] = "hand_camera_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    if (!QMediaDevices::videoInputs().isEmpty()) {
        GTEST_SKIP() << "this machine has a camera";
    }
    QtHandCamera camera;
    EXPECT_FALSE(camera.available());
    std::optional<std::optional<engine::hand::SensorError>> answer;
    camera.open(CameraRequest{}, [&](std::optional<engine::hand::SensorError> e) { answer = e; });
    EXPECT_FALSE(answer.has_value());  // answered later, from the event loop
    QElapsedTimer waited;
    waited.start();
    while (!answer && waited.elapsed() < 5000) QCoreApplication::processEvents();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->name, "NotFoundError");
    EXPECT_FALSE(camera.live());
    EXPECT_FALSE(camera.takeFrame().has_value());
    camera.close();
    camera.close();
}

}  // namespace
}  // namespace tovu::host
