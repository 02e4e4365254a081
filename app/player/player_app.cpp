#include "player/player_app.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTimer>
#include <cstdio>

#include "host/document_commands.h"
#include "host/launch.h"
#include "platform/qt_executors.h"
#include "webaudio/sinks/audio_sink.h"
#include "lenses/lens_list.h"
#include "ui/aperture_view.h"
#include "ui/frame_driver.h"
#include "ui/main_window.h"
#include "ui/scope_view.h"

namespace tovu::app {
namespace {

void diagnostic(const std::string& line) { std::fprintf(stderr, "TOVU: %s\n", line.c_str()); }

core::Json commandResultToJson(const platform::CommandResult& result) {
    core::Json answer = core::Json::object();
    if (result.isJson()) answer["ok"] = result.json();
    else if (result.isBytes()) answer["ok"] = core::Json{{"bytes", result.bytes().size()}};
    else answer["rejection"] = result.rejection();
    return answer;
}

}  // namespace

StartOptions parseStartOptions(const std::vector<std::string>& arguments) {
    StartOptions options;
    for (const auto& arg : arguments) {
        if (arg.rfind("--audio=", 0) == 0) options.audio = arg.substr(8);
        else if (arg == "--reduce-motion") options.reduceMotion = true;
        else if (arg == "--measure-startup") options.measureStartup = true;
    }
    return options;
}

PlayerApp::PlayerApp(std::vector<std::string> arguments, StartOptions options)
    : arguments_(std::move(arguments)),
      options_(std::move(options)),
      instrument_([this]() -> webaudio::BaseAudioContext& { return audioContext(); }) {}

webaudio::BaseAudioContext& PlayerApp::audioContext() {
    if (audioContext_) return *audioContext_;
    auto sink = webaudio::makeSink(options_.audio);
    auto context = std::make_unique<webaudio::AudioContext>(static_cast<float>(sink->sampleRate()),
                                                            sink->outputChannels());
    context->attachSink(std::move(sink));
    audioContext_ = std::move(context);
    return *audioContext_;
}

PlayerApp::~PlayerApp() = default;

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

    registerCommands();
    try {
        context_ = buildAppContext();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "TOVU: fatal: could not build the application context: %s\n", error.what());
        exitCode = 1;
        return false;
    }
    for (const auto& [path, bytes] : context_.assets)
        if (path.startsWith(":/fonts/")) QFontDatabase::addApplicationFontFromData(bytes);

    // Setup: data folders, then the document named on our own command line.
    prepareDataFolders();
    host::adoptLaunchDocument(*state_, arguments_);

    surfaces_.appMode();
    buildWindow();
    installAutomation();
    listenForLaunches();
    return true;
}

void PlayerApp::registerCommands() {
    host::DocumentServices services;
    services.dialogs = std::make_shared<host::QtDocumentDialogs>([this] { return static_cast<QWidget*>(window_.get()); });
    services.revealer = std::make_shared<host::DesktopRevealer>();
    auto documents = std::make_shared<host::DocumentCommands>(state_, std::move(services));
    host::registerNativeCommands(*commands_, documents);
    bridge_ = std::make_unique<platform::NativeBridge>(commands_, platform::queuedExecutor(qApp),
                                                       platform::threadPoolExecutor());
}

void PlayerApp::prepareDataFolders() {
    const auto result = bridge_->invokeSync("ensure_tovu_directories", core::Json::object());
    if (result.ok()) return;
    const auto error = result.isNativeError() ? result.nativeError().message : result.refusal().text;
    diagnostic("could not prepare the data folders: " + error);
}

