// make_icon DIR: writes the program's icon set into DIR as the hicolor theme lays it out:
// DIR/scalable/apps/org.tovu.player.svg and DIR/<n>x<n>/apps/org.tovu.player.png.
#include <QImage>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "icon_art.h"

// Writes the scalable SVG first, then one PNG per size into its own <n>x<n>/apps folder, creating
// folders as it goes. Returns 2 on a wrong argument count and 1 at the first PNG that fails to
// save, leaving any files already written in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    const std::string name = tovu::icon::ICON_NAME;
    fs::create_directories(root / "scalable/apps");
    std::ofstream(root / "scalable/apps" / (name + ".svg"), std::ios::binary)
        << tovu::icon::iconSvg();
    for (const int size : tovu::icon::ICON_SIZES) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        fs::create_directories(root / folder / "apps");
        const fs::path png = root / folder / "apps" / (name + ".png");
        if (!tovu::icon::iconImage(size).save(QString::fromStdString(png.string()), "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", png.c_str());
            return 1;
        }
    }
    return 0;
}
