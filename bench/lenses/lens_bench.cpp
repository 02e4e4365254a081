// The cost of one lens frame at 1440 × 900 CSS pixels, DPR 1 and 2, while a fifth sounds, and
// of the climate's look laid on the composite before it is shown.
// Goal: every drawn lens under 6 ms per frame on one core. The CPU column
// is the whole process's CPU time, so work the painter hands to Qt's thread pool counts too;
// run it pinned (taskset -c 0) to see the one-core wall time. Run it from the source folder so
// SPECIMEN finds its frames under assets/.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "canvas/climate_look.h"
#include "lenses/aperture.h"
#include "sounding_fifth.h"

namespace {

using namespace tovu::lenses;

constexpr int WIDTH = 1440;
constexpr int HEIGHT = 900;
constexpr int WARM_UP_FRAMES = 180;  // three seconds: trails, pulses and grains settle in

void soundingFifthFrame(LiveState& state, double t, std::vector<Poke>& pokes) {
    bench::soundingFifth(state, t, pokes, WIDTH, HEIGHT);
}

tovu::canvas::raster::Pixels pixelsOf(QImage& image) {
    return {reinterpret_cast<std::uint32_t*>(image.bits()), image.width(), image.height(),
            image.bytesPerLine() / 4};
}

// A wash like the Player's lens tint under the Threshold climate: a field gradient and an
// accent glow low on the right, at the climate's tint opacity.
QImage thresholdWash(const ApertureGeometry& g) {
    QImage wash(g.backingWidth(), g.backingHeight(), QImage::Format_ARGB32_Premultiplied);
    wash.fill(Qt::transparent);
    QPainter p(&wash);
    p.scale(g.dpr, g.dpr);
    const QRectF r(0, 0, g.width, g.height);
    p.setOpacity(0.12 + 0.46 * 0.46);
    QLinearGradient field(r.topLeft(), r.bottomLeft());
    field.setColorAt(0, QColor(0, 0, 0, 20));
    field.setColorAt(1, QColor(0, 0, 0, 56));
    p.fillRect(r, field);
    QRadialGradient glow(QPointF(g.width * 0.84, g.height * 0.88), g.width * 0.62);
    glow.setColorAt(0, QColor(0xB5, 0x61, 0x3A, 87));
    glow.setColorAt(0.5, QColor(0xB5, 0x61, 0x3A, 56));
    glow.setColorAt(1, QColor(0xB5, 0x61, 0x3A, 0));
    p.fillRect(r, glow);
    return wash;
}

// The Threshold climate's look over `wash`, with the stages asked for.
tovu::canvas::LensLook thresholdLook(QImage& wash, double dpr, bool filters, bool tint,
                                     bool grain) {
    tovu::canvas::LensLook look;
    if (filters) {
        look.saturation = 0.90 + 0.40 * 0.46;
        look.contrast = 0.95 + 0.18 * 0.62;
    }
    if (tint) look.tint = pixelsOf(wash);
    if (grain) look.grainAlpha = 0.32 * (0.03 + 0.85 * 0.22);
    look.devicePixelRatio = dpr;
    return look;
}

// One lens frame; `dressed`: as the Player shows it, with the Threshold climate's look laid on
// the composite (saturation, contrast, the colour-blend wash, the soft-light grain), as the
// aperture view does before it paints.
void lensFrame(benchmark::State& bench, int lens, double dpr, bool dressed = false) {
    Aperture aperture(createLenses(LensOptions{7, 7, 7}));
    aperture.resize(WIDTH, HEIGHT, dpr);
    const auto& g = aperture.geometry();
    QImage wash = thresholdWash(g);
    QImage shown(g.backingWidth(), g.backingHeight(), QImage::Format_ARGB32_Premultiplied);
    const tovu::canvas::LensLook look = thresholdLook(wash, dpr, true, true, true);
    LiveState state;
    std::vector<Poke> pokes;
    pokes.reserve(16);
    int frame = 0;
    auto step = [&] {
        soundingFifthFrame(state, frame++ / 60.0, pokes);
        aperture.render(lens, -1, 1, state);
        if (!dressed) return;
        QImage& layer = const_cast<QImage&>(aperture.layer(lens).image());
        tovu::canvas::applyLensLook(look, pixelsOf(layer), pixelsOf(shown));
    };
    for (int i = 0; i < WARM_UP_FRAMES; ++i) step();
    for (auto _ : bench) step();
}

// The look alone over a 1440 × 900 composite: what it adds to every shown frame. `changed`:
// with the pass's memory, the share of the picture the lens changes from frame to frame
// (every pixel of that share of the rows, or, `scattered`, that share of the pixels of every
// row, as sand grains and trails change it); 0: no memory, the whole picture dressed each time.
void lensLook(benchmark::State& bench, double dpr, bool filters, bool tint, bool grain,
              double changed = 0, bool scattered = false) {
    const ApertureGeometry g = apertureGeometry(WIDTH, HEIGHT, dpr);
    QImage source(g.backingWidth(), g.backingHeight(), QImage::Format_ARGB32_Premultiplied);
    {
        // Something like a lens: a dark ground with light marks.
        source.fill(QColor(0x14, 0x12, 0x18));
        QPainter p(&source);
        p.setPen(QColor(0xC4, 0xA0, 0x6A));
        for (int i = 0; i < 400; ++i)
            p.drawEllipse(QPointF((i * 37) % source.width(), (i * 53) % source.height()), 30, 30);
    }
    QImage wash = thresholdWash(g);
    QImage shown(source.size(), QImage::Format_ARGB32_Premultiplied);
    const tovu::canvas::LensLook look = thresholdLook(wash, dpr, filters, tint, grain);
    tovu::canvas::LookMemory memory;
    const int every = changed > 0 ? std::max(1, static_cast<int>(std::lround(1 / changed))) : 0;
    std::uint32_t flip = 0;
    for (auto _ : bench) {
        if (every > 0) {
            flip ^= 0x00010101u;
            const int rowStep = scattered ? 1 : every;
            for (int y = 0; y < source.height(); y += rowStep) {
                auto* row = reinterpret_cast<std::uint32_t*>(source.scanLine(y));
                const int x0 = scattered ? (y * 7) % every : 0;
                for (int x = x0; x < source.width(); x += scattered ? every : 1) row[x] ^= flip;
            }
        }
        tovu::canvas::applyLensLook(look, pixelsOf(source), pixelsOf(shown),
                                    every > 0 ? &memory : nullptr);
        benchmark::DoNotOptimize(shown.constBits());
    }
}

}  // namespace

