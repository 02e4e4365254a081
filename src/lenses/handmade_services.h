#pragma once
// What the HANDMADE lens needs from outside the lens layer, handed over through LensBindings.
// The instrument module fills `sound` (its engine) and a monotonic clock; the program's shell
// fills the camera, the detector factory, the clipboard and full screen. Anything left empty
// degrades honestly: no camera or no detector factory shows the UNAVAILABLE or failed status,
// no clipboard sends the diagnostic report to standard error.
//
// The services object must outlive the lens; the lens reads it whenever it needs a service,
// so a shell may fill it in after the lenses were built.
#include <functional>
#include <string>

#include "engine/hand/hand_sensor.h"
#include "engine/hand/hand_sound.h"

namespace tovu::lenses {

struct HandServices {
    engine::hand::HandSound* sound = nullptr;
    engine::hand::HandCamera* camera = nullptr;
    engine::hand::HandDetectorFactory detectorFactory;
    // True when the text reached the clipboard.
    std::function<bool(const std::string&)> copyToClipboard;
    // Milliseconds on a monotonic clock; empty: the steady clock.
    std::function<double()> nowMs;
    // ISO 8601 time for the diagnostic report; empty: the system clock in UTC.
    std::function<std::string()> isoNow;
    // Full screen of the aperture's frame: toggled, and whether it is on.
    std::function<void()> toggleFullScreen;
    std::function<bool()> fullScreen;
    // Called (at most every 0.12 s) when the grammar changed something a control shows.
    std::function<void()> onChange;
    // Runs slow work (making the detector reads and prepares the models: about half a second)
    // away from the interface thread, so activating never stalls the frame loop; empty: a
    // thread of the sensor's own. Tests may run the work at once.
    std::function<void(std::function<void()>)> runInBackground;
    // The footer shows the sensing rates (render, sensor, inference, result age) instead of the
    // detail: the program's --observe=performance.
    bool observePerformance = false;
    // For the diagnostic report: what runs the detector and on which platform.
    std::string engineDescription = "tovu hand sensor";
    std::string platform;
};

}  // namespace tovu::lenses
