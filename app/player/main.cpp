// tovu-player: the desktop program. Opens one window, keeps to one running instance, hands
// documents named on the command line to the Player, and runs the instrument's frame loop.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "player/player_app.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto options = tovu::app::parseStartOptions(arguments);

    QApplication application(argc, argv);
    QApplication::setApplicationName("tovu-player");
    QApplication::setApplicationVersion(TOVU_VERSION);
    // The desktop matches the window to its entry (and so to its icon) by this name.
    QApplication::setDesktopFileName("org.tovu.player");
    QApplication::setWindowIcon(QIcon(":/icons/org.tovu.player.png"));

    int exitCode = 0;
    tovu::app::PlayerApp player(arguments, options);
    if (!player.start(exitCode)) return exitCode;

    const int status = QApplication::exec();
    if (status != 0) std::fprintf(stderr, "error while running TOVU Studio\n");
    return status;
}
