#pragma once
// The stage record of one hand-sensor activation and the report a person pastes into a bug
// report. Camera frames, landmarks and stack traces never enter it; user folder paths are
// replaced by "[path]" and every string is cut to 300 characters.
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/hand/hand_sensor.h"

namespace tovu::engine::hand {

inline constexpr std::string_view DIAGNOSTIC_LABEL = "TOVU 0.2.0";

struct DiagnosticEvent {
    double timeMs = 0;
    std::string stage;
    bool ok = true;
    std::vector<std::pair<std::string, std::string>> details;  // ok events
    SensorError error;                                         // failures
};

// Where the report comes from, filled by the caller.
struct ReportContext {
    std::string engine;    // the runtime's description
    std::string platform;  // empty: "unknown"
    std::string takenIso;  // ISO 8601 time of the copy
    std::string status;
};

// A user folder path (/home/…, /Users/…, /root/…, C:\Users\…) becomes "[path]", and the result
// is cut to 300 characters.
std::string sanitizeDiagnostic(std::string_view text);

class HandDiagnostics {
  public:
    static constexpr std::size_t MAX_EVENTS = 64;

    // A new record for a new activation.
    void begin(double nowMs);
    void ok(double nowMs, std::string_view stage,
            std::vector<std::pair<std::string, std::string>> details = {});
    void fail(double nowMs, std::string_view stage, const SensorError& error);

    int activations() const { return activations_; }
    const std::deque<DiagnosticEvent>& events() const { return events_; }
    std::string report(const ReportContext& context) const;
    // One line of an event as the report and the console show it.
    static std::string line(const DiagnosticEvent& event);

    // Receives every event in full, prefixed "[HANDMADE]" (standard error by default).
    std::function<void(const std::string&)> console;

  private:
    void add(DiagnosticEvent event);

    std::deque<DiagnosticEvent> events_;
    int activations_ = 0;
};

}  // namespace tovu::engine::hand
