#include "player/player_app.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <iostream>

#include "engine/hand/detector/background_detector.h"
#include "engine/hand/detector/hand_landmarker.h"
#include "engine/hand/detector/kernels.h"
#include "engine/midi.h"
#include "engine/played.h"
#include "host/desktop_motion.h"
#include "host/document_commands.h"
#include "host/file_access.h"
#include "host/launch.h"
#include "lenses/handmade_lens.h"
#include "lenses/lens_list.h"
#include "platform/qt_executors.h"
#include "player/change_tracker.h"
#include "player/desktop_media.h"
#include "player/engine_player_audio.h"
#include "player/metering_sink.h"
#include "player/player_store.h"
#include "player/qt_player_platform.h"
#include "player/shell_view_json.h"
#include "ui/aperture_view.h"
#include "ui/frame_driver.h"
#include "ui/main_window.h"
#include "ui/player_comforts.h"
#include "ui/player_shell_widget.h"
#include "ui/scope_view.h"
#include "webaudio/sinks/audio_sink.h"
#include "webaudio/sinks/media_capture.h"

namespace tovu::app {
namespace {

// Below this smoothed amplitude the field is silence to the lenses (the level under which they
// count a voice as not sounding).
constexpr double SILENT_AMP = 0.001;

engine::AudioEngineOptions audioOptions(const instrument::ShippedAssets& assets) {
    engine::AudioEngineOptions options;
    options.chambersDir = assets.chambersDir();
    options.bankDir = assets.bankDir();
    options.mediaCapture = webaudio::makeDeviceCapture();
    return options;
}

// SPECIMEN's frames are shipped assets too: found where the rooms are, whatever the folder the
// Player was started from.
lenses::LensOptions lensOptions(const instrument::ShippedAssets& assets) {
    lenses::LensOptions options;
    if (!assets.root.empty()) options.assetsDir = assets.root;
    return options;
}

core::Json commandResultToJson(const platform::CommandResult& result) {
    core::Json answer = core::Json::object();
    if (result.isJson())
        answer["ok"] = result.json();
    else if (result.isBytes())
        answer["ok"] = core::Json{{"bytes", result.bytes().size()}};
    else
        answer["rejection"] = result.rejection();
    return answer;
}

std::vector<std::string> lensNames() {
    std::vector<std::string> names;
    for (const auto& lens : lenses::LENSES) names.emplace_back(lens.name);
    return names;
}

// A dropped file is handed over by name and path; the shell has it read in the background by
// the platform's drop reader.
model::DroppedFile droppedFile(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return model::DroppedFile{info.fileName().toStdString(), path, std::nullopt};
}

}  // namespace

StartOptions parseStartOptions(const std::vector<std::string>& arguments) {
    StartOptions options;
    for (const auto& arg : arguments) {
        if (arg.rfind("--audio=", 0) == 0)
            options.audio = arg.substr(8);
        else if (arg == "--reduce-motion")
            options.reduceMotion = true;
        else if (arg == "--measure-startup")
            options.measureStartup = true;
        else if (arg == "--observe=performance")
            options.observePerformance = true;
    }
    return options;
}

PlayerApp::PlayerApp(std::vector<std::string> arguments, StartOptions options)
    : arguments_(std::move(arguments)),
      options_(std::move(options)),
      output_(options_.audio),
      instrument_([this]() -> webaudio::BaseAudioContext& { return audioContext(); },
                  audioOptions(assets_), lensOptions(assets_)) {}

webaudio::BaseAudioContext& PlayerApp::audioContext() {
    audioContext_ = &output_.context();
    return *audioContext_;
}

PlayerApp::~PlayerApp() {
    if (stopFieldUpdates_) stopFieldUpdates_();
    keepState();
    changes_.reset();
    desktopMedia_.reset();
    if (driver_) driver_.reset();
    if (shell_) shell_->onViewChanged = nullptr;
    window_.reset();
    shell_.reset();
}

bool PlayerApp::start(int& exitCode) {
    const auto claim = instance_.claim(arguments_, QDir::currentPath().toStdString());
    primary_ = claim.role == host::SingleInstance::Role::Primary;
    switch (claim.role) {
        case host::SingleInstance::Role::Secondary:
            exitCode = 0;
            return false;
        case host::SingleInstance::Role::Unreachable:
            std::fprintf(stderr, "TOVU: fatal: another TOVU is running but does not answer: %s\n",
                         claim.detail.c_str());
            exitCode = 1;
            return false;
        case host::SingleInstance::Role::Standalone:
            diagnostic("running without the single-instance service: " + claim.detail);
            break;
        case host::SingleInstance::Role::Primary:
            break;
    }

    // Only the instance that plays says what it is missing.
    instrument::reportShippedAssets(assets_, std::cerr);
    registerCommands();
    try {
        context_ = buildAppContext();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TOVU: fatal: could not build the application context: %s\n",
                     error.what());
        exitCode = 1;
        return false;
    }
    for (const auto& [path, bytes] : context_.assets)
        if (path.startsWith(":/fonts/")) QFontDatabase::addApplicationFontFromData(bytes);

