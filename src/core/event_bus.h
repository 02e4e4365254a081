#pragma once
// The event bus: every cross-module signal travels on a named slash-path topic, and every
// topic has writer rights given per writer family. A publish outside the rights is stopped:
// thrown in development builds of the page, logged and refused in production.
//
// Thread contract: interface thread only. Delivery is synchronous and re-entrant: a
// subscriber may publish again, and the nested delivery completes before the outer publish
// returns.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovu::core {

// Writer families.
namespace writer {
inline constexpr std::string_view A = "A";          // the store, the engine, protocol engines
inline constexpr std::string_view B = "B";          // the gesture pipeline
inline constexpr std::string_view SHELL = "shell";  // the interface shell and its controls
inline constexpr std::string_view ANY = "*";        // in a rights list: anyone
}  // namespace writer

namespace topic {
inline constexpr std::string_view FIELD_UPDATED = "field/updated";
inline constexpr std::string_view INTENT_PARAM = "intent/param";
inline constexpr std::string_view INTENT_LENS = "intent/lens";
inline constexpr std::string_view GESTURE_FRAME = "gesture/frame";
inline constexpr std::string_view GESTURE_RECOGNIZED = "gesture/recognized";
inline constexpr std::string_view AUDIO_SPECTRUM = "audio/spectrum";
inline constexpr std::string_view AUDIO_MIC_SPECTRUM = "audio/mic-spectrum";
inline constexpr std::string_view BREATH_PHASE = "breath/phase";
inline constexpr std::string_view SESSION_MARK = "session/mark";
inline constexpr std::string_view SESSION_SEALED = "session/sealed";
inline constexpr std::string_view ARRIVAL_FAMILY = "arrival/*";
}  // namespace topic

struct TopicRights {
    std::string_view topic;
    std::string_view writer;  // every topic of this build has one writer family
};

inline constexpr std::array<TopicRights, 11> TOPICS{{
    {topic::FIELD_UPDATED, writer::A},
    {topic::INTENT_PARAM, writer::ANY},
    {topic::INTENT_LENS, writer::ANY},
    {topic::GESTURE_FRAME, writer::B},
    {topic::GESTURE_RECOGNIZED, writer::B},
    {topic::AUDIO_SPECTRUM, writer::A},
    {topic::AUDIO_MIC_SPECTRUM, writer::B},
    {topic::BREATH_PHASE, writer::A},
    {topic::SESSION_MARK, writer::A},
    {topic::SESSION_SEALED, writer::A},
    {topic::ARRIVAL_FAMILY, writer::A},
}};

// Where warnings go (rejections and violations are logged, never raised in production).
using WarningSink = std::function<void(std::string_view message)>;
// Writes the message and a newline to standard error.
void warnOnStderr(std::string_view message);

enum class BusMode {
    Development,  // a rights violation throws BusRightsViolation
    Production,   // a rights violation is logged and publish returns false
};

class BusRightsViolation : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// The rights entry of a topic: its own, else that of its family "prefix/*"; nullptr when the
// topic is unknown.
const TopicRights* rightsOf(std::string_view topic);

class EventBus {
  public:
    using Handler = std::function<void(const Json& payload, std::string_view topic)>;
    // A subscriber's identity is the handler object: subscribing the same pointer twice to
    // one topic has no further effect.
    using Subscriber = std::shared_ptr<const Handler>;
    using Unsubscribe = std::function<void()>;

    explicit EventBus(BusMode mode = BusMode::Production, WarningSink warn = warnOnStderr);

    // Checks the rights of `writer` (empty: no writer identity), then calls the topic's
    // subscribers in subscription order and then the subscribers of its family "prefix/*",
    // each with (payload, topic). A subscriber that throws is logged and delivery goes on.
    bool publish(std::string_view topic, const Json& payload, std::string_view writer);

    // "prefix/*" subscribes to every topic of that family, anything else to that exact
    // topic. The returned function unsubscribes; it is safe to call after the bus is gone.
    Unsubscribe subscribe(std::string_view topic, Subscriber subscriber);
    Unsubscribe subscribe(std::string_view topic, Handler handler);

    BusMode mode() const { return mode_; }

  private:
    struct Subscriptions {
        std::map<std::string, std::vector<Subscriber>, std::less<>> byTopic;
    };

    bool refuse(const std::string& message);
    void deliver(std::string_view key, const Json& payload, std::string_view topic);

    BusMode mode_;
    WarningSink warn_;
    std::shared_ptr<Subscriptions> subscriptions_ = std::make_shared<Subscriptions>();
};

// The one process-wide bus (production mode).
EventBus& bus();

}  // namespace tovu::core
