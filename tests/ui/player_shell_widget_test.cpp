// The Player shell widgets over the real controller, with a fake engine and platform:
// the view reaches the widgets, presses reach the controller, the stage stacks, the climate
// colours the stylesheet. Runs offscreen.
#include "ui/player_shell_widget.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/moment.h"
#include "engine/recipe.h"
#include "ui/blade_fader.h"
#include "ui/player_comforts.h"
#include "ui/player_identity.h"
#include "ui/player_received.h"
#include "ui/player_text.h"
#include "ui/player_visual.h"

namespace tovu::ui {
namespace {

using core::Json;

// One application for the whole program, never destroyed: Qt's own input devices outlive
// the tests and must not be torn down after the statics they depend on.
QApplication& app() {
    static int argc = 1;
    static char name[] = "player_shell_widget_test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// ---------------------------------------------------------------------------------------------
// Fakes

struct FakeAudio final : model::PlayerAudio {
    bool isEngaged = false;
    std::vector<double> levels;
    std::vector<std::string> modes;
    std::vector<double> beats;

    bool resume() override { return true; }
    bool engaged() const override { return isEngaged; }
    bool engage() override { return isEngaged = true; }
    void standby() override { isEngaged = false; }
    double amp() const override { return 0.1; }
    void setMasterLevel(double level) override { levels.push_back(level); }
    void setCutoff(double) override {}
    void setChamber(double) override {}
    void setBeatMode(std::string_view mode) override { modes.emplace_back(mode); }
    void setBeat(double hz) override { beats.push_back(hz); }

    std::vector<model::OutputDeviceView> devices;
    std::vector<std::string> usedDevices;
    model::OutputState output;
    std::vector<model::OutputDeviceView> outputDevices() override { return devices; }
    bool useOutputDevice(const std::string& name) override {
        usedDevices.push_back(name);
        return true;
    }
    model::OutputState followOutput() override { return output; }
};

struct FakePlatform final : model::PlayerPlatform {
    double now = 1'000'000;
    std::map<std::string, std::string> files;
    std::map<model::TimerId, std::function<void()>> timers;
    model::TimerId nextId = 1;

    std::optional<std::string> takeLaunchDocument() override { return std::nullopt; }
    model::TextReadResult readTextDocument(const std::string& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return {std::nullopt, "not-found", "No such document."};
        return {found->second, "", ""};
    }
    std::optional<std::string> openFileDialog() override { return std::nullopt; }
    std::optional<std::string> defaultEditionText() override { return std::nullopt; }
    double nowMs() override { return now; }
    model::TimerId startTimer(double, std::function<void()> callback) override {
        timers[nextId] = std::move(callback);
        return nextId++;
    }
    void cancelTimer(model::TimerId id) override { timers.erase(id); }
    bool enterFullscreen() override { return false; }
    void leaveFullscreen() override {}
};

struct EditionSpec {
    std::string title = "Dusk";
    std::string author = "Ada";
    std::string collection = "Night Practice";
    int sequence = 2;
    int duration = 600;
    Json climate = nullptr;  // none
    std::string description = "Hold under the arrival.";
};

std::string editionText(const EditionSpec& spec) {
    Json recipe = engine::defaultRecipeJson();
    // A recipe of its own per title: the library knows an Edition by its token.
    recipe["cutoff"] = 1000 + static_cast<double>(std::hash<std::string>{}(spec.title) % 4000);
    recipe["chamber"] = 0.5;
    recipe["beat"] = 6;
    recipe["beatMode"] = "binaural";
    Json doc{{"format", "tovu.moment"},
             {"v", 2},
             {"name", spec.title},
             {"token", engine::sealMoment(recipe)},
             {"presentation",
              {{"title", spec.title},
               {"author", spec.author},
               {"description", spec.description},
               {"edition", spec.collection},
               {"sequence", spec.sequence},
               {"duration", spec.duration}}}};
    if (!spec.climate.is_null()) doc["climate"] = spec.climate;
    return core::toJsonText(doc);
}

Json climateJson(std::string_view id) {
    return model::climateToJson(model::playerV1Climate(id));
}

QString styleOf(const model::ClimateVisualContext& context, bool daylight = false) {
    return playerStyleSheet(playerStyleFromContext(context, daylight));
}

QString argb(const char* hex) {
    return QColor(hex).name(QColor::HexArgb);
}

// ---------------------------------------------------------------------------------------------
// Fixture

class PlayerShellWidgetTest : public testing::Test {
  public:
    FakeAudio audio;
    FakePlatform platform;
    core::MemoryKeyValueStore store;
    std::vector<int> lenses;
    model::PlayerShellOptions options;
    std::unique_ptr<model::PlayerShell> shell;
    std::unique_ptr<PlayerShellWidget> widget;
    QWidget* visual = nullptr;

    void SetUp() override { app(); }
    void TearDown() override {
        widget.reset();
        shell.reset();
    }

    // `showFirst` false: the program's order, where the shell mounts before its window shows.
    void mount(QSize size = {1440, 900}, bool showFirst = true) {
        model::PlayerShellHooks hooks;
        hooks.applyRecipe = [](const Json& recipe) { return engine::planApply(recipe); };
        hooks.setLens = [this](int index) { lenses.push_back(index); };
        hooks.lensNames = {"FIELD", "", "", "CYMATICS", "NEURAL"};
        shell = std::make_unique<model::PlayerShell>(audio, platform, store, hooks, options);
        visual = new QWidget;
        widget = std::make_unique<PlayerShellWidget>(*shell, visual, new QWidget);
        widget->resize(size);
        if (showFirst) widget->show();
        shell->mount();
        if (!showFirst) widget->show();
        shell->frame();
    }

    bool open(const EditionSpec& spec = {}) {
        return shell->openText(editionText(spec), spec.title + ".tovu");
    }

    template <typename T = QWidget>
    T* child(const char* name) const {
        auto* found = widget->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QPushButton* buttonWithText(const std::string& text) const {
        for (auto* b : widget->findChildren<QPushButton*>())
            if (b->text() == QString::fromStdString(text)) return b;
        ADD_FAILURE() << "no button " << text;
        return nullptr;
    }

    BladeFader* fader(std::size_t i) const { return widget->identity()->faders().at(i); }
    const model::PlayerShellView& view() const { return shell->view(); }
    model::RuntimeSettings target() const { return shell->runtimeSnapshot().target; }
};

// ---------------------------------------------------------------------------------------------
// The view reaches the widgets

TEST_F(PlayerShellWidgetTest, ViewTextsReachTheirWidgets) {
    mount();
    ASSERT_TRUE(open());
    EXPECT_EQ(child<QLabel>("plStatus")->text().toStdString(), model::STATUS_READY);
    QTest::mouseClick(child<QPushButton>("plPlay"), Qt::LeftButton);
    ASSERT_TRUE(shell->playing());

    const std::vector<std::pair<const char*, std::string>> labels{
        {"plEyebrow", view().eyebrow},
        {"plAuthor", view().authorLine},
        {"plClock", view().clockText},
        {"plProvenance", view().provenance},
        {"plPortal", view().portalLabel},
        {"plNote", view().beatNote},
        {"plCredit", view().credit},
        {"plMark", std::string(model::PLAYER_MARK)},
        {"plFixed", std::string(model::PLAYER_FIXED_LINE)},
    };
    for (const auto& [name, text] : labels) {
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(child<QLabel>(name)->text().toStdString(), text) << name;
    }
    EXPECT_EQ(widget->identity()->title()->text().toStdString(), "Dusk");
    EXPECT_EQ(child<PlayerText>("plDescription")->text().toStdString(), view().description);
    EXPECT_EQ(widget->identity()->fieldWord()->text().toStdString(), view().fieldWord);
    EXPECT_EQ(child<QPushButton>("plPlay")->text().toStdString(), model::PAUSE_TEXT);
    EXPECT_TRUE(child<QPushButton>("plRestart")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("plOpen")->isVisible());
    EXPECT_TRUE(widget->visualContainer()->veil()->lifted());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fader(i)->state().valueText, view().faders[i].valueText);
        EXPECT_EQ(fader(i)->accessibleName().toStdString(), view().faders[i].label);
    }
}

// A document's text is shown as written: an Edition whose texts are markup shows the markup
// itself in every place, the full-screen credit and the received list included, and no label
// of the shell would read markup at all.
TEST_F(PlayerShellWidgetTest, DocumentTextIsShownAsWrittenNeverAsMarkup) {
    const std::string title = "<b>Hi</b><img src=x>";
    const std::string author = "<i>Ada</i>";
    const std::string collection = "<u>Night</u>";
    mount();
    ASSERT_TRUE(open({.title = title,
                      .author = author,
                      .collection = collection,
                      .description = "<a href=\"x\">here</a> &amp; there"}));
    QTest::mouseClick(child<QPushButton>("plFullscreen"), Qt::LeftButton);
    ASSERT_TRUE(view().projection);

    for (auto* label : widget->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText)
            << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
    auto* credit = child<QLabel>("plCredit");
    ASSERT_TRUE(credit->isVisible());
    EXPECT_EQ(credit->text().toStdString(), title + " — " + author);
    // Laid out as the literal characters, not as bold "Hi" and a picture.
    QLabel literal;
    literal.setTextFormat(Qt::PlainText);
    literal.setFont(credit->font());
    literal.setText(credit->text());
    EXPECT_EQ(credit->sizeHint(), literal.sizeHint());
    EXPECT_GE(credit->sizeHint().width(),
              QFontMetrics(credit->font()).horizontalAdvance(QString::fromStdString(title)));

    EXPECT_EQ(widget->identity()->title()->text().toStdString(), title);
    EXPECT_EQ(child<QLabel>("plAuthor")->text().toStdString(), "by " + author);
    EXPECT_EQ(child<QLabel>("plEyebrow")->text().toStdString(), collection + " · 2");
    EXPECT_EQ(child<PlayerText>("plDescription")->text().toStdString(),
              "<a href=\"x\">here</a> &amp; there");

    QTest::mouseClick(child<QPushButton>("plExit"), Qt::LeftButton);
    std::vector<std::string> rowTexts;
    for (auto* label : widget->received()->findChildren<QLabel*>())
        if (label->isVisibleTo(widget.get())) rowTexts.push_back(label->text().toStdString());
    for (const std::string& text : {title, author, collection}) {
        EXPECT_NE(std::find(rowTexts.begin(), rowTexts.end(), text), rowTexts.end()) << text;
    }
}

TEST_F(PlayerShellWidgetTest, FadersAreSlidersForAssistiveTechnology) {
    mount();
    ASSERT_TRUE(open());
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& state = view().faders[i];
        QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(fader(i));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->role(), QAccessible::Slider);
        EXPECT_EQ(slider->text(QAccessible::Name).toStdString(), state.label);
        EXPECT_EQ(slider->text(QAccessible::Value).toStdString(), state.accessibleText);
        QAccessibleValueInterface* value = slider->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), state.min);
        EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), state.max);
        EXPECT_NEAR(value->currentValue().toDouble(), state.value, 0.0005);
    }
    // Setting the value through assistive technology is a listener's gesture like any other.
    QAccessible::queryAccessibleInterface(fader(0))->valueInterface()->setCurrentValue(0.5);
    EXPECT_DOUBLE_EQ(target().level, 0.5);
}