    // Setup: data folders, then the document named on our own command line.
    prepareDataFolders();
    host::adoptLaunchDocument(*state_, arguments_);
    openStore();

    surfaces_.appMode();
    buildWindow();
    restoreAutosave();
    installAutomation();
    listenForLaunches();
    // Last, so that it comes after everything the instrument restored during its own start.
    mountPlayerShell();
    // A connected keyboard plays over the field at its literal pitches.
    instrument_.play().startMidi(engine::openRtMidiBackend());
    window_->show();
    driver_->start();
    if (options_.measureStartup) {
        QTimer::singleShot(0, qApp, [] {
            std::fprintf(stderr, "TOVU: window shown\n");
            QApplication::quit();
        });
    }
    return true;
}

void PlayerApp::registerCommands() {
    host::DocumentServices services;
    services.dialogs = std::make_shared<host::QtDocumentDialogs>(
        [this] { return static_cast<QWidget*>(window_.get()); });
    services.revealer = std::make_shared<host::DesktopRevealer>();
    auto documents = std::make_shared<host::DocumentCommands>(state_, std::move(services));
    host::registerNativeCommands(*commands_, documents);
    bridge_ = std::make_unique<platform::NativeBridge>(commands_, platform::queuedExecutor(qApp),
                                                       platform::threadPoolExecutor());
}

void PlayerApp::prepareDataFolders() {
    const auto result = bridge_->invokeSync("ensure_tovu_directories", core::Json::object());
    if (result.ok()) return;
    const auto error =
        result.isNativeError() ? result.nativeError().message : result.refusal().text;
    diagnostic("could not prepare the data folders: " + error);
}

void PlayerApp::openStore() {
    store_ = openPlayerStore(applicationDataFolder(), diagnostic);
}

void PlayerApp::buildWindow() {
    window_ = std::make_unique<ui::MainWindow>(instrument_.aperture());
    window_->scope()->lastMs = [this] { return loop_.lastMs(); };
    window_->scope()->breathValue = [this] { return instrument_.breath().value(); };
    window_->scope()->waveform = [this] { return instrument_.audio().getWaveform(); };
    window_->aperture()->onPointer = [this](lenses::PointerType type, double x, double y) {
        instrument_.pointer(type, x, y);
    };
    // A picture at rest draws again after anything that moves what the lenses draw.
    window_->aperture()->onOverlayTop = [this](int pixels) {
        if (pixels == instrument_.overlayTop()) return;
        instrument_.setOverlayTop(pixels);
        loop_.disturb();
    };
    window_->aperture()->onResized = [this] { loop_.disturb(); };
    window_->onKey = [this](QKeyEvent* event) { return instrumentKey(event); };
    window_->onKeyRelease = [this](QKeyEvent* event) { return playKeyRelease(event); };
    window_->onFocusLost = [this] { instrument_.play().cancelClearHold(); };
    window_->onFilesDropped = [this](const std::vector<std::string>& paths) {
        filesDropped(paths);
    };
    window_->onHidden = [this] { keepState(); };
    wireHandServices();
    instrument_.onFramePresented = [this] {
        window_->aperture()->present(loop_.active(), loop_.previous(), loop_.fade());
        window_->scope()->refresh();
    };
    driver_ = std::make_unique<ui::FrameDriver>(loop_, *window_);
}

