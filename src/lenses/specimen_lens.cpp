#include "lenses/specimen_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "lenses/common.h"
#include "lenses/lens_list.h"

namespace tovu::lenses {
namespace {

constexpr double TAU = 2 * std::numbers::pi;
constexpr canvas::Font CAPTION_FONT{9, canvas::FontFamily::Monospace, false};
constexpr int SIDE = SPECIMEN_FRAME_SIDE;
constexpr int BAND_ROWS = SIDE / SpecimenLens::BANDS;
static_assert(BAND_ROWS * SpecimenLens::BANDS == SIDE, "the frame divides into whole bands");
// Above this amplitude the phosphor burns iron instead of amber.
constexpr double IRON_AMP = 0.85;
constexpr int BLOOM_RADIUS = 10;  // frame pixels; three box passes approach a Gaussian

// One box pass of radius r along rows (stride 1) or columns (stride side), premultiplied.
void boxPass(const std::uint32_t* in, std::uint32_t* out, int side, bool rows, int r) {
    const int window = 2 * r + 1;
    for (int line = 0; line < side; ++line) {
        auto at = [&](int i) -> std::uint32_t {
            i = std::clamp(i, 0, side - 1);
            return rows ? in[line * side + i] : in[i * side + line];
        };
        std::uint32_t sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i) {
            const std::uint32_t p = at(i);
            for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
        }
        for (int i = 0; i < side; ++i) {
            std::uint32_t v = 0;
            for (int c = 0; c < 4; ++c) v |= (sum[c] / window) << (8 * c);
            (rows ? out[line * side + i] : out[i * side + line]) = v;
            const std::uint32_t add = at(i + r + 1);
            const std::uint32_t drop = at(i - r);
            for (int c = 0; c < 4; ++c)
                sum[c] = sum[c] + ((add >> (8 * c)) & 0xff) - ((drop >> (8 * c)) & 0xff);
        }
    }
}

}  // namespace

SpecimenLens::SpecimenLens(std::filesystem::path assetsDir)
    : Lens(LENSES[SPECIMEN_LENS]),
      assetsDir_(std::move(assetsDir)),
      tinted_(SIDE, SIDE),
      bloom_(SIDE, SIDE),
      blurA_(static_cast<std::size_t>(SIDE * SIDE)),
      blurB_(static_cast<std::size_t>(SIDE * SIDE)) {
    for (auto& band : bands_) band.resize(SIDE, BAND_ROWS);
    for (auto& set : sets_) {
        set.frames.resize(SPECIMEN_FRAMES);
        set.retries.assign(SPECIMEN_FRAMES, 0);
        set.retryAt.assign(SPECIMEN_FRAMES, 0);
    }
}

void SpecimenLens::init() {
    form_ = 0;
    rotation_ = 0;
    speed_ = 0;
    squash_ = 1;
    velocity_ = 0;
    previousAmp_ = 0;
    frameIndex_ = 0;
    tintKey_[0] = 0;
    bloomKey_[0] = 0;
}

void SpecimenLens::alternate() {
    form_ = (form_ + 1) % 2;
}

int SpecimenLens::loaded() const {
    return sets_[static_cast<std::size_t>(form_)].loaded;
}

bool SpecimenLens::missing() const {
    return sets_[static_cast<std::size_t>(form_)].missing;
}

int SpecimenLens::tintKey(std::string_view folder, int frame, double amp, char* out,
                          std::size_t size) {
    return std::snprintf(out, size, "%.*s:%d:%s", static_cast<int>(folder.size()), folder.data(),
                         frame, amp > IRON_AMP ? "iron" : "amber");
}

std::string SpecimenLens::tintKey(std::string_view folder, int frame, double amp) {
    char key[64];
    tintKey(folder, frame, amp, key, sizeof key);
    return key;
}

// Requests the frames that are due: each load counts once; a failed frame is asked again two
// seconds later, and a frame that fails a fourth time marks the whole set missing.
void SpecimenLens::load(FrameSet& set, int form, double t) {
    if (!set.started) {
        set.started = true;
        std::fill(set.retryAt.begin(), set.retryAt.end(), t);
    }
    if (set.missing || set.loaded == SPECIMEN_FRAMES) return;
    const auto folder = assetsDir_ / std::string(SPECIMEN_FORMS[form].folder);
    int requests = 0;
    for (int i = 0; i < SPECIMEN_FRAMES && requests < LOADS_PER_FRAME; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (set.retryAt[k] < 0 || set.retryAt[k] > t) continue;
        ++requests;
        const auto path = folder / specimenFrameName(i).toStdString();
        QImage image(QString::fromStdString(path.string()));
        if (!image.isNull() && image.width() == SIDE && image.height() == SIDE) {
            set.frames[k] = specimenFromInk(image);
            set.retryAt[k] = -1;
            ++set.loaded;
            continue;
        }
        if (++set.retries[k] > MAX_RETRIES) {
            set.missing = true;
            return;
        }
        set.retryAt[k] = t + RETRY_SECONDS;
    }
}

