#include "core/event_bus.h"

#include <algorithm>
#include <iostream>

namespace tovu::core {
namespace {

const TopicRights* exactRights(std::string_view name) {
    const auto it = std::find_if(TOPICS.begin(), TOPICS.end(),
                                 [&](const TopicRights& rights) { return rights.topic == name; });
    return it == TOPICS.end() ? nullptr : &*it;
}

// "arrival/sternum" -> "arrival/*"; empty for a topic without a family.
std::string familyOf(std::string_view name) {
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) return {};
    return std::string(name.substr(0, slash)) + "/*";
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

void warnOnStderr(std::string_view message) {
    std::cerr << message << '\n';
}

const TopicRights* rightsOf(std::string_view name) {
    if (const TopicRights* own = exactRights(name)) return own;
    const std::string family = familyOf(name);
    return family.empty() ? nullptr : exactRights(family);
}

EventBus::EventBus(BusMode mode, WarningSink warn) : mode_(mode), warn_(std::move(warn)) {
    if (!warn_) warn_ = warnOnStderr;
}

bool EventBus::refuse(const std::string& message) {
    const std::string text = "[bus] writer-rights violation: " + message;
    if (mode_ == BusMode::Development) throw BusRightsViolation(text);
    warn_(text);
    return false;
}

bool EventBus::publish(std::string_view name, const Json& payload, std::string_view from) {
    const TopicRights* rights = rightsOf(name);
    if (rights == nullptr) return refuse("unknown topic " + inQuotes(name));
    if (from.empty()) return refuse("publish to " + inQuotes(name) + " with no writer identity");
    if (rights->writer != writer::ANY && rights->writer != from) {
        return refuse("writer " + inQuotes(from) + " may not publish " + inQuotes(name) +
                      " (allowed: " + std::string(rights->writer) + ")");
    }
    deliver(name, payload, name);
    const std::string family = familyOf(name);
    if (!family.empty() && family != name) deliver(family, payload, name);
    return true;
}

void EventBus::deliver(std::string_view key, const Json& payload, std::string_view name) {
    const auto it = subscriptions_->byTopic.find(key);
    if (it == subscriptions_->byTopic.end()) return;
    // A copy: subscribers may subscribe or unsubscribe while they are being called.
    const std::vector<Subscriber> subscribers = it->second;
    for (const Subscriber& subscriber : subscribers) {
        try {
            (*subscriber)(payload, name);
        } catch (const std::exception& error) {
            warn_("[bus] subscriber of " + inQuotes(name) + " threw: " + error.what());
        } catch (...) {
            warn_("[bus] subscriber of " + inQuotes(name) + " threw");
        }
    }
}

EventBus::Unsubscribe EventBus::subscribe(std::string_view name, Subscriber subscriber) {
    if (!subscriber || !*subscriber) return [] {};
    auto& list = subscriptions_->byTopic[std::string(name)];
    if (std::find(list.begin(), list.end(), subscriber) == list.end()) list.push_back(subscriber);
    std::weak_ptr<Subscriptions> weak = subscriptions_;
    return [weak, key = std::string(name), subscriber] {
        const auto alive = weak.lock();
        if (!alive) return;
        const auto it = alive->byTopic.find(key);
        if (it == alive->byTopic.end()) return;
        std::erase(it->second, subscriber);
        if (it->second.empty()) alive->byTopic.erase(it);
    };
}

EventBus::Unsubscribe EventBus::subscribe(std::string_view name, Handler handler) {
    return subscribe(name, std::make_shared<const Handler>(std::move(handler)));
}

EventBus& bus() {
    static EventBus processBus(BusMode::Production);
    return processBus;
}

}  // namespace tovu::core