// HANDMADE's camera, detector, clipboard and full screen. The detector runs on a worker of its
// own (its tens of milliseconds per frame would otherwise hold the frame loop); its hands arrive
// one detection late, which the drawing's one-frame delay already absorbs.
void PlayerApp::wireHandServices() {
    lenses::HandServices& hands = instrument_.handServices();
    handCamera_ = std::make_unique<host::QtHandCamera>();
    hands.camera = handCamera_.get();
    if (!assets_.root.empty())
        hands.detectorFactory =
            engine::hand::inBackground(engine::hand::handLandmarkerFactory(assets_.root / "hand"));
    hands.copyToClipboard = [](const std::string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        clipboard->setText(QString::fromStdString(text));
        return clipboard->text() == QString::fromStdString(text);
    };
    hands.fullScreen = [this] { return window_->isFullScreen(); };
    hands.toggleFullScreen = [this] {
        if (window_->isFullScreen()) {
            window_->leaveFullScreen();
        } else {
            window_->enterFullScreen();
        }
    };
    hands.platform = QGuiApplication::platformName().toStdString();
    hands.engineDescription =
        "tovu hand runner (" + std::string(engine::hand::tflite::kernelVariant()) + " kernels)";
    hands.observePerformance = options_.observePerformance;
}

// The instrument comes back as it was left, at standby: an engage is always a fresh gesture.
void PlayerApp::restoreAutosave() {
    autosave_ = std::make_unique<instrument::Autosave>(instrument_, *store_);
    autosave_->restore();
    changes_ = std::make_unique<ChangeTracker>(*window_, [this] { markChanged(); });
    // Every parameter the store changes is a meaningful change of the field.
    stopFieldUpdates_ = instrument_.bus().subscribe(
        core::topic::FIELD_UPDATED, [this](const core::Json&, std::string_view) { markChanged(); });
}

void PlayerApp::markChanged() {
    if (autosave_) autosave_->markChanged();
}

// What must survive a hidden or closed window.
void PlayerApp::keepState() {
    if (autosave_) autosave_->flush();
}

void PlayerApp::mountPlayerShell() {
    playerAudio_ = std::make_unique<EnginePlayerAudio>(instrument_.audio(), diagnostic, &output_);
    playerPlatform_ = std::make_unique<QtPlayerPlatform>(*bridge_, *window_, [this] {
        const auto& geometry = instrument_.aperture().geometry();
        auto* aperture = window_->aperture();
        if (geometry.width != std::max(1, aperture->width()) ||
            geometry.height != std::max(1, aperture->height()))
            aperture->fitLayers();
    });
    model::PlayerShellHooks hooks;
    hooks.applyRecipe = [this](const core::Json& recipe) {
        loop_.disturb();
        return instrument_.applyRecipe(recipe);
    };
    hooks.setLens = [this](int index) { instrument_.setLens(index); };
    hooks.lensNames = lensNames();
    model::PlayerShellOptions shellOptions;
    // The listener's flag, else the desktop's own setting, read once here.
    shellOptions.reduceMotion = options_.reduceMotion ||
                                host::desktopPrefersReducedMotion(host::readDesktopMotionAnswers());
    // Under reduced motion a silent field is a still picture: the lenses draw only when
    // something changes (the clocks go on).
    if (shellOptions.reduceMotion)
        loop_.mayRest = [this] {
            const auto& audio = instrument_.audio();
            return !audio.engaged() && audio.amp() < SILENT_AMP;
        };
    if (!output_.namedDevice().empty()) shellOptions.outputDevice = output_.namedDevice();
    shell_ = std::make_unique<model::PlayerShell>(*playerAudio_, *playerPlatform_, *store_,
                                                  std::move(hooks), shellOptions);

    shellWidget_ = new ui::PlayerShellWidget(*shell_, window_->aperture(), window_->scope());
    window_->mountContent(shellWidget_);
    window_->onFullScreenLeft = [this] { shell_->platformLeftFullscreen(); };
    driver_->afterFrame = [this](double) {
        shell_->frame();
        const auto status = instrument_.play().status();
        window_->setDeskStatus(status ? status->text : std::string());
        autosave_->poll();
        if (desktopMedia_) desktopMedia_->frame();
    };
    bridge_->listenForOpenDocument([this](const std::string& path) {
        shell_->openDocumentEvent(path);
        markChanged();
    });
    installShellAutomation();
    // A played note brings the field up through the Player's own transport.
    instrument_.play().setEnsureEngaged([this] {
        if (shell_ && !shell_->playing()) shell_->play();
    });
    shell_->mount();
    startDesktopMedia();
}

