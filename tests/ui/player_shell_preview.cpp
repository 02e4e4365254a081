// Renders the Player shell to PNG files for a person to look at, with a sample Edition in
// the Threshold climate, a few received rows and a painted stand-in for the aperture.
//
//   QT_QPA_PLATFORM=offscreen player_shell_preview OUTPUT_FOLDER
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>

#include "core/kv_store.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/player_shell.h"
#include "ui/player_shell_widget.h"

namespace {

using tovu::core::Json;
namespace model = tovu::model;

struct PreviewAudio final : model::PlayerAudio {
    bool on = false;
    bool resume() override { return true; }
    bool engaged() const override { return on; }
    // The assignment's value is returned, so engaging always reports success.
    bool engage() override { return on = true; }
    void standby() override { on = false; }
    double amp() const override { return on ? 0.09 : 0; }
    void setMasterLevel(double) override {}
    void setCutoff(double) override {}
    void setChamber(double) override {}
    void setBeatMode(std::string_view) override {}
    void setBeat(double) override {}
};

struct PreviewPlatform final : model::PlayerPlatform {
    // Fixed starting time in milliseconds; the only change to it in main is the 65 000 ms step
    // before the playing shots.
    double now = 1'754'265'600'000;
    std::map<model::TimerId, std::function<void()>> timers;
    // Ids start at 1 and rise by one per timer, so within a run no id is handed out twice.
    model::TimerId next = 1;
    std::optional<std::string> takeLaunchDocument() override { return std::nullopt; }
    // Every read answers "not-found", so documents reach the shell only through openText.
    model::TextReadResult readTextDocument(const std::string&) override {
        return {std::nullopt, "not-found", ""};
    }
    std::optional<std::string> openFileDialog() override { return std::nullopt; }
    std::optional<std::string> defaultEditionText() override { return std::nullopt; }
    double nowMs() override { return now; }
    model::TimerId startTimer(double, std::function<void()> callback) override {
        timers[next] = std::move(callback);
        return next++;
    }
    void cancelTimer(model::TimerId id) override { timers.erase(id); }
    bool enterFullscreen() override { return false; }
    void leaveFullscreen() override {}
};

// A still in the manner of a standing-wave figure, so the veil and overlays have something
// to sit over.
class StandIn : public QWidget {
  protected:
    // Nine rings at radii r·ring/9, with r = 0.42 of the smaller side (378 px at 1440×900), each
    // bent ±6% by a six-lobed sine shifted per ring; the alpha climbs from 52 on ring 1 to 148 on
    // ring 9.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const double r = std::min(width(), height()) * 0.42;
        for (int ring = 1; ring <= 9; ++ring) {
            QPainterPath path;
            // 361 points, 0 through 360 degrees, so the last point lands on the first and closes
            // the outline.
            for (int i = 0; i <= 360; ++i) {
                const double a = i * std::numbers::pi / 180;
                const double rr = r * ring / 9 * (1 + 0.06 * std::sin(6 * a + ring));
                const QPointF q(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
                i == 0 ? path.moveTo(q) : path.lineTo(q);
            }
            p.setPen(QPen(QColor(231, 222, 201, 40 + ring * 12), 1.2));
            p.drawPath(path);
        }
    }
};

std::string edition(const std::string& title, const std::string& author,
                    const std::string& collection, int sequence, const std::string& description) {
    Json recipe = tovu::engine::defaultRecipeJson();
    // Each its own state: the library knows an Edition by its sealed token.
    recipe["cutoff"] = 2000 + 100 * sequence + static_cast<double>(title.size());
    recipe["chamber"] = 0.42;
    recipe["beat"] = 6;
    Json doc{{"format", "tovu.moment"},
             {"v", 2},
             {"name", title},
             {"token", tovu::engine::sealMoment(recipe)},
             {"presentation",
              {{"title", title},
               {"author", author},
               {"description", description},
               {"edition", collection},
               {"practice", "yoga-nidra"},
               {"sequence", sequence},
               {"duration", 0}}},
             {"climate", model::climateToJson(model::playerV1Climate("threshold"))}};
    return tovu::core::toJsonText(doc);
}

// Spins the event loop for at least `ms` milliseconds, up to 20 ms per pass, so layout and
// animations advance before a grab.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The 50 ms settle comes before the grab so a preceding resize or state change is painted. A
// failed write is reported on stderr and the run goes on.
void save(QWidget& widget, const QString& path) {
    settle(50);
    if (!widget.grab().save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    // Must happen before QApplication is built, since the platform plugin is chosen then; a
    // platform the caller already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: player_shell_preview OUTPUT_FOLDER\n");
        // Exit code 2 for a missing output folder, after the application exists.
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    PreviewAudio audio;
    PreviewPlatform platform;
    tovu::core::MemoryKeyValueStore store;
    model::PlayerShellHooks hooks;
    // Recipes are planned by the engine's planApply; lens changes are dropped.
    hooks.applyRecipe = [](const Json& recipe) { return tovu::engine::planApply(recipe); };
    hooks.setLens = [](int) {};
    hooks.lensNames = {"FIELD", "", "", "CYMATICS", "NEURAL"};
    model::PlayerShell shell(audio, platform, store, hooks);
    tovu::ui::PlayerShellWidget widget(shell, new StandIn, new QWidget);
    widget.resize(1440, 900);
    widget.show();
    // Mounted and framed with nothing opened, for the empty shot.
    shell.mount();
    shell.frame();
    save(widget, out.filePath("shell-empty-1440x900.png"));

    shell.openText(edition("Low Tide", "Mira Solen", "Night Practice", 2, "Slow water."), "a.tovu");
    shell.openText(edition("Vesper", "Ivo Grant", "", 0, "Evening."), "b.tovu");
    shell.openText(edition("Threshold", "Ansel Rook", "Night Practice", 1,
                           "The opening field. Hold under the arrival and the first settling."),
                   "Threshold.tovu");
    shell.play();
    // Advancing the clock and framing lets the shell see 65 s of playing time; no timer runs.
    platform.now += 65'000;
    shell.frame();
    settle(2200);  // the veil lifts over the arrival time
    save(widget, out.filePath("shell-playing-1440x900.png"));

    widget.resize(900, 700);
    save(widget, out.filePath("shell-playing-900x700.png"));
    widget.resize(900, 1900);  // the whole page: the visual and the received list
    save(widget, out.filePath("shell-page-900.png"));
    widget.resize(1440, 1300);
    save(widget, out.filePath("shell-page-1440.png"));
    widget.resize(480, 900);
    save(widget, out.filePath("shell-narrow-480x900.png"));
    // Back to the first size so the daylight, projection and failed shots match the empty and
    // playing ones.
    widget.resize(1440, 900);

    shell.toggleDaylight();
    save(widget, out.filePath("shell-daylight-1440x900.png"));
    // Toggled twice, so the later shots are back in the starting mode.
    shell.toggleDaylight();

    shell.setFullscreen(true);
    save(widget, out.filePath("shell-projection-1440x900.png"));
    shell.setFullscreen(false);

    // A document with only a "tovu.session" format, opened for the failed shot; the 2600 ms settle
    // gives the shell time to show its response.
    shell.openText(R"({"format":"tovu.session"})", "draft-session.tovu");
    settle(2600);
    save(widget, out.filePath("shell-failed-1440x900.png"));
    return 0;
}
