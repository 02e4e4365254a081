#pragma once
// The SPECIMEN frames: a wireframe lattice of a sum (or product) of spherical harmonics,
// rendered as a turntable of 60 frames per form. tools/make_specimen writes them under assets/
// and a test checks that the shipped frames are what this renders.
//
// Thread contract: any thread (QImage and QPainter only, no window).
#include <QImage>
#include <string_view>

namespace tovu::lenses {

inline constexpr int SPECIMEN_FRAMES = 60;
// Square frames; the side divides into the lens's 44 bands.
inline constexpr int SPECIMEN_FRAME_SIDE = 264;

struct SpecimenForm {
    std::string_view folder;   // under assets/
    std::string_view label;    // the caption's form label
    std::string_view formula;  // the caption's formula line
};
// Form 0 flows through harmonic mixtures, form 1 holds one mixture and revolves.
inline constexpr SpecimenForm SPECIMEN_FORMS[2] = {
    {"specimen2", "FORM II · METAMORPH", "Y(3,2)·Y(5,3)·Y(6,4)·Y(4,0) phase-flow"},
    {"specimen", "FORM I · TURNTABLE", "Y(3,2) + Y(4,0) + Y(5,3)"},
};

// The real spherical harmonic Y(l, m) at polar angle θ and azimuth φ (unnormalised
// associated Legendre function times cos(m·φ), scaled to a peak of about 1).
double sphericalHarmonic(int l, int m, double theta, double phi);

// Frame `index` (0 ... 59) of form `form`: light lines on transparency.
QImage forgeSpecimenFrame(int form, int index);

// The lines are one colour, so a frame is shipped as its ink alone (8-bit grey, the coverage)
// and coloured again on reading: a quarter of the bytes.
QImage specimenInk(const QImage& frame);
QImage specimenFromInk(const QImage& ink);

// "frame_0001.png" ... "frame_0060.png".
QString specimenFrameName(int index);

}  // namespace tovu::lenses