BENCHMARK_CAPTURE(lensFrame, cymatics_dressed_dpr1, CYMATICS_LENS, 1.0, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, cymatics_dressed_dpr2, CYMATICS_LENS, 2.0, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensLook, all_dpr1, 1.0, true, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, all_dpr2, 2.0, true, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, all_dpr1_tenth_changed, 1.0, true, true, true, 0.1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, all_dpr2_tenth_changed, 2.0, true, true, true, 0.1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, all_dpr1_tenth_scattered, 1.0, true, true, true, 0.1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, all_dpr2_tenth_scattered, 2.0, true, true, true, 0.1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, filters_dpr1, 1.0, true, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, wash_dpr1, 1.0, false, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, grain_dpr1, 1.0, false, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lensLook, identity_dpr1, 1.0, false, false, false)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(lensFrame, field_dpr1, FIELD_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, field_dpr2, FIELD_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, topology_dpr1, TOPOLOGY_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, topology_dpr2, TOPOLOGY_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, orbital_dpr1, ORBITAL_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, orbital_dpr2, ORBITAL_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, cymatics_dpr1, CYMATICS_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, cymatics_dpr2, CYMATICS_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, neural_dpr1, NEURAL_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, neural_dpr2, NEURAL_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, magnetic_dpr1, MAGNETIC_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, magnetic_dpr2, MAGNETIC_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, breath_dpr1, BREATH_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, breath_dpr2, BREATH_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, specimen_dpr1, SPECIMEN_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, specimen_dpr2, SPECIMEN_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, console_dpr1, CONSOLE_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, console_dpr2, CONSOLE_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, chain_dpr1, CHAIN_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, chain_dpr2, CHAIN_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, spatial_dpr1, SPATIAL_LENS, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(lensFrame, spatial_dpr2, SPATIAL_LENS, 2.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