// The frame with the pigment laid over it only where the frame has ink (source-atop), cut
// into the bands the body is drawn from.
void SpecimenLens::retint(const QImage& frame, bool iron) {
    const canvas::Colour pigment = iron ? PIG.iron : PIG.amber;
    const double as = iron ? 0.45 : 0.38;
    const auto keep = static_cast<std::uint32_t>(std::lround((1 - as) * 256));
    const auto pr = static_cast<std::uint32_t>(std::lround(pigment.r * as));
    const auto pg = static_cast<std::uint32_t>(std::lround(pigment.g * as));
    const auto pb = static_cast<std::uint32_t>(std::lround(pigment.b * as));
    auto pixels = tinted_.writablePixels();
    for (int y = 0; y < SIDE; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(frame.constScanLine(y));
        std::uint32_t* out = pixels.row(y);
        for (int x = 0; x < SIDE; ++x) {
            const std::uint32_t p = in[x];
            const std::uint32_t a = p >> 24;
            auto channel = [&](int shift, std::uint32_t pigmentPremultiplied) {
                const std::uint32_t d = (p >> shift) & 0xff;
                return std::min<std::uint32_t>(255,
                                               (pigmentPremultiplied * a) / 255 + (d * keep >> 8));
            };
            out[x] = (a << 24) | (channel(16, pr) << 16) | (channel(8, pg) << 8) | channel(0, pb);
        }
    }
    for (int k = 0; k < BANDS; ++k) {
        auto band = bands_[static_cast<std::size_t>(k)].writablePixels();
        for (int y = 0; y < BAND_ROWS; ++y)
            std::memcpy(band.row(y), pixels.row(k * BAND_ROWS + y), SIDE * sizeof(std::uint32_t));
    }
}

void SpecimenLens::reblur() {
    auto tinted = tinted_.writablePixels();
    for (int y = 0; y < SIDE; ++y)
        std::memcpy(blurA_.data() + y * SIDE, tinted.row(y), SIDE * sizeof(std::uint32_t));
    const int r = BLOOM_RADIUS / 2;  // three passes of radius r spread about 10 px
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(blurA_.data(), blurB_.data(), SIDE, true, r);
        boxPass(blurB_.data(), blurA_.data(), SIDE, false, r);
    }
    auto bloom = bloom_.writablePixels();
    for (int y = 0; y < SIDE; ++y)
        std::memcpy(bloom.row(y), blurA_.data() + y * SIDE, SIDE * sizeof(std::uint32_t));
}

