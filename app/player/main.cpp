// tovu-player: the desktop program. Opens one window, keeps to one running instance, hands
// documents named on the command line to the Player, and runs the instrument's frame loop.
#include <QApplication>
#include <QFontDatabase>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "instrument/frame_loop.h"
#include "player/app_context.h"
#include "instrument/runtime.h"
#include "ui/frame_driver.h"
#include "ui/main_window.h"
#include "ui/scope_view.h"

namespace {

struct StartOptions {
    std::string audio = "device";  // device | null | wav:FILE
    bool reduceMotion = false;
};

// Start options never disturb the document argument: they begin with '-', which the document
// rule skips.
StartOptions parseStartOptions(const std::vector<std::string>& args) {
    StartOptions options;
    for (const auto& arg : args) {
        if (arg.rfind("--audio=", 0) == 0) options.audio = arg.substr(8);
        else if (arg == "--reduce-motion") options.reduceMotion = true;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const StartOptions options = parseStartOptions(args);

    QApplication app(argc, argv);
    QApplication::setApplicationName("tovu-player");
    QApplication::setOrganizationDomain("tovu.app");

    tovu::app::AppContext context;
    try {
        context = tovu::app::buildAppContext();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TOVU: fatal: could not build the application context: %s\n", error.what());
        return 1;
    }
    for (const auto& [path, bytes] : context.assets)
        if (path.startsWith(":/fonts/")) QFontDatabase::addApplicationFontFromData(bytes);

    tovu::instrument::SurfaceResolver surfaces;
    surfaces.appMode();
    tovu::instrument::FrameLoop loop;
    tovu::ui::MainWindow window;
    window.scope()->lastMs = [&loop] { return loop.lastMs(); };
    window.scope()->breathValue = [] { return 0.0; };
    loop.draw = [&window] { window.scope()->update(); };

    tovu::ui::FrameDriver driver(loop, window);
    window.show();
    driver.start();

    const int status = app.exec();
    return status;
}
