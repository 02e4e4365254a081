#include "instrument/autosave.h"

#include <chrono>
#include <exception>
#include <string>

#include "instrument/instrument.h"

namespace tovu::instrument {

double steadyClockMs() {
    using Ms = std::chrono::duration<double, std::milli>;
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Autosave::Autosave(Instrument& instrument, core::KeyValueStore& store, MonotonicClock clock)
    : Autosave(AutosaveTarget{[&instrument] { return instrument.captureRecipe(); },
                              [&instrument](const core::Json& r) { instrument.applyRecipe(r); }},
               store, std::move(clock)) {}

Autosave::Autosave(AutosaveTarget target, core::KeyValueStore& store, MonotonicClock clock)
    : target_(std::move(target)), store_(store), clock_(std::move(clock)) {}

void Autosave::markChanged() {
    deadline_ = clock_() + AUTOSAVE_DELAY_MS;
}

bool Autosave::poll() {
    if (!deadline_ || clock_() < *deadline_) return false;
    flush();
    return true;
}

bool Autosave::flush() {
    deadline_.reset();
    const std::string text = core::toJsonText(target_.capture());
    return store_.setItem(AUTOSAVE_KEY, text) == core::StoreWrite::Stored;
}

bool Autosave::restore() {
    const std::optional<std::string> text = store_.getItem(AUTOSAVE_KEY);
    if (!text) return false;
    core::Json recipe;
    try {
        recipe = core::parseJson(*text);
    } catch (const std::exception&) {
        return false;
    }
    const auto voices = recipe.is_object() ? recipe.find("voices") : recipe.end();
    if (!recipe.is_object() || voices == recipe.end() || !voices->is_array()) return false;
    try {
        target_.apply(recipe);
    } catch (const std::exception&) {
        // A stored legacy recipe that is not genuine: the instrument keeps its start-up state.
        return false;
    }
    return true;
}

}  // namespace tovu::instrument
