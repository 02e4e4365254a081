// Writes one PNG per drawn lens after a few seconds of a sounding fifth, for a person to look
// at: lens_preview OUTPUT_DIR [SECONDS] [WIDTHxHEIGHT] [DPR]
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lenses/aperture.h"
#include "sounding_fifth.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lens_preview OUTPUT_DIR [SECONDS] [WxH] [DPR]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 6.0;
    int w = 1440;
    int h = 900;
    // sscanf stops at the first mismatch, so a malformed size keeps the 1440x900 default, and a
    // bare width such as "800" sets only w, leaving h at 900.
    if (argc > 3) std::sscanf(argv[3], "%dx%d", &w, &h);
    const double dpr = argc > 4 ? std::atof(argv[4]) : 1.0;
    // Frames are counted at 60 per second and truncated: the default 6 s gives 360 frames, and
    // 2.51 s gives 150.
    const int frames = static_cast<int>(seconds * 60);

    using namespace tovu::lenses;
    for (int lens = 0; lens < static_cast<int>(LENSES.size()); ++lens) {
        // The poke list starts empty for every lens, so each lens is driven by the same sequence
        // of pokes from the same start.
        std::vector<Poke> pokes;
        const QImage image = renderLensFrames(
            lens, w, h, dpr, frames,
            [&](int frame, LiveState& s) { bench::soundingFifth(s, frame / 60.0, pokes, w, h); });
        const std::string name(LENSES[static_cast<std::size_t>(lens)].name);
        const std::string path = dir + "/" + name + ".png";
        // The first failed save ends the whole run with status 1; PNGs already written stay on
        // disk.
        if (!image.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