TEST_F(PlayerShellWidgetTest, FailedOpenShowsTheWarningAndTheOpenButton) {
    mount();
    ASSERT_TRUE(open());
    EXPECT_FALSE(shell->openText(R"({"format":"tovu.session"})", "draft.tovu"));

    auto* status = child<QLabel>("plStatus");
    EXPECT_EQ(status->text().toStdString(), model::failureMessage("studio-session"));
    EXPECT_EQ(status->property("tone").toString(), "warn");
    EXPECT_EQ(widget->identity()->title()->text(), "draft.tovu");
    EXPECT_TRUE(child<QPushButton>("plOpen")->isVisible());
    EXPECT_FALSE(child<QPushButton>("plPlay")->isEnabled());
    EXPECT_FALSE(child<QLabel>("plEyebrow")->isVisible());
    EXPECT_FALSE(child<PlayerText>("plDescription")->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Presses reach the controller

struct PressCase {
    const char* name;
    std::function<void(PlayerShellWidgetTest&)> press;
    std::function<void(PlayerShellWidgetTest&)> check;
};

void PrintTo(const PressCase& c, std::ostream* os) {
    *os << c.name;
}

class PlayerShellPressTest : public PlayerShellWidgetTest,
                             public testing::WithParamInterface<PressCase> {};

TEST_P(PlayerShellPressTest, ForwardsToTheController) {
    mount();
    ASSERT_TRUE(open());
    GetParam().press(*this);
    GetParam().check(*this);
}

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton);
}

// Presses the fader's track at `share` of its length.
void pressTrack(BladeFader* f, double share) {
    const QRectF track = f->trackRect();
    const QPoint at(static_cast<int>(track.left() + share * track.width()),
                    static_cast<int>(track.center().y()));
    QTest::mouseClick(f, Qt::LeftButton, Qt::NoModifier, at);
}