// Media keys, the sound menu and the screen-saver hold, when there is a session bus; without
// one the Player simply has none of them.
void PlayerApp::startDesktopMedia() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    desktopMedia_ = std::make_unique<DesktopMedia>(
        *shell_, [this] { window_->raiseAndFocus(); },
        [] { QTimer::singleShot(0, qApp, [] { QApplication::quit(); }); });
    std::string error;
    if (!desktopMedia_->start(bus, instance_.folder(), &error))
        diagnostic("the desktop's media controls cannot reach the Player: " + error);
}

bool PlayerApp::instrumentKey(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Under the Player, Space is the play button: the Player's transport (its clock, field
    // word and veil) must never disagree with the engine.
    if (event->key() == Qt::Key_Space) {
        if (shell_)
            shell_->togglePlay();
        else
            engageSafely();
        return true;
    }
    if (lensKey(event)) return true;
    if (playKey(event)) return true;
    // The listener is offered the three watchable lenses only, through the lens row.
    if (shell_) return false;
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        const double step = instrument::CARRIER_NUDGE_HZ;
        instrument_.nudgeCarrier(event->key() == Qt::Key_Up ? step : -step);
        return true;
    }
    const QString text = event->text();
    if (text.size() != 1) return false;
    const auto lens = lenses::lensForKey(text.at(0).toLatin1());
    if (!lens) return false;
    instrument_.setLens(*lens);
    return true;
}

bool PlayerApp::lensKey(QKeyEvent* event) {
    const std::string name =
        event->key() == Qt::Key_Escape ? std::string("Escape") : event->text().toStdString();
    if (name.empty()) return false;
    lenses::KeyEvent key;
    key.key = name;
    key.shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    return instrument_.offerKey(key);
}

bool PlayerApp::playKey(QKeyEvent* event) {
    instrument::PlayDesk& play = instrument_.play();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->key() == Qt::Key_W && !shift) {
        if (!event->isAutoRepeat()) play.freezeArm();
        return true;
    }
    if (event->key() == Qt::Key_X) {
        if (!event->isAutoRepeat()) {
            if (shift) {
                play.beginClearHold();
            } else {
                play.freezeUndo();
            }
        }
        return true;
    }
    if (!play.keyboardArmed()) return false;
    if (shift && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        play.shiftOctave(event->key() == Qt::Key_Up ? 1 : -1);
        return true;
    }
    const QString text = event->text();
    if (text.size() != 1 || text.at(0).unicode() > 127) return false;
    const char key = static_cast<char>(text.at(0).toLower().toLatin1());
    if (!engine::playKeyNote(key, 440, 0, 0)) return false;
    play.keyDown(key, event->isAutoRepeat());
    return true;
}

bool PlayerApp::playKeyRelease(QKeyEvent* event) {
    if (event->isAutoRepeat()) return false;
    instrument::PlayDesk& play = instrument_.play();
    if (event->key() == Qt::Key_X || event->key() == Qt::Key_Shift) play.cancelClearHold();
    const QString text = event->text();
    if (text.size() != 1 || text.at(0).unicode() > 127) return false;
    return play.keyUp(static_cast<char>(text.at(0).toLower().toLatin1()));
}

// A missing audio device must not end the program: the failure is reported and the
// instrument stays at standby.
void PlayerApp::engageSafely() {
    try {
        instrument_.toggleEngage();
    } catch (const std::exception& error) {
        diagnostic(std::string("could not start the audio: ") + error.what());
    }
}

