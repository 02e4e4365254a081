#include "instrument/instrument.h"

#include "lenses/lens_list.h"

namespace tovu::instrument {

Instrument::Instrument(const lenses::LensOptions& lensOptions)
    : aperture_(lenses::createLenses(lensOptions)) {
    loop_.advanceClocks = [this](double dt) { advanceClocks(dt); };
    loop_.draw = [this] { drawLenses(); };
    loop_.alternateLens = [this](int lens) { aperture_.lens(lens).alternate(); };
    loop_.deactivateLens = [this](int lens) { aperture_.lens(lens).deactivate(); };
}

void Instrument::setLens(int index) {
    if (index < 0 || index >= static_cast<int>(aperture_.size())) return;
    loop_.setLens(index);
}

void Instrument::pointer(lenses::PointerType type, double x, double y) {
    if (!aperture_.offerPointer(loop_.active(), type, x, y) && type == lenses::PointerType::Down)
        loop_.addPoke(x, y);
}

void Instrument::advanceClocks(double dt) { breath_.update(dt); }

void Instrument::buildLiveState() {
    state_.t = loop_.t();
    state_.dt = loop_.dt();
    state_.breath.value = breath_.value();
    state_.breath.phase = engine::breathPhaseName(breath_.phase());
    state_.breath.cyclePhase = breath_.cyclePhase();
    state_.pokes = loop_.pokes();
}

void Instrument::drawLenses() {
    buildLiveState();
    aperture_.render(loop_.active(), loop_.previous(), loop_.fade(), state_);
    if (onFramePresented) onFramePresented();
}

}  // namespace tovu::instrument
