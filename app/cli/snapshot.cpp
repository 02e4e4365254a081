#include "cli/snapshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>

#include "canvas/image_canvas.h"
#include "cli/render.h"
#include "core/files.h"
#include "engine/moment.h"
#include "instrument/offline_session.h"
#include "lenses/lens_list.h"

namespace tovu::cli {
namespace {

constexpr const char* SNAPSHOT_USAGE =
    "usage: tovu snapshot [--lens N] [--at SECONDS] [--size WxH] -o out.png [RECIPE or TOKEN]\n";
// The last half second is drawn: a lens that loads its pictures a few per frame (SPECIMEN's
// turntable) has them all by the snapshot, and trails have settled.
constexpr double SNAPSHOT_DRAWN_SECONDS = 0.5;
// Snapshots need pictures, not fidelity: the rate only feeds the amplitude the lenses read.
constexpr float SNAPSHOT_RATE = 44100;

struct SnapshotRequest {
    std::optional<int> lens;
    double at = DEFAULT_SNAPSHOT_SECONDS;
    int width = DEFAULT_SNAPSHOT_WIDTH;
    int height = DEFAULT_SNAPSHOT_HEIGHT;
    std::string output;
    std::optional<std::string> recipePath;
};

std::optional<int> parseSide(const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value != std::floor(*value) || *value < 1 || *value > MAX_SNAPSHOT_SIDE)
        return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<std::string> readSize(const std::string& text, SnapshotRequest& request) {
    const auto x = text.find('x');
    const auto width = x == std::string::npos ? std::nullopt : parseSide(text.substr(0, x));
    const auto height = x == std::string::npos ? std::nullopt : parseSide(text.substr(x + 1));
    if (!width || !height) return "--size must be WxH, each side a whole number from 1 to 4096";
    request.width = *width;
    request.height = *height;
    return std::nullopt;
}

std::optional<std::string> readSnapshotRequest(const Arguments& args, SnapshotRequest& request) {
    const CommandLine cl = parseCommandLine(args, {"--lens", "--at", "--size", "-o"}, {});
    if (!cl.error.empty()) return cl.error;
    if (cl.has("--lens")) {
        const auto lens = parseNumber(cl.values.at("--lens"));
        if (!lens || *lens != std::floor(*lens) || *lens < 0 ||
            *lens >= static_cast<double>(lenses::LENS_COUNT))
            return "--lens must be a lens index from 0 to 12";
        request.lens = static_cast<int>(*lens);
    }
    if (cl.has("--at")) {
        const auto at = parseNumber(cl.values.at("--at"));
        if (!at || *at <= 0 || *at > MAX_OFFLINE_SECONDS)
            return "--at must be a number of seconds above 0 and at most 600";
        request.at = *at;
    }
    if (cl.has("--size")) {
        if (auto problem = readSize(cl.values.at("--size"), request)) return problem;
    }
    if (!cl.has("-o") || cl.values.at("-o").empty()) return "-o out.png is required";
    request.output = cl.values.at("-o");
    if (cl.positional.size() > 1) return "at most one RECIPE or TOKEN may be given";
    if (!cl.positional.empty()) request.recipePath = cl.positional.front();
    return std::nullopt;
}

// Never destroyed: tearing Qt down from exit handlers is fragile, and the process ends soon.
void ensureGuiApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tovu";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

std::vector<std::uint8_t> pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    if (!image.save(&device, "PNG")) return {};
    return {bytes.begin(), bytes.end()};
}

// The aperture as the window shows it: the void, then the layers at their crossfade opacity.
QImage composite(instrument::Instrument& instrument) {
    auto& aperture = instrument.aperture();
    const auto& loop = instrument.loop();
    canvas::ImageCanvas target(aperture.geometry().backingWidth(),
                               aperture.geometry().backingHeight());
    aperture.composite(target, loop.active(), loop.previous(), loop.fade());
    return target.image().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

int runSnapshot(const Arguments& args, std::ostream& out, std::ostream& err) {
    SnapshotRequest request;
    if (const auto problem = readSnapshotRequest(args, request)) {
        err << "tovu snapshot: " << *problem << "\n" << SNAPSHOT_USAGE;
        return EXIT_UNREADABLE;
    }
    RecipeInput input;
    if (request.recipePath) {
        input = readRecipeInput(*request.recipePath);
        if (!input.recipe) {
            err << "tovu snapshot: " << input.error << "\n";
            return input.status;
        }
    }
    ensureGuiApplication();

    instrument::OfflineSessionOptions options;
    options.sampleRate = SNAPSHOT_RATE;
    // One frame past the snapshot time, so the frame at exactly --at is stepped.
    options.seconds = request.at + 1 / instrument::OFFLINE_FRAMES_PER_SECOND;
    // The clocks step every frame; only the last frames are drawn (drawing is what made a
    // picture far into a field slow).
    options.drawLenses = false;
    const instrument::ShippedAssets assets = shippedAssets(err);
    options.chambersDir = assets.chambersDir();
    options.bankDir = assets.bankDir();
    options.assetsDir = assets.root;
    options.width = request.width;
    options.height = request.height;
    QImage image;
    int lens = 0;
    try {
        instrument::OfflineSession session(options, [&](instrument::Instrument& instrument) {
            if (input.recipe) instrument.applyRecipe(*input.recipe);
            // Selecting the active lens again would turn its form, which nobody asked for.
            if (request.lens && *request.lens != instrument.loop().active())
                instrument.setLens(*request.lens);
        });
        session.runUntil(request.at - SNAPSHOT_DRAWN_SECONDS);
        session.setDrawLenses(true);
        session.runUntil(request.at);
        lens = session.instrument().loop().active();
        image = composite(session.instrument());
    } catch (const engine::EngineMismatch& e) {
        err << "tovu snapshot: the recipe is refused: " << e.what() << "\n";
        return EXIT_REFUSED;
    } catch (const std::exception& e) {
        err << "tovu snapshot: snapshot failed: " << e.what() << "\n";
        return EXIT_UNREADABLE;
    }

    const auto bytes = pngBytes(image);
    if (bytes.empty()) {
        err << "tovu snapshot: cannot encode the frame as PNG\n";
        return EXIT_UNREADABLE;
    }
    if (const auto failure = core::writeFileAtomically(request.output, bytes)) {
        err << "tovu snapshot: cannot write " << request.output << ": " << failure.message()
            << "\n";
        return EXIT_UNREADABLE;
    }
    out << "wrote " << request.output << ": " << lenses::LENSES[static_cast<std::size_t>(lens)].name
        << " at " << request.at << " s, " << image.width() << "x" << image.height() << "\n";
    return 0;
}

}  // namespace tovu::cli