// Automation only: runs the event loop (frames, audio, timers go on) until the shell has no
// file in reading.
void PlayerApp::waitForReading() {
    if (!shell_ || !shell_->reading()) return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (!shell_->reading()) loop.quit();
    });
    poll.start(5);
    loop.exec();
}

void PlayerApp::filesDropped(const std::vector<std::string>& paths) {
    if (!shell_) return;
    std::vector<model::DroppedFile> files;
    for (const auto& path : paths) files.push_back(droppedFile(path));
    shell_->dropFiles(files);
}

void PlayerApp::installAutomation() {
    using Json = instrument::Automation::Json;
    const auto windowJson = [this] {
        return Json{{"title", window_->windowTitle().toStdString()},
                    {"width", window_->width()},
                    {"height", window_->height()},
                    {"visible", window_->isVisible()},
                    {"minimised", window_->isMinimized()},
                    {"fullScreen", window_->isFullScreen()},
                    {"drawable", window_->drawable()},
                    {"painting", window_->updatesEnabled()}};
    };
    automation_.add("window", [windowJson](const Json&) -> Json { return windowJson(); });
    // "minimised", "hidden" or "shown": the window as a desktop would leave it.
    automation_.add("windowState", [this, windowJson](const Json& request) -> Json {
        const std::string state = request.at("state").get<std::string>();
        if (state == "minimised") {
            window_->showMinimized();
        } else if (state == "hidden") {
            window_->hide();
        } else if (state == "shown") {
            window_->showNormal();
        } else {
            throw std::runtime_error("unknown window state: " + state);
        }
        QCoreApplication::processEvents();
        return windowJson();
    });
    automation_.add("frames", [this](const Json& request) -> Json {
        // "resetGap": true starts a new measure of the longest wait between frames.
        const double longestGapMs = loop_.longestGapMs();
        if (request.value("resetGap", false)) loop_.resetLongestGap();
        return Json{{"count", loop_.frameCount()},
                    {"t", loop_.t()},
                    {"dt", loop_.dt()},
                    {"drawn", loop_.drawnFrames()},
                    {"resting", loop_.resting()},
                    {"clock", loop_.clockSeconds()},
                    {"longestGapMs", longestGapMs}};
    });
    automation_.add("surface", [this](const Json&) -> Json {
        const auto& profile = instrument::runtimeProfile(surfaces_.resolvedMode(), "");
        return Json{{"surface", instrument::surfaceName(surfaces_.currentMode())},
                    {"profile", profile.id}};
    });
    automation_.add("setLens", [this](const Json& request) -> Json {
        instrument_.setLens(request.at("index").get<int>());
        return Json{
            {"active", loop_.active()}, {"previous", loop_.previous()}, {"fade", loop_.fade()}};
    });
    automation_.add("toggleEngage", [this](const Json&) -> Json {
        engageSafely();
        return Json{{"engaged", instrument_.audio().engaged()}};
    });
    automation_.add("selectSuite", [this](const Json& request) -> Json {
        instrument_.suite().select(request.at("id").get<std::string>());
        const auto label = instrument_.suite().currentLabel();
        return Json{{"label", label ? Json(*label) : Json(nullptr)}};
    });
    automation_.add("audio", [this](const Json&) -> Json {
        Json voices = Json::array();
        for (const auto& voice : instrument_.audio().visualVoices())
            voices.push_back(Json{
                {"freq", voice.freq}, {"wave", std::string(voice.wave)}, {"level", voice.level}});
        Json answer{{"built", instrument_.audio().built()},
                    {"engaged", instrument_.audio().engaged()},
                    {"amp", instrument_.audio().amp()},
                    {"voices", voices}};
        if (audioContext_) {
            answer["currentTime"] = audioContext_->currentTime();
            if (const auto* sink = audioContext_->sink()) {
                answer["framesRendered"] = sink->framesRendered();
                answer["underruns"] = sink->underruns();
            }
            // What the render thread had to drop (running totals; 0 in a healthy session).
            const auto dropped = audioContext_->realtimeCounters();
            answer["droppedParamEvents"] = dropped.droppedParamEvents;
            answer["delayedReturns"] = dropped.delayedReturns;
            answer["leakedReturns"] = dropped.leakedReturns;
        }
        return answer;
    });
    // What the listener hears: the engine's state and the peak of the samples that left the
    // limiter since the previous reading.
    automation_.add("engine", [this](const Json&) -> Json {
        auto& audio = instrument_.audio();
        return Json{{"built", audio.built()},
                    {"engaged", audio.engaged()},
                    {"amp", audio.amp()},
                    {"peak", output_.meter() ? output_.meter()->takePeak() : 0.0f},
                    {"currentTime", audioContext_ ? audioContext_->currentTime() : 0.0},
                    {"masterLevel", audio.masterLevel()},
                    {"beat", audio.beat()},
                    {"beatMode", std::string(engine::beatModeName(audio.beatMode()))},
                    {"cutoff", audio.cutoff()},
                    {"chamber", audio.chamber()},
                    {"played", audio.midiFreqs()},
                    {"recipe", instrument_.captureRecipe()}};
    });
    // The way in of every control that shapes a parameter: the request (without its op) is
    // published on the instrument's bus as an intent under the shell's rights. The answer
    // says whether the bus delivered it and shows the store's field state afterwards (a
    // rejected intent leaves it as it was).
    automation_.add("intent", [this](const Json& request) -> Json {
        Json intent = request;
        intent.erase("op");
        if (!intent.contains("source")) intent["source"] = "automation";
        const bool delivered =
            instrument_.bus().publish(core::topic::INTENT_PARAM, intent, core::writer::SHELL);
        return Json{{"delivered", delivered}, {"field", instrument_.store().state()}};
    });
    automation_.add("lens", [this](const Json&) -> Json {
        return Json{{"active", loop_.active()},
                    {"previous", loop_.previous()},
                    {"fade", loop_.fade()},
                    {"pokes", loop_.pokes().size()}};
    });
    // HANDMADE's sensor status and its footer's second line as last drawn.
    automation_.add("hand", [this](const Json&) -> Json {
        auto& lens =
            dynamic_cast<lenses::HandmadeLens&>(instrument_.aperture().lens(lenses::HANDMADE_LENS));
        return Json{{"status", lens.sensor().status()},
                    {"detail", lens.sensor().detail()},
                    {"footer", lens.footerDetail()}};
    });
    // TOVU.play and TOVU.freeze: {"op": "play.noteOn", "owner": …, "note": …}. "play.arm"
    // arms the letter keys (the Player's own keys otherwise keep them); "play.midi" hands one
    // message to the MIDI input as if a keyboard had sent it.
    for (const char* action :
         {"list", "get", "modes", "setInstrument", "set", "setMode", "loopBars", "armLoop",
          "noteOn", "noteOff", "releaseAll", "arm", "midi"}) {
        automation_.add(std::string("play.") + action, [this, action](const Json& request) {
            return instrument_.play().playAction(action, request);
        });
    }
    for (const char* action : {"arm", "undo", "clear", "setMode", "loopPlayed", "tape", "level",
                               "monitor", "room", "state"}) {
        automation_.add(std::string("freeze.") + action, [this, action](const Json& request) {
            return instrument_.play().freezeAction(action, request);
        });
    }
    automation_.add("deskStatus", [this](const Json&) -> Json {
        const auto status = instrument_.play().status();
        if (!status) return nullptr;
        return Json{{"text", status->text}, {"kind", status->kind}};
    });
    automation_.add("openDocumentEvents",
                    [this](const Json&) -> Json { return openDocumentEvents_; });
    automation_.add("invoke", [this](const Json& request) -> Json {
        const Json args = request.contains("args") ? request["args"] : Json::object();
        return commandResultToJson(
            bridge_->invokeSync(request.at("command").get<std::string>(), args));
    });
    automation_.add("setSize", [this](const Json& request) -> Json {
        const int width = request.at("w").get<int>();
        const int height = request.at("h").get<int>();
        // Previews of narrow layouts go below the window's minimum on purpose.
        window_->setMinimumSize(std::min(width, ui::MainWindow::MINIMUM_WIDTH),
                                std::min(height, ui::MainWindow::MINIMUM_HEIGHT));
        window_->resize(width, height);
        return Json{{"width", window_->width()}, {"height", window_->height()}};
    });
    automation_.add("screenshot", [this](const Json& request) -> Json {
        const auto path = QString::fromStdString(request.at("path").get<std::string>());
        // "screen": the whole screen, with the popups (a menu is a window of its own).
        QPixmap picture = request.value("screen", false) && QGuiApplication::primaryScreen()
                              ? QGuiApplication::primaryScreen()->grabWindow(0)
                              : window_->grab();
        // "whole": the scrolled page at its full height, over the ground the shell paints
        // behind it (taken from the window's corner).
        if (request.value("whole", false) && window_->content())
            if (auto* scroll = window_->content()->findChild<QScrollArea*>())
                if (QWidget* page = scroll->widget()) {
                    QPixmap whole(page->size() * page->devicePixelRatioF());
                    whole.setDevicePixelRatio(page->devicePixelRatioF());
                    whole.fill(picture.toImage().pixelColor(1, 1));
                    page->render(&whole, QPoint(), QRegion(), QWidget::DrawChildren);
                    picture = whole;
                }
        const bool saved = picture.save(path, "PNG");
        if (!saved) throw std::runtime_error("could not write " + path.toStdString());
        return Json{{"path", path.toStdString()},
                    {"width", window_->width()},
                    {"height", window_->height()}};
    });
    automation_.add("quit", [](const Json&) -> Json {
        QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
        return true;
    });
    automation_.add("ops", [this](const Json&) -> Json { return automation_.ops(); });
    instance_.setAutomationHandler(
        [this](const core::Json& request) { return automation_.answer(request); });
}