void SpecimenLens::render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) {
    const double amp = state.amp;
    const double b = state.breath.value;
    const double t = state.t;
    ctx.setFillStyle(PIG.voidColour);
    ctx.fillRect(0, 0, w, h);
    FrameSet& set = sets_[static_cast<std::size_t>(form_)];
    const SpecimenForm& form = SPECIMEN_FORMS[form_];
    load(set, form_, t);

    char caption[160];
    ctx.setFont(CAPTION_FONT);
    ctx.setTextAlign(canvas::TextAlign::Left);
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    if (set.missing) {
        std::snprintf(caption, sizeof caption,
                      "SPECIMEN ABSENT — run tools/make_specimen to forge %.*s",
                      static_cast<int>(form.folder.size()), form.folder.data());
        ctx.fillText(caption, 16, h - 14);
        return;
    }
    if (set.loaded < SPECIMEN_FRAMES) {
        std::snprintf(caption, sizeof caption, "RECEIVING %.*s · %d/%d",
                      static_cast<int>(form.label.size()), form.label.data(), set.loaded,
                      SPECIMEN_FRAMES);
        ctx.fillText(caption, 16, h - 14);
        return;
    }

    const double carrier = state.voices.empty() ? DEFAULT_CARRIER_HZ : state.voices.front().freq;
    speed_ = approach(speed_, 0.04 + 0.045 * visualHz(carrier) + 0.16 * amp, 0.04);
    rotation_ += speed_ * state.dt;
    const double turns = std::floor(rotation_ * SPECIMEN_FRAMES);
    frameIndex_ = static_cast<int>(turns - SPECIMEN_FRAMES * std::floor(turns / SPECIMEN_FRAMES));

    const double rise = std::max(0.0, amp - previousAmp_);
    previousAmp_ = amp;
    if (rise > 0.012) velocity_ -= 2.2 * rise;
    for (const Poke& poke : state.pokes) {
        if (poke.age < 2.5 * state.dt) velocity_ -= 0.55;
    }
    const double acceleration = -34 * (squash_ - 1) - 7.5 * velocity_;
    velocity_ += acceleration * state.dt;
    squash_ += velocity_ * state.dt;
    const double sy = std::clamp(squash_, 0.7, 1.3);
    const double sx = 1 + 0.9 * (1 - sy);
    const double size = std::min(w, h) * (0.60 + 0.05 * b);

    char key[64];
    tintKey(form.folder, frameIndex_, amp, key, sizeof key);
    if (std::strcmp(key, tintKey_.data()) != 0) {
        retint(set.frames[static_cast<std::size_t>(frameIndex_)], amp > IRON_AMP);
        static_assert(sizeof key == std::tuple_size_v<decltype(tintKey_)>);
        std::memcpy(tintKey_.data(), key, sizeof key);
    }
    if (std::strcmp(bloomKey_.data(), tintKey_.data()) != 0) {
        reblur();
        bloomKey_ = tintKey_;
    }

    const double unit = size / SIDE;
    ctx.save();
    ctx.translate(w / 2, h / 2);
    ctx.scale(sx, sy);

    ctx.save();
    ctx.setGlobalAlpha(std::min(1.0, 0.14 + 0.5 * amp));
    ctx.scale(unit, unit);
    ctx.drawCanvas(bloom_, -SIDE / 2.0, -SIDE / 2.0);
    ctx.restore();

    const double ghost = std::min(0.3, 0.35 * amp);
    if (ghost > 0.03) {
        const double r = 0.02 + 0.03 * std::sin(t * TAU * visualHz(carrier));
        for (const double turn : {-r, r}) {
            ctx.save();
            ctx.setGlobalAlpha(ghost);
            ctx.rotate(turn);
            ctx.scale(unit, unit);
            ctx.drawCanvas(tinted_, -SIDE / 2.0, -SIDE / 2.0);
            ctx.restore();
        }
    }
    drawBody(ctx, state, size, sx, sy, carrier);
    ctx.restore();

    std::snprintf(caption, sizeof caption,
                  "%.*s · %.*s · %d/60 · FORGED BY make_specimen · press 8 to alternate",
                  static_cast<int>(form.label.size()), form.label.data(),
                  static_cast<int>(form.formula.size()), form.formula.data(), frameIndex_ + 1);
    ctx.setGlobalAlpha(1);
    ctx.setFillStyle(wash(PIG.ash, 0.6));
    ctx.fillText(caption, 16, h - 14);
}

// The body in 44 horizontal bands, each shifted by the voices' waves and the pokes' ripples.
void SpecimenLens::drawBody(canvas::Canvas2D& ctx, const LiveState& state, double size,
                            double /*sx*/, double /*sy*/, double /*carrier*/) {
    const double amp = state.amp;
    const double t = state.t;
    const double bandHeight = size / BANDS;
    const std::size_t voices = std::min<std::size_t>(VOICES, state.voices.size());
    ctx.setGlobalAlpha(std::min(1.0, 0.5 + 0.45 * amp + 0.05 * state.breath.value));
    for (int k = 0; k < BANDS; ++k) {
        const double along = static_cast<double>(k) / BANDS;
        double wave = 0;
        for (std::size_t n = 0; n < voices; ++n) {
            const VoiceRecord& v = state.voices[n];
            const double dn = static_cast<double>(n);
            wave +=
                std::sin(along * (2.5 + 1.5 * dn) * TAU - t * TAU * visualHz(v.freq) + 1.3 * dn) *
                v.level;
        }
        double offset = wave * 0.016 * size * amp;
        for (const Poke& poke : state.pokes) {
            offset += std::sin(22 * (along - 0.5) - 9 * poke.age) * std::exp(-2.2 * poke.age) *
                      0.01 * size;
        }
        ctx.save();
        ctx.translate(-size / 2 + offset, -size / 2 + k * bandHeight);
        ctx.scale(size / SIDE, (bandHeight + 0.6) / BAND_ROWS);
        ctx.drawCanvas(bands_[static_cast<std::size_t>(k)], 0, 0);
        ctx.restore();
    }
}

}  // namespace tovu::lenses