void PlayerApp::buildWindow() {
    window_ = std::make_unique<ui::MainWindow>(instrument_.aperture());
    window_->scope()->lastMs = [this] { return loop_.lastMs(); };
    window_->scope()->breathValue = [this] { return instrument_.breath().value(); };
    window_->scope()->waveform = [this] { return instrument_.audio().getWaveform(); };
    window_->aperture()->onPointer = [this](lenses::PointerType type, double x, double y) {
        instrument_.pointer(type, x, y);
    };
    window_->onKey = [this](QKeyEvent* event) { return instrumentKey(event); };
    instrument_.onFramePresented = [this] {
        window_->aperture()->present(loop_.active(), loop_.previous(), loop_.fade());
        window_->scope()->refresh();
    };
    driver_ = std::make_unique<ui::FrameDriver>(loop_, *window_);
    window_->show();
    driver_->start();
    if (options_.measureStartup) {
        QTimer::singleShot(0, qApp, [] {
            std::fprintf(stderr, "TOVU: window shown\n");
            QApplication::quit();
        });
    }
}

bool PlayerApp::instrumentKey(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    if (event->key() == Qt::Key_Space) {
        engageSafely();
        return true;
    }
    const QString text = event->text();
    if (text.size() != 1) return false;
    const auto lens = lenses::lensForKey(text.at(0).toLatin1());
    if (!lens) return false;
    instrument_.setLens(*lens);
    return true;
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

void PlayerApp::installAutomation() {
    using Json = instrument::Automation::Json;
    automation_.add("window", [this](const Json&) -> Json {
        return Json{{"title", window_->windowTitle().toStdString()},
                    {"width", window_->width()},
                    {"height", window_->height()},
                    {"visible", window_->isVisible()},
                    {"minimised", window_->isMinimized()}};
    });
    automation_.add("frames", [this](const Json&) -> Json {
        return Json{{"count", loop_.frameCount()}, {"t", loop_.t()}, {"dt", loop_.dt()}};
    });
    automation_.add("surface", [this](const Json&) -> Json {
        const auto& profile = instrument::runtimeProfile(surfaces_.resolvedMode(), "");
        return Json{{"surface", instrument::surfaceName(surfaces_.currentMode())}, {"profile", profile.id}};
    });
    automation_.add("setLens", [this](const Json& request) -> Json {
        instrument_.setLens(request.at("index").get<int>());
        return Json{{"active", loop_.active()}, {"previous", loop_.previous()}, {"fade", loop_.fade()}};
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
            voices.push_back(Json{{"freq", voice.freq}, {"wave", std::string(voice.wave)}, {"level", voice.level}});
        Json answer{{"built", instrument_.audio().built()}, {"engaged", instrument_.audio().engaged()},
                    {"amp", instrument_.audio().amp()}, {"voices", voices}};
        if (audioContext_) {
            answer["currentTime"] = audioContext_->currentTime();
            if (const auto* sink = audioContext_->sink()) {
                answer["framesRendered"] = sink->framesRendered();
                answer["underruns"] = sink->underruns();
            }
        }
        return answer;
    });
    automation_.add("lens", [this](const Json&) -> Json {
        return Json{{"active", loop_.active()}, {"previous", loop_.previous()}, {"fade", loop_.fade()},
                    {"pokes", loop_.pokes().size()}};
    });
    automation_.add("openDocumentEvents", [this](const Json&) -> Json { return openDocumentEvents_; });
    automation_.add("invoke", [this](const Json& request) -> Json {
        const Json args = request.contains("args") ? request["args"] : Json::object();
        return commandResultToJson(bridge_->invokeSync(request.at("command").get<std::string>(), args));
    });
    automation_.add("quit", [](const Json&) -> Json {
        QTimer::singleShot(0, qApp, [] { QApplication::quit(); });
        return true;
    });
    automation_.add("ops", [this](const Json&) -> Json { return automation_.ops(); });
    instance_.setAutomationHandler([this](const core::Json& request) { return automation_.answer(request); });
}

void PlayerApp::listenForLaunches() {
    bridge_->listenForOpenDocument([this](const std::string& path) { openDocumentEvents_.push_back(path); });
    instance_.onSecondLaunch([this](const host::SecondLaunch& launch) {
        host::acceptSecondLaunch(
            *state_, launch, [this](const std::string& path) { bridge_->emitOpenDocument(path); },
            [this] { window_->raiseAndFocus(); });
    });
    if (!primary_) return;
    std::string error;
    if (!instance_.listen(&error)) diagnostic("could not serve the single-instance socket: " + error);
}

}  // namespace tovu::app