void PlayerApp::installShellAutomation() {
    using Json = instrument::Automation::Json;
    // Scripted gestures count as the listener's own: they restart the autosave countdown.
    const auto view = [this] {
        markChanged();
        return shellViewToJson(shell_->view());
    };
    automation_.add("shell",
                    [this](const Json&) -> Json { return shellViewToJson(shell_->view()); });
    // Files are read in the background; these answer once the open has landed unless the
    // request says "wait": false (then "opened" is null while the file is still being read).
    const auto settled = [this, view](const Json& request, bool started) -> Json {
        if (started && request.value("wait", true)) waitForReading();
        const Json opened = !started            ? Json(false)
                            : shell_->reading() ? Json(nullptr)
                                                : Json(shell_->lastOpenSucceeded());
        return Json{{"opened", opened}, {"view", view()}};
    };
    automation_.add("openPath", [this, settled](const Json& request) -> Json {
        return settled(request, shell_->openPath(request.at("path").get<std::string>()));
    });
    automation_.add("openText", [this, view](const Json& request) -> Json {
        const std::string filename =
            request.contains("filename") ? request["filename"].get<std::string>() : "";
        const bool opened = shell_->openText(request.at("text").get<std::string>(), filename);
        return Json{{"opened", opened}, {"view", view()}};
    });
    automation_.add("dialogAnswer", [this](const Json& request) -> Json {
        const Json& path = request.contains("path") ? request["path"] : Json(nullptr);
        playerPlatform_->scriptDialogAnswer(
            path.is_string() ? std::optional<std::string>(path.get<std::string>()) : std::nullopt);
        return true;
    });
    automation_.add("openDialog", [this, settled](const Json& request) -> Json {
        return settled(request, shell_->openDialog());
    });
    // A drop handed to the window's own handler, as the system hands it one that no child
    // widget takes (the application only routes drops of a drag in progress).
    automation_.add("drop", [this, view](const Json& request) -> Json {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& path : request.at("paths").get<std::vector<std::string>>())
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        data.setUrls(urls);
        QDropEvent drop(QPointF(window_->width() / 2.0, window_->height() / 2.0), Qt::CopyAction,
                        &data, Qt::LeftButton, Qt::NoModifier);
        static_cast<QObject*>(window_.get())->event(&drop);
        if (request.value("wait", true)) waitForReading();
        return view();
    });
    automation_.add("play", [this, view](const Json&) -> Json {
        shell_->play();
        return view();
    });
    automation_.add("pause", [this, view](const Json&) -> Json {
        shell_->pause();
        return view();
    });
    automation_.add("togglePlay", [this, view](const Json&) -> Json {
        shell_->togglePlay();
        return view();
    });
    automation_.add("restart", [this, view](const Json&) -> Json {
        shell_->pressRestart();
        return view();
    });
    automation_.add("pressLens", [this, view](const Json& request) -> Json {
        shell_->pressLens(request.at("index").get<int>());
        return view();
    });
    automation_.add("pressBand", [this, view](const Json& request) -> Json {
        shell_->pressBand(request.at("band").get<std::size_t>());
        return view();
    });
    automation_.add("pressMode", [this, view](const Json& request) -> Json {
        shell_->pressMode(request.at("mode").get<std::string>());
        return view();
    });
    automation_.add("setFader", [this, view](const Json& request) -> Json {
        shell_->setFader(request.at("key").get<std::string>(), request.at("value").get<double>());
        return view();
    });
    automation_.add("daylight", [this](const Json& request) -> Json {
        const bool wanted =
            request.contains("on") ? request["on"].get<bool>() : !shell_->view().daylight;
        if (shell_->view().daylight != wanted) shell_->toggleDaylight();
        return Json{{"daylight", shell_->view().daylight}};
    });
    automation_.add("fullscreen", [this, view](const Json& request) -> Json {
        shell_->setFullscreen(request.at("on").get<bool>());
        return view();
    });
    // {"minutes": N} sets the sleep timer (0 turns it off); without minutes, a press.
    automation_.add("sleep", [this, view](const Json& request) -> Json {
        if (request.contains("minutes"))
            shell_->setSleepTimer(request["minutes"].get<int>());
        else
            shell_->pressSleep();
        return view();
    });
    automation_.add("headphoneCheck", [this, view](const Json&) -> Json {
        shell_->pressHeadphoneCheck();
        return view();
    });
    // The devices to pick from, as the OUTPUT button's list shows them.
    automation_.add("outputDevices", [this](const Json&) -> Json {
        shell_->refreshOutputDevices();
        Json devices = Json::array();
        for (const auto& device : shell_->view().outputDevices)
            devices.push_back(Json{{"name", device.name}, {"isDefault", device.isDefault}});
        return devices;
    });
    // A press on OUTPUT, as the listener's: its list of devices opens.
    automation_.add("pressOutput", [this](const Json&) -> Json {
        shellWidget_->comforts()->outputButton()->click();
        QCoreApplication::processEvents();
        return Json{{"open", shellWidget_->comforts()->outputMenu() != nullptr}};
    });
    // {"name": "Phones"} picks a device; "" is the system default.
    automation_.add("outputDevice", [this, view](const Json& request) -> Json {
        shell_->chooseOutputDevice(request.at("name").get<std::string>());
        return view();
    });
    automation_.add("library", [this](const Json&) -> Json {
        Json rows = Json::array();
        for (const auto& entry : shell_->library().list()) rows.push_back(entry);
        return rows;
    });
    automation_.add("openRow", [this, view](const Json& request) -> Json {
        return Json{{"opened", shell_->openRow(request.at("id").get<std::string>())},
                    {"view", view()}};
    });
    automation_.add("removeRow", [this, view](const Json& request) -> Json {
        shell_->removeRow(request.at("id").get<std::string>());
        return view();
    });
}

void PlayerApp::listenForLaunches() {
    bridge_->listenForOpenDocument(
        [this](const std::string& path) { openDocumentEvents_.push_back(path); });
    instance_.onSecondLaunch([this](const host::SecondLaunch& launch) {
        host::acceptSecondLaunch(
            *state_, launch, [this](const std::string& path) { bridge_->emitOpenDocument(path); },
            [this] { window_->raiseAndFocus(); });
    });
    if (!primary_) return;
    std::string error;
    if (!instance_.listen(&error))
        diagnostic("could not serve the single-instance socket: " + error);
}

}  // namespace tovu::app