using Fixture = PlayerShellWidgetTest;
const PressCase PRESS_CASES[] = {

    PressCase{"Band", [](Fixture& t) { click(t.buttonWithText("α 10.00")); },
              [](Fixture& t) {
                  EXPECT_EQ(t.audio.beats.back(), 10);
                  for (auto* b : t.widget->identity()->bandButtons())
                      EXPECT_EQ(b->property("lit").toBool(), b->text() == "α 10.00");
              }},
    PressCase{"Mode", [](Fixture& t) { click(t.buttonWithText("MONO")); },
              [](Fixture& t) {
                  EXPECT_EQ(t.audio.modes.back(), "monaural");
                  for (auto* b : t.widget->identity()->modeButtons())
                      EXPECT_EQ(b->property("lit").toBool(), b->text() == "MONO");
                  EXPECT_EQ(t.child<QLabel>("plNote")->text().toStdString(),
                            model::BEAT_DELIVERIES[1].note);
              }},
    PressCase{"Lens", [](Fixture& t) { click(t.buttonWithText("FIELD")); },
              [](Fixture& t) {
                  EXPECT_EQ(t.lenses.back(), 0);
                  EXPECT_EQ(t.child<QLabel>("plPortal")->text(), "APERTURE · FIELD");
              }},
    PressCase{"FaderPointer", [](Fixture& t) { pressTrack(t.fader(0), 0.25); },
              [](Fixture& t) {
                  // One pixel of a ~200 px track is half a percent of the range.
                  EXPECT_NEAR(t.target().level, 0.25, 0.01);
              }},
    PressCase{"FaderKeys",
              [](Fixture& t) {
                  t.fader(1)->setFocus();
                  QTest::keyClick(t.fader(1), Qt::Key_Home);
                  QTest::keyClick(t.fader(1), Qt::Key_Right, Qt::ShiftModifier);
              },
              [](Fixture& t) {
                  // Home goes to VEIL's minimum, Shift+Right adds a four-hundredth.
                  EXPECT_DOUBLE_EQ(t.target().veil, 0.45 + (1.6 - 0.45) / 400);
              }},
    PressCase{"FaderLeavesOtherKeys",
              [](Fixture& t) {
                  t.fader(2)->setFocus();
                  QTest::keyClick(t.fader(2), Qt::Key_PageUp);
                  QTest::keyClick(t.fader(2), Qt::Key_A);
              },
              [](Fixture& t) { EXPECT_DOUBLE_EQ(t.target().room, 1); }},
    PressCase{"PlayAndRestart", [](Fixture& t) { click(t.child<QPushButton>("plRestart")); },
              [](Fixture& t) {
                  EXPECT_TRUE(t.shell->playing());
                  EXPECT_EQ(t.view().playButtonText, model::PAUSE_TEXT);
              }},
    PressCase{"Daylight", [](Fixture& t) { click(t.child<QPushButton>("plDaylight")); },
              [](Fixture& t) {
                  EXPECT_TRUE(t.view().daylight);
                  EXPECT_EQ(t.child<QPushButton>("plDaylight")->text().toStdString(),
                            model::DAYLIGHT_ON_TEXT);
                  EXPECT_TRUE(t.widget->playerStyle().daylight);
              }},
    PressCase{"Fullscreen", [](Fixture& t) { click(t.child<QPushButton>("plFullscreen")); },
              [](Fixture& t) {
                  EXPECT_TRUE(t.view().projection);
                  EXPECT_FALSE(t.widget->identity()->isVisible());
                  EXPECT_TRUE(t.child<QPushButton>("plExit")->isVisible());
                  EXPECT_FALSE(t.widget->observation()->isAncestorOf(t.widget->visualContainer()));
                  // Escape reaches the shell from the focused EXIT button.
                  ASSERT_EQ(t.widget->focusWidget(), t.child<QPushButton>("plExit"));
                  QTest::keyClick(t.child<QPushButton>("plExit"), Qt::Key_Escape);
                  EXPECT_FALSE(t.view().projection);
                  EXPECT_TRUE(t.widget->observation()->isAncestorOf(t.widget->visualContainer()));
                  EXPECT_TRUE(t.widget->identity()->isVisible());
              }}};

