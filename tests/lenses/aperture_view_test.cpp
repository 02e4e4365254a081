#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <vector>

#include "lens_test_support.h"
#include "lenses/aperture.h"
#include "ui/aperture_view.h"

namespace tovu::ui {
namespace {

using lenses::PointerType;

const QColor VOID_PIXEL(0x14, 0x12, 0x18);

class ApertureViewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() != nullptr) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "aperture-view-test";
        static char* argv[] = {name, nullptr};
        // Never destroyed: tearing Qt down from exit handlers crashes in its device registry.
        new QApplication(argc, argv);
    }

    ApertureViewTest()
        : aperture(lenses::createLenses(lenses::LensOptions{2, 2, 2})), view(aperture) {
        view.resize(300, 200);
        view.show();
        QCoreApplication::processEvents();
    }

    void flat(int lens, QColor c) {
        auto& layer = aperture.layer(lens);
        layer.setFillStyle(canvas::Colour{static_cast<std::uint8_t>(c.red()),
                                          static_cast<std::uint8_t>(c.green()),
                                          static_cast<std::uint8_t>(c.blue()), 1});
        layer.fillRect(0, 0, 300, 200);
    }

    lenses::Aperture aperture;
    ApertureView view;
};

TEST_F(ApertureViewTest, ResizingTheWidgetRefitsAndClearsEveryLayer) {
    EXPECT_EQ(aperture.geometry().width, 300);
    EXPECT_EQ(aperture.geometry().height, 200);
    auto state = lenses::testing::sounding(lenses::testing::fifth());
    for (int lens = 0; lens < static_cast<int>(aperture.size()); ++lens) {
        aperture.render(lens, -1, 1, state);
    }
    int resized = 0;
    view.onResized = [&] { ++resized; };
    view.resize(320, 210);
    QCoreApplication::processEvents();
    EXPECT_EQ(resized, 1);
    const double dpr = std::min(2.0, view.devicePixelRatioF());
    for (int lens = 0; lens < static_cast<int>(aperture.size()); ++lens) {
        const QImage& img = aperture.layer(lens).image();
        EXPECT_EQ(img.width(), static_cast<int>(std::lround(320 * dpr)));
        EXPECT_EQ(img.height(), static_cast<int>(std::lround(210 * dpr)));
        EXPECT_TRUE(lenses::testing::uniform(img, VOID_PIXEL)) << lens;
    }
}

TEST_F(ApertureViewTest, ShowsTheActiveLayerOverTheOutgoingOneByTheFade) {
    const QColor a(200, 0, 0);
    const QColor b(0, 0, 200);
    flat(lenses::FIELD_LENS, a);
    flat(lenses::NEURAL_LENS, b);
    auto shown = [&](double fade) {
        view.present(lenses::FIELD_LENS, lenses::NEURAL_LENS, fade);
        return view.grab().toImage().pixelColor(150, 100);
    };
    const QColor half = shown(0.5);
    // void → outgoing at 0.5 → active at 0.5.
    EXPECT_NEAR(half.red(), (0x14 * 0.5 + 0) * 0.5 + 200 * 0.5, 2);
    EXPECT_NEAR(half.blue(), (0x18 * 0.5 + 200 * 0.5) * 0.5, 2);
    EXPECT_EQ(shown(1.0), a);
    EXPECT_EQ(shown(0.0), b);
}

