// Writes the SPECIMEN turntables: assets/specimen2/frame_0001.png ... frame_0060.png (the
// metamorph) and assets/specimen/... (the turntable), rendered from the spherical-harmonic
// lattice by the lens library's forge, so the shipped frames are exactly what it draws. Each
// frame is stored as its ink (grey coverage); the lens colours it on reading.
// Usage: make_specimen [ASSETS_FOLDER]
#include <QGuiApplication>
#include <QImage>
#include <filesystem>
#include <iostream>

#include "lenses/specimen_forge.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::filesystem::path assets = argc > 1 ? argv[1] : "assets";
    using namespace tovu::lenses;
    for (int form = 0; form < 2; ++form) {
        const auto folder = assets / std::string(SPECIMEN_FORMS[form].folder);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < SPECIMEN_FRAMES; ++i) {
            const auto path = folder / specimenFrameName(i).toStdString();
            // Highest compression: the frames are shipped, and decode time does not change.
            if (!specimenInk(forgeSpecimenFrame(form, i))
                     .save(QString::fromStdString(path.string()), "PNG", 0)) {
                std::cerr << "make_specimen: cannot write " << path << "\n";
                return 1;
            }
        }
        std::cout << "wrote " << SPECIMEN_FRAMES << " frames to " << folder << "\n";
    }
    return 0;
}
