// Draws a number of frames of one lens through the aperture and exits, for instruction
// counts under callgrind: the difference between two frame counts is the cost of the extra
// frames on every thread, whatever the machine's load.
//   lens_frames LENS_INDEX DPR FRAMES
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lenses/aperture.h"
#include "sounding_fifth.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: lens_frames LENS_INDEX DPR FRAMES\n");
        return 2;
    }
    using namespace tovu::lenses;
    constexpr int WIDTH = 1440;
    constexpr int HEIGHT = 900;
    const int lens = std::atoi(argv[1]);
    const double dpr = std::atof(argv[2]);
    const int frames = std::atoi(argv[3]);
    Aperture aperture(createLenses(LensOptions{7, 7, 7}));
    aperture.resize(WIDTH, HEIGHT, dpr);
    LiveState state;
    std::vector<Poke> pokes;
    for (int frame = 0; frame < frames; ++frame) {
        bench::soundingFifth(state, frame / 60.0, pokes, WIDTH, HEIGHT);
        aperture.render(lens, -1, 1, state);
    }
    return 0;
}
