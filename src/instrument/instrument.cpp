#include "instrument/instrument.h"

namespace tovu::instrument {

Instrument::Instrument() {
    loop_.advanceClocks = [this](double dt) { advanceClocks(dt); };
}

void Instrument::advanceClocks(double dt) { breath_.update(dt); }

}  // namespace tovu::instrument