// The look dresses what is shown, steady or crossfading, and never the lens layers: their
// trails must go on from the undressed drawing.
TEST_F(ApertureViewTest, ALookDressesTheShownFrameAndNeverTheLayers) {
    const QColor a(200, 60, 30);
    const QColor b(20, 90, 160);
    flat(lenses::FIELD_LENS, a);
    flat(lenses::NEURAL_LENS, b);
    const auto rgb = [](const QColor& c) { return canvas::Rgb{c.redF(), c.greenF(), c.blueF()}; };
    const auto expectShown = [&](const canvas::Rgb& expected, const char* what) {
        const QColor shown = view.grab().toImage().pixelColor(150, 100);
        EXPECT_NEAR(shown.redF(), expected.r, 1.01 / 255) << what;
        EXPECT_NEAR(shown.greenF(), expected.g, 1.01 / 255) << what;
        EXPECT_NEAR(shown.blueF(), expected.b, 1.01 / 255) << what;
    };
    view.present(lenses::FIELD_LENS, -1, 1);

    ApertureLook look;
    look.saturation = 0.4;
    look.contrast = 1.3;
    view.setLook(look);
    expectShown(canvas::contrast(canvas::saturate(rgb(a), 0.4), 1.3), "filters");
    EXPECT_EQ(aperture.layer(lenses::FIELD_LENS).image().pixelColor(150, 100), a);

    look = {};
    const QColor wash(0, 0, 255, 102);  // blue at 40 %
    look.paintTint = [wash](QPainter& p, const QRectF& r) { p.fillRect(r, wash); };
    view.setLook(look);
    const canvas::Rgb blue{0, 0, 1};
    expectShown(canvas::overOpaque(rgb(a), canvas::blendColour(rgb(a), blue), 0.4), "colour wash");

    // Halfway through a crossfade the composite is dressed, not either layer alone.
    view.present(lenses::FIELD_LENS, lenses::NEURAL_LENS, 0.5);
    const QColor voidColour(0x14, 0x12, 0x18);
    const canvas::Rgb mixed{
        ((voidColour.redF() * 0.5 + b.redF() * 0.5) * 0.5 + a.redF() * 0.5),
        ((voidColour.greenF() * 0.5 + b.greenF() * 0.5) * 0.5 + a.greenF() * 0.5),
        ((voidColour.blueF() * 0.5 + b.blueF() * 0.5) * 0.5 + a.blueF() * 0.5)};
    const QColor shown = view.grab().toImage().pixelColor(150, 100);
    const canvas::Rgb expected = canvas::overOpaque(mixed, canvas::blendColour(mixed, blue), 0.4);
    EXPECT_NEAR(shown.redF(), expected.r, 3.0 / 255);
    EXPECT_NEAR(shown.greenF(), expected.g, 3.0 / 255);
    EXPECT_NEAR(shown.blueF(), expected.b, 3.0 / 255);

    view.setLook({});
    view.present(lenses::FIELD_LENS, -1, 1);
    EXPECT_EQ(view.grab().toImage().pixelColor(150, 100), a);
}

// The shown frame follows the layer through a crossfade and back to a steady frame in which
// only part of the layer changed: nothing of an earlier frame stays on screen.
TEST_F(ApertureViewTest, ADressedFrameFollowsEveryChangeOfTheLayer) {
    ApertureLook look;
    look.saturation = 0.5;
    view.setLook(look);
    const auto shownAt = [&](int x, int y) { return view.grab().toImage().pixelColor(x, y); };
    const auto dressed = [](const QColor& c) {
        const canvas::Rgb d = canvas::saturate({c.redF(), c.greenF(), c.blueF()}, 0.5);
        return QColor::fromRgbF(float(d.r), float(d.g), float(d.b));
    };
    const auto expectNear = [](const QColor& shown, const QColor& expected, const char* what) {
        EXPECT_NEAR(shown.red(), expected.red(), 1) << what;
        EXPECT_NEAR(shown.green(), expected.green(), 1) << what;
        EXPECT_NEAR(shown.blue(), expected.blue(), 1) << what;
    };
    const QColor a(200, 60, 30), b(20, 90, 160), c(240, 220, 40);
    flat(lenses::FIELD_LENS, a);
    view.present(lenses::FIELD_LENS, -1, 1);
    expectNear(shownAt(150, 100), dressed(a), "steady");

    flat(lenses::NEURAL_LENS, b);
    view.present(lenses::NEURAL_LENS, lenses::FIELD_LENS, 0.5);
    view.grab();
    view.present(lenses::NEURAL_LENS, -1, 1);
    expectNear(shownAt(150, 100), dressed(b), "steady after a crossfade");

    auto& layer = aperture.layer(lenses::NEURAL_LENS);
    layer.setFillStyle(canvas::Colour{240, 220, 40, 1});
    layer.fillRect(10, 10, 4, 4);
    view.present(lenses::NEURAL_LENS, -1, 1);
    expectNear(shownAt(11, 11), dressed(c), "the changed part");
    expectNear(shownAt(150, 100), dressed(b), "the unchanged part");
}

TEST_F(ApertureViewTest, ForwardsPointerEventsInCssPixels) {
    struct Event {
        PointerType type;
        double x, y;
    };
    std::vector<Event> events;
    view.onPointer = [&](PointerType type, double x, double y) { events.push_back({type, x, y}); };
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::NoButton);  // hovering: nothing
    send(QEvent::MouseButtonPress, {10, 20}, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, {15, 25.5}, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {16, 26}, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, PointerType::Down);  // a press already shapes: down, then move
    EXPECT_EQ(events[1].type, PointerType::Move);
    EXPECT_DOUBLE_EQ(events[1].x, 10);
    EXPECT_DOUBLE_EQ(events[1].y, 20);
    EXPECT_EQ(events[2].type, PointerType::Move);
    EXPECT_DOUBLE_EQ(events[2].y, 25.5);
    EXPECT_EQ(events[3].type, PointerType::Up);
}

}  // namespace
}  // namespace tovu::ui