INSTANTIATE_TEST_SUITE_P(Presses, PlayerShellPressTest, testing::ValuesIn(PRESS_CASES),
                         [](const testing::TestParamInfo<PressCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(PlayerShellWidgetTest, ReceivedRowsOpenAndTheirMarkForgets) {
    mount();
    ASSERT_TRUE(open({.title = "Dusk"}));
    ASSERT_TRUE(open({.title = "Dawn", .author = "Bo", .collection = ""}));
    auto rowTitled = [this](const QString& title) -> PlayerReceivedRow* {
        for (auto* row : widget->received()->findChildren<PlayerReceivedRow*>())
            if (row->isVisibleTo(widget.get()) && row->accessibleName() == title) return row;
        return nullptr;
    };
    ASSERT_NE(rowTitled("Dusk"), nullptr);
    QTest::mouseClick(rowTitled("Dusk"), Qt::LeftButton);
    EXPECT_EQ(shell->current()->presentation.title, "Dusk");

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    click(rowTitled("Dawn")->removeButton());
    EXPECT_EQ(shell->library().count(), 1u);
    EXPECT_EQ(shell->current()->presentation.title, "Dusk");  // removing never opens
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rowTitled("Dawn"), nullptr);
}

// A row pressed on a later visit brings the Edition back as it left: its climate colours the
// shell and its description is shown again. A row stored before climates were kept still
// opens, neutral and without its text.
TEST_F(PlayerShellWidgetTest, ReceivedRowReturnsWithItsClimateAndDescription) {
    mount();
    ASSERT_TRUE(open({.title = "Dusk",
                      .climate = climateJson("threshold"),
                      .description = "The opening field."}));
    ASSERT_TRUE(open({.title = "Dawn", .climate = climateJson("observatory")}));
    ASSERT_EQ(widget->playerStyle().accent, QColor("#6A9FC6"));
    auto rowTitled = [this](const QString& title) -> PlayerReceivedRow* {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* row : widget->received()->findChildren<PlayerReceivedRow*>())
            if (row->isVisibleTo(widget.get()) && row->accessibleName() == title) return row;
        return nullptr;
    };
    ASSERT_NE(rowTitled("Dusk"), nullptr);
    QTest::mouseClick(rowTitled("Dusk"), Qt::LeftButton);
    EXPECT_EQ(widget->playerStyle().accent, QColor("#B5613A"));
    EXPECT_EQ(widget->playerStyle().vessel, QColor("#100A06"));
    EXPECT_EQ(view().climate.css,
              model::createClimateVisualContext(model::playerV1Climate("threshold")).css);
    auto* description = child<PlayerText>("plDescription");
    EXPECT_TRUE(description->isVisible());
    EXPECT_EQ(description->text(), "The opening field.");

    // The same row as an older Player stored it.
    Json rows = core::parseJson(*store.getItem(model::PLAYER_LIBRARY_KEY));
    for (Json& row : rows) {
        row.erase("climate");
        row.erase("description");
    }
    store.setItem(model::PLAYER_LIBRARY_KEY, core::toJsonText(rows));
    QTest::mouseClick(rowTitled("Dawn"), Qt::LeftButton);
    QTest::mouseClick(rowTitled("Dusk"), Qt::LeftButton);
    EXPECT_EQ(shell->current()->presentation.title, "Dusk");
    EXPECT_EQ(widget->playerStyle().accent,
              QColor(QString::fromStdString(model::NEUTRAL_CLIMATE.palette.accent)));
    EXPECT_FALSE(child<PlayerText>("plDescription")->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Layout

TEST_F(PlayerShellWidgetTest, ColumnsSitSideBySideAndStackBelow960) {
    mount();
    ASSERT_TRUE(open());
    struct Case {
        int width;
        bool stacked;
    };
    for (const Case c : {Case{1440, false}, Case{960, false}, Case{959, true}, Case{600, true}}) {
        widget->resize(c.width, 800);
        QCoreApplication::processEvents();
        const QRect id = widget->identity()->geometry();
        const QRect obs = widget->observation()->geometry();
        EXPECT_EQ(widget->stacked(), c.stacked) << c.width;
        if (c.stacked) {
            EXPECT_LE(id.bottom(), obs.top()) << c.width;  // identity first
            EXPECT_EQ(id.left(), obs.left()) << c.width;
        } else {
            EXPECT_LE(id.right(), obs.left()) << c.width;
            EXPECT_EQ(id.top(), obs.top()) << c.width;
            EXPECT_GE(id.width(), 270) << c.width;
        }
        EXPECT_GT(obs.height(), 300) << c.width;
        EXPECT_EQ(widget->visualContainer()->size(), obs.size()) << c.width;
    }
}

// Whether all of `w` lies inside the page's viewport as the page is scrolled now.
bool inView(const PlayerShellWidget& shell, const QWidget* w) {
    const QWidget* viewport = shell.scrollArea()->viewport();
    const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
    return w->isVisibleTo(&shell) && viewport->rect().contains(r);
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The play button keeps the width of ENGAGE and of STANDBY, RESTART its own, and the clock
// that of its longest reading for the open Edition, at every width the window allows and at
// every width below it: nothing is clipped and nothing overlaps.
TEST_F(PlayerShellWidgetTest, TransportFitsWholeAtEveryWidthFromTheMinimumUp) {
    mount();
    auto* play = widget->identity()->playButton();
    auto* restart = widget->identity()->restartButton();
    auto* clock = widget->identity()->clock();
    struct Reading {
        int duration;
        double elapsed;  // seconds played when the clock is read
    };
    // The last reading is a refused file: the open button shows and the word is empty.
    for (const Reading r : {Reading{0, 4}, Reading{0, 6000}, Reading{1800, 1799},
                            Reading{43200, 43199}, Reading{-1, 0}}) {
        if (r.duration < 0) {
            ASSERT_FALSE(shell->openText("not json", "garbage-5mb.tovu"));
        } else {
            ASSERT_TRUE(
                open({.title = "Dusk " + std::to_string(r.duration), .duration = r.duration}));
        }
        shell->play();
        platform.now += r.elapsed * 1000;
        shell->frame();
        for (bool playing : {true, false}) {
            if (!playing) shell->pause();
            // The stacked widths, the side-by-side widths under the window's minimum (only a
            // preview reaches them; RESTART may take its own row there), then every width from
            // the minimum up.
            for (int width = 580; width <= 1700; width += width < 1100 ? 20 : 10) {
                widget->resize(width, 900);
                settle();
                SCOPED_TRACE(testing::Message() << "width " << width << " duration " << r.duration
                                                << " clock " << clock->text().toStdString());
                for (QWidget* w : std::initializer_list<QWidget*>{play, restart, clock}) {
                    ASSERT_TRUE(w->isVisibleTo(widget.get()));
                    const QRect inIdentity(w->mapTo(widget->identity(), QPoint(0, 0)), w->size());
                    EXPECT_TRUE(widget->identity()->contentsRect().contains(inIdentity))
                        << w->objectName().toStdString();
                }
                EXPECT_GE(play->width(), play->sizeHint().width()) << play->text().toStdString();
                EXPECT_GE(restart->width(), restart->sizeHint().width());
                EXPECT_GE(clock->width(),
                          QFontMetrics(clock->font()).horizontalAdvance(clock->text()));
                const QRect p = play->geometry(), q = restart->geometry(), c = clock->geometry();
                EXPECT_FALSE(p.intersects(q));
                EXPECT_FALSE(p.intersects(c));
                EXPECT_FALSE(q.intersects(c));
                EXPECT_FALSE(c.intersects(widget->identity()->fieldWord()->geometry()));
                // Inside the transport's own box, so nothing under it covers the clock.
                for (QWidget* w : std::initializer_list<QWidget*>{play, restart, clock})
                    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                        << w->objectName().toStdString();
            }
        }
    }
}

// At the default size the whole Edition is in view without scrolling: identity, status,
// transport, field word, faders, beat and the lines under them.
// At the default size everything of the Edition is on the first screen; at the window's
// smallest size (1100 × 660) the page tightens so that still holds down to the beat's note
// (the provenance lines may then need a scroll).
TEST_F(PlayerShellWidgetTest, DefaultAndSmallestSizesShowTheWholeEdition) {
    struct Case {
        QSize size;
        bool provenanceInView;
    };
    for (const Case c : {Case{{1440, 900}, true}, Case{{1100, 660}, false}}) {
        widget.reset();  // the widget reads its shell until it goes
        shell.reset();
        mount(c.size);
        for (const auto& [title, duration] : std::vector<std::pair<std::string, int>>{
                 {"Threshold", 0}, {"Thirty Minutes Under", 1800}}) {
            ASSERT_TRUE(open({.title = title,
                              .duration = duration,
                              .description = "The opening field. Hold under the arrival and the "
                                             "first settling."}));
            settle();
            SCOPED_TRACE(title + " at " + std::to_string(c.size.width()) + "x" +
                         std::to_string(c.size.height()));
            EXPECT_EQ(widget->scrollArea()->verticalScrollBar()->value(), 0);
            std::vector<QWidget*> parts{
                widget->identity()->title(),         widget->identity()->playButton(),
                widget->identity()->restartButton(), widget->identity()->clock(),
                widget->identity()->fieldWord(),     widget->identity()->status()};
            for (const char* name :
                 {"plEyebrow", "plAuthor", "plDescription", "plBeatLabel", "plNote"})
                parts.push_back(child(name));
            if (c.provenanceInView)
                for (const char* name : {"plProvenance", "plFixed"}) parts.push_back(child(name));
            for (auto* f : widget->identity()->faders()) parts.push_back(f);
            for (auto* b : widget->identity()->bandButtons()) parts.push_back(b);
            for (auto* b : widget->identity()->modeButtons()) parts.push_back(b);
            parts.push_back(child("plLensRow"));
            for (QWidget* part : parts)
                EXPECT_TRUE(inView(*widget, part))
                    << part->mapTo(widget->scrollArea()->viewport(), QPoint(0, part->height())).y()
                    << part->objectName().toStdString();
        }
    }
    // Taller again, the page takes its full margins back.
    widget->resize(1100, 900);
    settle();
    EXPECT_FALSE(widget->identity()->compact());
}

// A long description (600 characters of words) folds after a few lines so the whole Edition
// fits the default window; a press or Enter opens it whole and folds it again; a short one
// never folds.
TEST_F(PlayerShellWidgetTest, ALongDescriptionFoldsAboveTheFold) {
    mount({1440, 900});
    std::string words;
    while (words.size() < 600) words += "the field settles under the arrival and holds ";
    words.resize(600);
    ASSERT_TRUE(open({.title = "Threshold", .description = words}));
    settle();
    auto* description = child<PlayerText>("plDescription");
    ASSERT_TRUE(description->folded());
    EXPECT_EQ(description->focusPolicy(), Qt::StrongFocus);
    std::vector<QWidget*> parts{widget->identity()->title(),
                                widget->identity()->playButton(),
                                widget->identity()->clock(),
                                widget->identity()->status(),
                                description,
                                child("plBeatLabel"),
                                child("plNote")};
    for (auto* f : widget->identity()->faders()) parts.push_back(f);
    for (auto* b : widget->identity()->bandButtons()) parts.push_back(b);
    for (QWidget* part : parts)
        EXPECT_TRUE(inView(*widget, part)) << part->objectName().toStdString();
    const int foldedHeight = description->height();

    QTest::mouseClick(description, Qt::LeftButton);
    settle();
    EXPECT_FALSE(description->folded());
    EXPECT_GT(description->height(), foldedHeight * 2);
    description->setFocus();
    QTest::keyClick(description, Qt::Key_Return);
    settle();
    EXPECT_TRUE(description->folded());
    EXPECT_EQ(description->height(), foldedHeight);

    ASSERT_TRUE(open({.title = "Threshold", .description = "The opening field."}));
    settle();
    EXPECT_FALSE(description->folded());
    EXPECT_EQ(description->focusPolicy(), Qt::NoFocus);
}

// Stacked, the Edition and the controls stand side by side when there is room, so the first
// screen shows the beginning of the visual; on a narrow window they are one column.
TEST_F(PlayerShellWidgetTest, StackedLayoutShowsTheVisualInTheFirstScreen) {
    mount({900, 700});
    // The longest texts a document may bring stay within the window's width, in the received
    // list as well.
    ASSERT_TRUE(open(
        {.title = std::string(12, 'W') + std::string(108, 'w'), .author = std::string(80, 'M')}));
    ASSERT_TRUE(open({.duration = 1800}));
    settle();
    ASSERT_TRUE(widget->stacked());
    EXPECT_TRUE(widget->identity()->split());
    const QWidget* viewport = widget->scrollArea()->viewport();
    const int visualTop = widget->observation()->mapTo(viewport, QPoint(0, 0)).y();
    EXPECT_LE(visualTop, viewport->height() - 120) << "at least 120 px of the visual";
    EXPECT_TRUE(inView(*widget, widget->identity()->playButton()));
    EXPECT_LE(widget->scrollArea()->widget()->width(), viewport->width());
    EXPECT_TRUE(inView(*widget, child("plTag")));
    widget->resize(560, 700);
    settle();
    EXPECT_FALSE(widget->identity()->split());
}

// A long title steps down in size and wraps between words; a file name shown as the title of
// a refusal is never broken inside a word.
TEST_F(PlayerShellWidgetTest, LongTitlesShrinkAndWrapBetweenWords) {
    mount({1440, 900});
    const std::string hundred =
        "The slow field where the evening light settles over water and the last birds turn "
        "home at dusk alone";
    ASSERT_EQ(hundred.size(), 100u);
    ASSERT_TRUE(open({.title = hundred}));
    settle();
    PlayerText* title = widget->identity()->title();
    for (int width : {260, 305, 360, 500}) {
        EXPECT_LT(title->pixelSizeFor(width), 48) << width;
        EXPECT_FALSE(title->breaksWordsAt(width)) << width;
        EXPECT_LE(title->heightForWidth(width), 220) << width;
    }
    EXPECT_FALSE(shell->openText("garbage", "garbage-5mb.tovu"));
    settle();
    EXPECT_FALSE(title->breaksWordsAt(title->width()));
    ASSERT_TRUE(open({.title = "Dusk"}));
    EXPECT_EQ(title->pixelSizeFor(title->width()), 48) << "a short title keeps its size";
}

// Opening a row from far down the page brings the title back into view; a return visit that
// opens nothing shows the received list.
TEST_F(PlayerShellWidgetTest, OpeningBringsTheTitleIntoViewAndAReturnVisitTheList) {
    {
        model::PlayerLibrary library(store, [] { return 1.0; });
        for (const char* title : {"One", "Two", "Three", "Four", "Five", "Six"})
            library.remember(model::parseEdition(editionText({.title = title}), "x.tovu"));
    }
    mount({1440, 900}, false);
    settle();
    QScrollBar* bar = widget->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(inView(*widget, child("plReceivedHeading")));
    EXPECT_GT(bar->value(), 0);
    {
        std::vector<PlayerReceivedRow*> rows;
        for (auto* row : widget->received()->findChildren<PlayerReceivedRow*>())
            if (row->isVisibleTo(widget.get())) rows.push_back(row);
        ASSERT_FALSE(rows.empty());
        EXPECT_TRUE(inView(*widget, rows.front())) << "the first row, whole";
    }

    bar->setValue(bar->maximum());
    settle();
    PlayerReceivedRow* last = nullptr;
    for (auto* row : widget->received()->findChildren<PlayerReceivedRow*>())
        if (row->isVisibleTo(widget.get())) last = row;
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(inView(*widget, last));
    QTest::mouseClick(last, Qt::LeftButton);
    settle();
    EXPECT_TRUE(inView(*widget, widget->identity()->title()));

    bar->setValue(bar->maximum());
    settle();
    EXPECT_FALSE(shell->openText("not json", "broken.tovu"));
    settle();
    EXPECT_TRUE(inView(*widget, widget->identity()->title()));
    EXPECT_TRUE(inView(*widget, widget->identity()->status()));
}

// The lens buttons never cover the caption FIELD writes above its canon rule: 9 px type, its
// baseline at 7.5 % of the visual's height less 8 px, starting 36 px left of the rule at
// max(18, w / 2 − 0.335 × 0.82 h), about 170 px long. Nor the portal label or the corner
// button, at any size.
TEST_F(PlayerShellWidgetTest, LensRowStaysClearOfTheFieldCaption) {
    mount();
    ASSERT_TRUE(open());
    QWidget* row = child("plLensRow");
    for (const QSize size : {QSize(1440, 900), QSize(1100, 660), QSize(900, 700), QSize(560, 700),
                             QSize(1700, 1200)}) {
        widget->resize(size);
        settle();
        const double w = widget->visualContainer()->width();
        const double h = widget->visualContainer()->height();
        const double rule = std::max(18.0, w / 2 - 0.335 * 0.82 * 1.006 * h);
        const QRectF caption(rule - 36, 0.075 * h - 8 - 9, 170, 12);
        const QRect lenses = row->geometry();
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        EXPECT_FALSE(QRectF(lenses).intersects(caption));
        EXPECT_TRUE(widget->visualContainer()->rect().contains(lenses));
        EXPECT_FALSE(lenses.intersects(child("plPortal")->geometry()));
        EXPECT_FALSE(lenses.intersects(child("plFullscreen")->geometry()));
        EXPECT_LT(lenses.bottom(), 100) << "at the top, in view whatever the page's height";
    }
}

TEST_F(PlayerShellWidgetTest, MovedVisualFillsTheContainerUnderTheVeil) {
    mount();
    EXPECT_EQ(visual->parentWidget(), widget->visualContainer());
    EXPECT_EQ(visual->geometry(), widget->visualContainer()->rect());
    // The veil lets presses through to the aperture.
    EXPECT_TRUE(widget->visualContainer()->veil()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// ---------------------------------------------------------------------------------------------
// Climate and motion

TEST(PlayerStyleTest, StylesheetCarriesTheClimateColours) {
    app();
    struct Case {
        const char* name;
        model::ClimateVisualContext context;
        std::vector<const char*> colours;  // ink, accent, trace
    };
    const std::vector<Case> cases{
        {"neutral", model::createClimateVisualContext(), {"#28231F", "#A96D48", "#8D7B6A"}},
        {"threshold",
         model::createClimateVisualContext(model::playerV1Climate("threshold")),
         {"#E7DEC9", "#B5613A", "#6F6455"}},
    };
    for (const auto& c : cases) {
        const QString sheet = styleOf(c.context);
        for (const char* colour : c.colours)
            EXPECT_TRUE(sheet.contains(argb(colour))) << c.name << colour;
    }
    EXPECT_FALSE(styleOf(cases[1].context).contains(argb("#A96D48")));
}

TEST(PlayerStyleTest, NumbersComeFromTheContext) {
    app();
    const auto context = model::createClimateVisualContext(model::playerV1Climate("threshold"));
    const PlayerStyle style = playerStyleFromContext(context, false);
    // The values themselves, not their three-decimal text ("0.874").
    EXPECT_DOUBLE_EQ(style.bloomStandby, 0.70 + 0.28 * 0.62);
    EXPECT_DOUBLE_EQ(style.grainOpacity, 0.03 + 0.85 * 0.22);
    EXPECT_DOUBLE_EQ(style.saturation, 0.90 + 0.40 * 0.46);
    EXPECT_DOUBLE_EQ(style.contrast, 0.95 + 0.18 * 0.62);
    EXPECT_NEAR(style.breath, 8 / 0.9, 0.001);
    EXPECT_NEAR(style.arrival, 1.7 / 0.9, 0.001);
    EXPECT_NEAR(style.dissolve, 2.4 / 0.9, 0.001);
    EXPECT_EQ(style.portalInk, QColor("#E7DEC9"));
    EXPECT_EQ(style.hair, QColor::fromRgbF(0x6F / 255.f, 0x64 / 255.f, 0x55 / 255.f, 0.24f));
}

TEST(PlayerStyleTest, StyleReadsTheContextsValuesNeverItsText) {
    app();
    auto context = model::createClimateVisualContext(model::playerV1Climate("threshold"));
    const PlayerStyle original = playerStyleFromContext(context, false);
    for (auto& [name, value] : context.css)
        if (name == "--pl-hair" || name == "--pl-bloom-standby") value = "nonsense";
    const PlayerStyle style = playerStyleFromContext(context, false);
    EXPECT_EQ(style.hair, original.hair);
    EXPECT_EQ(style.bloomStandby, original.bloomStandby);

    // A context that was never built stands in as the neutral one, whole.
    const PlayerStyle unbuilt = playerStyleFromContext(model::ClimateVisualContext{}, false);
    const PlayerStyle neutral = playerStyleFromContext(model::createClimateVisualContext(), false);
    EXPECT_EQ(unbuilt.accent, neutral.accent);
    EXPECT_EQ(unbuilt.hair, neutral.hair);
    EXPECT_EQ(unbuilt.bloomStandby, neutral.bloomStandby);
}

TEST(PlayerStyleTest, DaylightMixesTheGroundAndDarkensTheHead) {
    app();
    const auto context = model::createClimateVisualContext(model::playerV1Climate("threshold"));
    const PlayerStyle night = playerStyleFromContext(context, false);
    const PlayerStyle day = playerStyleFromContext(context, true);
    EXPECT_EQ(night.ground(), QColor("#100A06"));
    // round(0x10·0.38 + 0xF0·0.62) …
    EXPECT_EQ(day.ground(), QColor("#9B948B"));
    EXPECT_TRUE(styleOf(context, true).contains(argb("#62584E")));
    EXPECT_TRUE(styleOf(context, true).contains(argb("#28231F")));
    // The lens visual keeps the climate's field.
    EXPECT_EQ(day.field, night.field);
}

// A failed open keeps the climate that was showing: a night stays night.
// Climates for the legibility checks: the authored ones, the neutral one, and palettes made to
// be hard (everything one grey; pale text on a pale field; a dark accent on a dark vessel).
std::vector<std::pair<std::string, model::ClimateVisualContext>> legibilityClimates() {
    std::vector<std::pair<std::string, model::ClimateVisualContext>> out;
    out.emplace_back("neutral", model::createClimateVisualContext());
    for (std::string_view id : model::PLAYER_V1_CLIMATE_IDS)
        out.emplace_back(std::string(id),
                         model::createClimateVisualContext(model::playerV1Climate(id)));
    const std::vector<std::pair<const char*, model::ClimatePalette>> hard{
        {"grey", {"#777777", "#7A7A7A", "#808080", "#747474", "#7D7D7D"}},
        {"pale", {"#F4F1EA", "#FFFFFF", "#FAFAF5", "#EEEEE8", "#FFE9A0"}},
        {"murk", {"#0A0A14", "#05050A", "#2A2A40", "#1A1A28", "#301020"}},
    };
    for (const auto& [name, palette] : hard) {
        model::Climate climate = model::playerV1Climate("threshold");
        climate.palette = palette;
        climate.ambient = 1;
        out.emplace_back(name, model::createClimateVisualContext(climate));
    }
    return out;
}

// Every text colour the shell draws, against what it stands on, in every climate by night and
// by day: 4.5:1 for small text and 3:1 for large (the published web accessibility guidelines'
// AA level), with the palette's hue kept. Disabled controls are exempt, as the guidelines say.
TEST(PlayerLegibility, EveryTextPairMeetsItsContrastInEveryClimate) {
    app();
    std::ostringstream table;
    table << "climate/mode";
    bool header = false;
    for (const auto& [name, context] : legibilityClimates()) {
        for (bool daylight : {false, true}) {
            const PlayerStyle style = playerStyleFromContext(context, daylight);
            const auto pairs = style.textPairs();
            if (!header) {
                for (const auto& pair : pairs) table << " | " << pair.name;
                table << "\n";
                header = true;
            }
            table << name << (daylight ? "/day" : "/night");
            for (const auto& pair : pairs) {
                const double ratio = contrastRatio(over(pair.text, pair.behind), pair.behind);
                const double wanted = pair.large ? LARGE_TEXT_RATIO : SMALL_TEXT_RATIO;
                EXPECT_GE(ratio, wanted - 1e-9)
                    << name << (daylight ? " day " : " night ") << pair.name << " "
                    << pair.text.name(QColor::HexArgb).toStdString() << " on "
                    << pair.behind.name().toStdString();
                char cell[16];
                std::snprintf(cell, sizeof cell, "%.2f", ratio);
                table << " | " << cell;
            }
            table << "\n";
        }
    }
    std::printf("%s", table.str().c_str());
}

TEST(PlayerLegibility, AdjustmentKeepsHueAndMovesOnlyAsFarAsNeeded) {
    app();
    const QColor trace("#6F6455"), stage("#0F0905");
    ASSERT_LT(contrastRatio(trace, stage), 4.5);
    const QColor lifted = legible(trace, stage, 4.5);
    // Just past the ratio: one step of an 8-bit channel moves it by about 0.05.
    EXPECT_GE(contrastRatio(lifted, stage), 4.5);
    EXPECT_LT(contrastRatio(lifted, stage), 4.6);
    EXPECT_GT(lifted.lightnessF(), trace.lightnessF());
    EXPECT_NEAR(lifted.hslHueF(), trace.hslHueF(), 0.01);
    EXPECT_NEAR(lifted.hslSaturationF(), trace.hslSaturationF(), 0.02);
    // Dark text on a light ground deepens; a legible colour is left alone, alpha and all.
    const QColor deepened = legible(QColor("#B5613A"), QColor("#9B948B"), 4.5);
    EXPECT_LT(deepened.lightnessF(), QColor("#B5613A").lightnessF());
    EXPECT_GE(contrastRatio(deepened, QColor("#9B948B")), 4.5);
    QColor ink("#E7DEC9");
    ink.setAlphaF(0.9f);
    EXPECT_EQ(legible(ink, stage, 4.5), ink);
    // Against a mid grey only one direction reaches the ratio: it is found.
    EXPECT_GE(contrastRatio(legible(QColor("#808080"), QColor("#777777"), 4.5), QColor("#777777")),
              4.5);
}

// The widgets draw with the checked colours, and keyboard focus shows in the accent.
TEST_F(PlayerShellWidgetTest, WidgetsDrawTheLegibleColoursAndFocusInTheAccent) {
    mount();
    ASSERT_TRUE(open({.climate = climateJson("threshold")}));
    settle();
    for (bool daylight : {false, true}) {
        if (daylight) click(child<QPushButton>("plDaylight"));
        settle();
        const PlayerStyle& s = widget->playerStyle();
        const std::vector<std::pair<const char*, QColor>> labels{
            {"plMark", s.text.mark},         {"plTag", s.text.tag},
            {"plEyebrow", s.text.eyebrow},   {"plAuthor", s.text.author},
            {"plClock", s.text.clock},       {"plBeatLabel", s.text.label},
            {"plNote", s.text.label},        {"plProvenance", s.text.label},
            {"plFixed", s.text.label},       {"plStatus", s.text.status},
            {"plPortal", s.text.portal},     {"plReceivedHeading", s.text.groundLabel},
            {"plRowTitle", s.text.rowTitle},
        };
        for (const auto& [name, colour] : labels) {
            auto* label = widget->findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name;
            EXPECT_EQ(label->palette().color(label->foregroundRole()).rgba(), colour.rgba())
                << name << (daylight ? " day" : " night");
        }
        EXPECT_EQ(widget->identity()->title()->colour(), s.text.title);
        EXPECT_EQ(child<PlayerText>("plDescription")->colour(), s.text.description);
        EXPECT_EQ(widget->identity()->fieldWord()->colour(), s.text.wordStandby);
        EXPECT_EQ(widget->palette().color(QPalette::Highlight), s.accent);
    }
    // Focus is visible on every control that takes it: its pixels change when it gains focus.
    for (QWidget* w : widget->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(widget.get())) continue;
        child<QPushButton>("plDaylight")->setFocus();
        if (w == child<QPushButton>("plDaylight")) child<QPushButton>("plPlay")->setFocus();
        settle();
        const QImage before = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        settle();
        EXPECT_NE(w->grab().toImage(), before)
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
}

TEST_F(PlayerShellWidgetTest, PresentedEditionRestylesAndFailureKeepsTheClimate) {
    mount();
    EXPECT_EQ(widget->playerStyle().accent, QColor("#A96D48"));
    ASSERT_TRUE(open({.climate = climateJson("observatory")}));
    EXPECT_TRUE(widget->styleSheet().contains(argb("#6A9FC6")));
    EXPECT_EQ(widget->playerStyle().accent, QColor("#6A9FC6"));
    EXPECT_FALSE(shell->openText("not json", "broken.tovu"));
    EXPECT_EQ(widget->playerStyle().accent, QColor("#6A9FC6"));
    EXPECT_EQ(widget->playerStyle().ground(), QColor("#060A11"));
    EXPECT_EQ(child<QLabel>("plClock")->text(), "00:00");
}

TEST_F(PlayerShellWidgetTest, VeilLiftsOverTheArrivalAndReturnsAtRest) {
    mount();
    ASSERT_TRUE(open({.climate = climateJson("threshold")}));
    PlayerVeil* veil = widget->visualContainer()->veil();
    const double standby = widget->playerStyle().bloomStandby;
    EXPECT_DOUBLE_EQ(veil->opacity(), standby);
    QElapsedTimer clock;
    clock.start();
    shell->play();
    EXPECT_DOUBLE_EQ(veil->targetOpacity(), 0);
    EXPECT_DOUBLE_EQ(veil->opacity(), standby);  // fading, not jumped
    const double arrivalMs = widget->playerStyle().arrival * 1000;
    while (veil->opacity() > 0 && clock.elapsed() < arrivalMs + 5000) QTest::qWait(20);
    EXPECT_DOUBLE_EQ(veil->opacity(), 0);
    // The lift takes the climate's arrival time (a timer tick of slack).
    EXPECT_GE(clock.elapsed(), arrivalMs - 40);
}

// The veil paints its four corner marks and, at rest, its darkening; lifted, it leaves the rest
// of the visual as the lens drew it.
TEST_F(PlayerShellWidgetTest, VeilMarksTheCornersAndDarkensOnlyAtRest) {
    options.reduceMotion = true;  // the veil jumps to where it is going
    mount();
    ASSERT_TRUE(open({.climate = climateJson("threshold")}));
    PlayerVeil* veil = widget->visualContainer()->veil();
    ASSERT_GT(veil->width(), 100);
    ASSERT_GT(veil->height(), 100);
    const QColor ground(200, 200, 200);
    const auto painted = [&] {
        QImage image(veil->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(ground);
        veil->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const auto cornerMarked = [&](const QImage& image, int x0, int y0) {
        for (int y = y0; y < y0 + 24; ++y)
            for (int x = x0; x < x0 + 24; ++x)
                if (image.pixelColor(x, y) != ground) return true;
        return false;
    };
    shell->play();
    const QImage lifted = painted();
    const int w = lifted.width(), h = lifted.height();
    EXPECT_EQ(lifted.pixelColor(w / 2, h / 2), ground);
    EXPECT_EQ(lifted.pixelColor(w / 3, h - 40), ground);
    for (const auto& [x, y] : {std::pair{0, 0}, {w - 24, 0}, {0, h - 24}, {w - 24, h - 24}})
        EXPECT_TRUE(cornerMarked(lifted, x, y)) << x << ", " << y;
    shell->pause();
    const QImage atRest = painted();
    EXPECT_LT(atRest.pixelColor(w / 2, h / 2).lightness(), ground.lightness());
}

TEST_F(PlayerShellWidgetTest, ReducedMotionMakesEveryChangeImmediate) {
    options.reduceMotion = true;
    mount();
    ASSERT_TRUE(open({.climate = climateJson("threshold")}));
    PlayerVeil* veil = widget->visualContainer()->veil();
    shell->play();
    EXPECT_DOUBLE_EQ(veil->opacity(), 0);
    shell->pause();
    EXPECT_DOUBLE_EQ(veil->opacity(), widget->playerStyle().bloomStandby);
    pressTrack(fader(0), 1.0);
    EXPECT_DOUBLE_EQ(fader(0)->shownPosition(), fader(0)->state().position);
}

// ---------------------------------------------------------------------------------------------
// Received list

TEST_F(PlayerShellWidgetTest, ReceivedListShowsGroupsRowsOrTheEmptyText) {
    mount();
    auto visibleTexts = [this](const char* name) {
        QStringList texts;
        for (auto* l : widget->received()->findChildren<QLabel*>(name))
            if (l->isVisibleTo(widget.get())) texts << l->text();
        return texts;
    };
    EXPECT_EQ(visibleTexts("plEmpty"), QStringList{QString::fromUtf8(model::RECEIVED_EMPTY_TEXT)});

    ASSERT_TRUE(open({.title = "Dusk", .collection = "Night Practice"}));
    ASSERT_TRUE(open({.title = "Dawn", .author = "Bo", .collection = "Morning"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleTexts("plEmpty").isEmpty());
    EXPECT_EQ(visibleTexts("plGroupName"), (QStringList{"Morning", "Night Practice"}));
    EXPECT_EQ(visibleTexts("plRowTitle"), (QStringList{"Dawn", "Dusk"}));
    EXPECT_EQ(visibleTexts("plRowAuthor"), (QStringList{"Bo", "Ada"}));
    for (auto* remove : widget->received()->findChildren<QPushButton*>("plRemove")) {
        EXPECT_EQ(remove->text().toStdString(), model::REMOVE_MARK);
        EXPECT_EQ(remove->toolTip().toStdString(), model::REMOVE_TOOLTIP);
    }
}

}  // namespace
}  // namespace tovu::ui

namespace tovu::ui {
namespace {

// The comforts in the head: the sleep button steps through its choices and shows the time
// left while it runs, and the headphone check reaches the controller (this fake engine cannot
// sound it, so the status says the device could not be opened). Neither takes height from the
// page: the head keeps the height it had.
TEST_F(PlayerShellWidgetTest, HeadComfortsShowTheSleepTimerAndForwardTheHeadphoneCheck) {
    mount();
    ASSERT_TRUE(open());
    QPushButton* sleep = child<QPushButton>("plSleep");
    QPushButton* check = child<QPushButton>("plEarCheck");
    ASSERT_TRUE(sleep && check);
    EXPECT_EQ(sleep->parentWidget()->parentWidget(), child<QWidget>("plHead"));
    EXPECT_LE(child<QWidget>("plHead")->height(), child<QPushButton>("plDaylight")->height() + 2);
    EXPECT_EQ(sleep->text(), "SLEEP · OFF");
    click(sleep);
    EXPECT_EQ(sleep->text(), "SLEEP · 15:00");
    EXPECT_TRUE(sleep->property("lit").toBool());
    platform.now += 61'000;
    shell->frame();
    EXPECT_EQ(sleep->text(), "SLEEP · 13:59");
    for (int press = 0; press < 5; ++press) click(sleep);  // 30, 45, 60, 90, off
    EXPECT_EQ(sleep->text(), "SLEEP · OFF");
    EXPECT_FALSE(sleep->property("lit").toBool());

    click(check);
    EXPECT_EQ(widget->identity()->status()->text(),
              QString::fromUtf8(model::STATUS_AUDIO_DEVICE.data(),
                                static_cast<int>(model::STATUS_AUDIO_DEVICE.size())));
}

// The output button lists the devices at each press, the system default first and marked, the
// current one dotted; a pick reaches the controller and names the device on the button, and
// the button is lit while its device is gone.
TEST_F(PlayerShellWidgetTest, TheOutputButtonListsTheDevicesAndPicksOne) {
    audio.devices = {{"Null Output", true}, {"Phones", false}};
    mount();
    ASSERT_TRUE(open());
    QPushButton* output = child<QPushButton>("plOutput");
    auto* comforts = child<PlayerComforts>("plComforts");
    ASSERT_TRUE(output && comforts);
    EXPECT_EQ(output->parentWidget()->parentWidget(), child<QWidget>("plHead"));
    EXPECT_EQ(output->text(), "OUTPUT · DEFAULT");

    const auto entries = [&] {
        QStringList texts;
        if (QMenu* menu = comforts->outputMenu())
            for (QAction* action : menu->actions()) texts << action->text();
        return texts;
    };
    click(output);
    ASSERT_NE(comforts->outputMenu(), nullptr);
    EXPECT_EQ(entries(), (QStringList{"● Null Output · system default", "  Phones"}));
    comforts->outputMenu()->actions().at(1)->trigger();
    EXPECT_EQ(audio.usedDevices.back(), "Phones");
    EXPECT_EQ(output->text(), "OUTPUT · PHONES");

    click(output);
    EXPECT_EQ(entries(), (QStringList{"  Null Output · system default", "● Phones"}));
    // The default's entry follows the system default rather than naming the device.
    comforts->outputMenu()->actions().at(0)->trigger();
    EXPECT_EQ(audio.usedDevices.back(), "");
    EXPECT_EQ(output->text(), "OUTPUT · DEFAULT");

    EXPECT_FALSE(output->property("lit").toBool());
    audio.output.lost = true;
    shell->frame();
    EXPECT_TRUE(output->property("lit").toBool());
}

// Where the head is shorter than its labels, OUTPUT drops the device's name and the headphone
// check its "CHECK", and the page stays within the window; given the room, both come back.
TEST_F(PlayerShellWidgetTest, ANarrowHeadKeepsTheOutputButtonShort) {
    audio.devices = {{"Null Output", true}, {"Built-in Audio Analog Stereo", false}};
    mount({900, 700});
    ASSERT_TRUE(open());
    shell->chooseOutputDevice("Built-in Audio Analog Stereo");
    settle();
    QPushButton* output = child<QPushButton>("plOutput");
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text(), "OUTPUT");
    EXPECT_EQ(child<QPushButton>("plEarCheck")->text(), "L · R");
    const QWidget* viewport = widget->scrollArea()->viewport();
    EXPECT_LE(widget->scrollArea()->widget()->width(), viewport->width());
    EXPECT_TRUE(inView(*widget, child("plTag")));
    EXPECT_LE(child("plHead")->sizeHint().width(), child("plHead")->width());
    widget->resize(1440, 900);
    settle();
    EXPECT_EQ(output->text(), "OUTPUT · BUILT-IN AUDIO ANA…");
    EXPECT_EQ(child<QPushButton>("plEarCheck")->text(), "L · R CHECK");
}

}  // namespace
}  // namespace tovu::ui
