/*
 * Checks an event bus that refuses a publish unless the writer is allowed for the topic or its
 * family pattern, and otherwise hands the payload to subscribers. Each test drives one of two
 * buses built by the fixture: the production bus reports a problem through its warning callback
 * and returns false, while the development bus throws BusRightsViolation with the same text.
 * Handlers made by recorder append one line per delivery to calls, so a test can compare the whole
 * delivery order at once. Later tests cover throwing subscribers, nested publishes, unsubscribing
 * mid-delivery and unsubscribe functions that outlive their bus.
 */
#include "core/event_bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tovu::core {
namespace {

class BusTest : public ::testing::Test {
  protected:
    EventBus production{BusMode::Production,
                        [this](std::string_view m) { warnings.emplace_back(m); }};
    EventBus development{BusMode::Development,
                         [this](std::string_view m) { warnings.emplace_back(m); }};
    std::vector<std::string> warnings;
    std::vector<std::string> calls;

    // Each delivery becomes "name topic payload", for example "first arrival/sternum {"x":1}". The
    // name lets a test tell apart several subscribers on one topic.
    EventBus::Handler recorder(std::string name) {
        return [this, name](const Json& payload, std::string_view topic) {
            calls.push_back(name + " " + std::string(topic) + " " + payload.dump());
        };
    }
};

TEST_F(BusTest, RightsFollowTheTopicOrItsFamily) {
    EXPECT_EQ(rightsOf("field/updated")->writer, writer::A);
    EXPECT_EQ(rightsOf("intent/param")->writer, writer::ANY);
    EXPECT_EQ(rightsOf("arrival/sternum")->topic, "arrival/*");
    EXPECT_EQ(rightsOf("field/other"), nullptr);
    EXPECT_EQ(rightsOf("nothing"), nullptr);
}

// The family subscriber was added first but is called last. Exact subscribers run in the order
// they subscribed, and arrival/other is never called.
TEST_F(BusTest, DeliversToExactThenFamilySubscribersInOrder) {
    production.subscribe("arrival/*", recorder("family"));
    production.subscribe("arrival/sternum", recorder("first"));
    production.subscribe("arrival/sternum", recorder("second"));
    production.subscribe("arrival/other", recorder("other"));
    EXPECT_TRUE(production.publish("arrival/sternum", Json{{"x", 1}}, writer::A));
    EXPECT_EQ(calls, (std::vector<std::string>{R"(first arrival/sternum {"x":1})",
                                               R"(second arrival/sternum {"x":1})",
                                               R"(family arrival/sternum {"x":1})"}));
    EXPECT_TRUE(warnings.empty());
}

// message is the exact warning text from the production bus and also the what() text thrown by the
// development bus.
struct ViolationCase {
    const char* topic;
    const char* writer;
    const char* message;
};

// Covers each kind of refusal: a writer not allowed for the topic, an unknown topic and an empty
// writer identity. An exact and a family subscriber are added on every round, and calls is still
// empty at the end, so a refused publish reaches no one.
TEST_F(BusTest, ViolationsAreRefusedWithTheirTexts) {
    const std::vector<ViolationCase> cases = {
        {"arrival/sternum", "shell",
         R"([bus] writer-rights violation: writer "shell" may not publish "arrival/sternum" (allowed: A))"},
        {"field/updated", "shell",
         R"([bus] writer-rights violation: writer "shell" may not publish "field/updated" (allowed: A))"},
        {"gesture/frame", "A",
         R"([bus] writer-rights violation: writer "A" may not publish "gesture/frame" (allowed: B))"},
        {"lens/switch", "A", R"([bus] writer-rights violation: unknown topic "lens/switch")"},
        {"field/updated", "",
         R"([bus] writer-rights violation: publish to "field/updated" with no writer identity)"},
    };
    for (const ViolationCase& c : cases) {
        production.subscribe(c.topic, recorder("exact"));
        production.subscribe("arrival/*", recorder("family"));
        development.subscribe(c.topic, recorder("exact"));
        // Cleared each round so the comparison sees only the single warning produced by this
        // round's publish.
        warnings.clear();
        EXPECT_FALSE(production.publish(c.topic, nullptr, c.writer)) << c.topic;
        EXPECT_EQ(warnings, std::vector<std::string>{c.message});
        // The development bus must throw rather than warn; reaching ADD_FAILURE means the publish
        // was delivered.
        try {
            development.publish(c.topic, nullptr, c.writer);
            ADD_FAILURE() << c.topic << " as " << c.writer << " was delivered";
        } catch (const BusRightsViolation& violation) {
            EXPECT_STREQ(violation.what(), c.message);
        }
    }
    EXPECT_TRUE(calls.empty());
}

// intent/param lists ANY as its writer, so shell, B and an arbitrary "plugin" identity are each
// delivered, giving three calls.
TEST_F(BusTest, AnyoneMayPublishAnIntent) {
    production.subscribe("intent/param", recorder("store"));
    for (std::string_view from : {writer::SHELL, writer::B, std::string_view("plugin")}) {
        EXPECT_TRUE(production.publish("intent/param", 1, from));
    }
    EXPECT_EQ(calls.size(), 3u);
}

// The first subscriber's exception is caught and turned into a warning that carries its what()
// text. The second subscriber still runs, and publish still returns true.
TEST_F(BusTest, AThrowingSubscriberDoesNotStopTheNext) {
    production.subscribe("field/updated",
                         [](const Json&, std::string_view) { throw std::runtime_error("boom"); });
    production.subscribe("field/updated", recorder("next"));
    EXPECT_TRUE(production.publish("field/updated", 2, writer::A));
    EXPECT_EQ(calls, std::vector<std::string>{"next field/updated 2"});
    EXPECT_EQ(warnings,
              std::vector<std::string>{R"([bus] subscriber of "field/updated" threw: boom)"});
}

// Subscribing the same shared handler object a second time adds no second delivery. One
// unsubscribe then removes it completely.
TEST_F(BusTest, SubscribingTheSameHandlerTwiceHasNoFurtherEffect) {
    auto handler = std::make_shared<const EventBus::Handler>(recorder("once"));
    const auto unsubscribe = production.subscribe("field/updated", handler);
    production.subscribe("field/updated", handler);
    production.publish("field/updated", 0, writer::A);
    EXPECT_EQ(calls.size(), 1u);
    unsubscribe();
    production.publish("field/updated", 0, writer::A);
    EXPECT_EQ(calls.size(), 1u);
    unsubscribe();  // a second call is harmless
}

// Delivery is synchronous and reentrant. The field/updated publish made inside the intent handler
// finishes all its deliveries before that handler continues, and the later intent subscriber runs
// only after the whole handler has returned.
TEST_F(BusTest, NestedPublishCompletesBeforeTheOuterReturns) {
    production.subscribe("intent/param", [this](const Json& payload, std::string_view) {
        calls.push_back("intent");
        production.publish("field/updated", payload, writer::A);
        calls.push_back("intent done");
    });
    production.subscribe("field/updated", recorder("field"));
    production.subscribe("intent/param", recorder("after"));
    production.publish("intent/param", 7, writer::SHELL);
    EXPECT_EQ(calls, (std::vector<std::string>{"intent", "field field/updated 7", "intent done",
                                               "after intent/param 7"}));
}

// The first handler unsubscribes the second while a delivery is under way. The second publish no
// longer reaches it, so exactly one call is recorded in total.
TEST_F(BusTest, UnsubscribingDuringDeliveryIsSafe) {
    EventBus::Unsubscribe second;
    production.subscribe("breath/phase", [&](const Json&, std::string_view) { second(); });
    second = production.subscribe("breath/phase", recorder("second"));
    production.publish("breath/phase", 0, writer::A);  // the snapshot still calls it once
    production.publish("breath/phase", 0, writer::A);
    EXPECT_EQ(calls.size(), 1u);
}

// The unsubscribe function may outlive its bus (a module torn down after the bus): calling it
// then must neither touch freed memory nor remove anything from a bus built later in the same
// place with the same subscriber.
TEST_F(BusTest, AnUnsubscribeOutlivingItsBusLeavesALaterBusAlone) {
    // Shared so that the same handler object is subscribed to both buses. If the stale unsubscribe
    // removed it from the second bus, "kept" would never be recorded.
    const auto handler = std::make_shared<const EventBus::Handler>(recorder("kept"));
    // Both buses live in the same storage, so a stale pointer to the first would reach the
    // second.
    alignas(EventBus) unsigned char storage[sizeof(EventBus)];
    // Uses the default constructor, so the first bus is given no warning sink.
    auto* first = new (storage) EventBus();
    EventBus::Unsubscribe stale = first->subscribe("field/updated", handler);
    // Destroyed explicitly so that the second bus can be constructed in the very same bytes.
    first->~EventBus();
    auto* second = new (storage)
        EventBus(BusMode::Production, [this](std::string_view m) { warnings.emplace_back(m); });
    second->subscribe("field/updated", handler);

    // Called twice after the first bus is gone. The publish below must still reach the handler on
    // the second bus, and no warning may appear.
    stale();
    stale();
    EXPECT_TRUE(second->publish("field/updated", Json{{"n", 1}}, writer::A));
    // Objects built with placement new are not destroyed automatically, so the destructor is
    // called by hand.
    second->~EventBus();
    EXPECT_EQ(calls, std::vector<std::string>{"kept field/updated {\"n\":1}"});
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tovu::core
