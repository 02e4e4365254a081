#pragma once
// SPECIMEN: the harmonic form as a creature under observation. Pre-rendered turntable frames of
// a spherical-harmonic lattice (forged by tools/make_specimen) are turned by the carrier,
// lit and agitated by the amplitude, startled by onsets and pokes through a damped spring,
// rippled band by band by each voice, and shadowed by two ghosts when the field is loud.
// Selecting the lens again alternates between its two forms.
#include <QImage>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas/image_canvas.h"
#include "lenses/lens.h"
#include "lenses/specimen_forge.h"

namespace tovu::lenses {

class SpecimenLens final : public Lens {
  public:
    static constexpr int BANDS = 44;
    static constexpr int VOICES = 4;
    static constexpr int GHOSTS = 2;
    // The form is laid together on a stage of the frame's resolution with this margin around
    // the frame (frame pixels): room for the band waves and the turned ghosts.
    static constexpr int MARGIN = 24;
    static constexpr int STAGE = SPECIMEN_FRAME_SIDE + 2 * MARGIN;
    // Frames read per drawn frame while a set arrives, so no frame stalls on the disk.
    static constexpr int LOADS_PER_FRAME = 6;
    static constexpr int MAX_RETRIES = 3;
    static constexpr double RETRY_SECONDS = 2;

    // `assetsDir` holds the frame folders.
    explicit SpecimenLens(std::filesystem::path assetsDir);

    void init() override;
    void render(canvas::Canvas2D& ctx, double w, double h, const LiveState& state) override;
    void alternate() override;

    // "specimen2:17:amber": the frame a tinted image was built for.
    static std::string tintKey(std::string_view folder, int frame, double amp);
    static int tintKey(std::string_view folder, int frame, double amp, char* out, std::size_t size);

    int form() const { return form_; }
    double rotation() const { return rotation_; }
    double speed() const { return speed_; }
    double squash() const { return squash_; }
    int frameIndex() const { return frameIndex_; }
    // Each band's horizontal shift in the last frame, in layer units.
    const std::array<double, BANDS>& bandOffsets() const { return bandOffsets_; }
    int loaded() const;
    bool missing() const;

  private:
    struct FrameSet {
        bool started = false;
        bool missing = false;
        std::vector<QImage> frames;
        std::vector<int> retries;
        std::vector<double> retryAt;  // < 0: loaded
        int loaded = 0;
        int next = 0;  // the next frame to request
    };
    void load(FrameSet& set, int form, double t);
    void retint(const QImage& frame, bool iron);
    void reblur();
    void compose(const LiveState& state, double size, double carrier);
    void drawTurned(const canvas::raster::Pixels& stage, const std::uint32_t* frame,
                    std::ptrdiff_t stride, double turn, std::uint32_t alpha);

    std::filesystem::path assetsDir_;
    std::array<FrameSet, 2> sets_;
    int form_ = 0;
    double rotation_ = 0;
    double speed_ = 0;
    double squash_ = 1;
    double velocity_ = 0;
    double previousAmp_ = 0;
    int frameIndex_ = 0;
    // Keys as fixed buffers: building one each frame allocates nothing.
    std::array<char, 64> tintKey_{};
    std::array<char, 64> bloomKey_{};
    std::array<double, BANDS> bandOffsets_{};
    canvas::ImageCanvas tinted_;
    canvas::ImageCanvas bloom_;
    canvas::ImageCanvas stage_;
    std::vector<std::uint32_t> blurA_;
    std::vector<std::uint32_t> blurB_;
};

}  // namespace tovu::lenses
