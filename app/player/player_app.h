#pragma once
// tovu-player's process: the host services (state, native commands, single instance), the
// local store, the window and the instrument's frame loop, and last the Player shell, wired in
// the start-up order the host keeps.
#include <memory>
#include <string>
#include <vector>

#include "core/kv_store.h"
#include "host/hand_camera.h"
#include "host/single_instance.h"
#include "host/tovu_state.h"
#include "instrument/automation.h"
#include "instrument/autosave.h"
#include "instrument/instrument.h"
#include "instrument/runtime.h"
#include "instrument/shipped_assets.h"
#include "model/player_shell.h"
#include "platform/bridge.h"
#include "player/app_context.h"
#include "player/output_routing.h"
#include "webaudio/audio_context.h"

class QKeyEvent;

namespace tovu::ui {
class MainWindow;
class FrameDriver;
class PlayerShellWidget;
}  // namespace tovu::ui

namespace tovu::app {

class ChangeTracker;
class DesktopMedia;
class EnginePlayerAudio;
class MeteringSink;
class QtPlayerPlatform;

struct StartOptions {
    std::string audio = "device";  // device | device:NAME | null | wav:FILE
    bool reduceMotion = false;
    bool measureStartup = false;      // print the time to the first shown frame and quit
    bool observePerformance = false;  // --observe=performance: HANDMADE shows its sensing rates
};

// Start options never disturb the document argument: they begin with '-', which the document
// rule skips.
StartOptions parseStartOptions(const std::vector<std::string>& arguments);

class PlayerApp {
  public:
    PlayerApp(std::vector<std::string> arguments, StartOptions options);
    ~PlayerApp();

    // Builds everything before the event loop; returns false when the process must end now
    // with `exitCode` (a second launch handed over, or a fatal failure).
    bool start(int& exitCode);

  private:
    void registerCommands();
    void prepareDataFolders();
    void openStore();
    void buildWindow();
    void restoreAutosave();
    void installAutomation();
    void installShellAutomation();
    void listenForLaunches();
    void mountPlayerShell();
    bool instrumentKey(QKeyEvent* event);
    // Offers the key to the active lens (HANDMADE's station shortcuts and back step).
    bool lensKey(QKeyEvent* event);
    void wireHandServices();
    // The footswitch keys W, X and held Shift+X, and the armed letter keys: live on both
    // surfaces.
    bool playKey(QKeyEvent* event);
    bool playKeyRelease(QKeyEvent* event);
    void engageSafely();
    void filesDropped(const std::vector<std::string>& paths);
    void waitForReading();
    void keepState();
    void markChanged();
    void startDesktopMedia();

    // The real-time context, opened on the first engage through the sink the start options
    // name (device, device:NAME, null or a WAV file), behind a meter of what leaves the signal
    // path.
    webaudio::BaseAudioContext& audioContext();

    std::vector<std::string> arguments_;
    StartOptions options_;
    std::shared_ptr<host::TovuState> state_ = std::make_shared<host::TovuState>();
    std::shared_ptr<platform::CommandTable> commands_ = std::make_shared<platform::CommandTable>();
    std::unique_ptr<platform::NativeBridge> bridge_;
    host::SingleInstance instance_;
    bool primary_ = false;
    AppContext context_;
    instrument::SurfaceResolver surfaces_;
    std::shared_ptr<core::KeyValueStore> store_;
    // Owns the real-time context: it outlives the instrument whose engine plays into it.
    OutputRouting output_;
    webaudio::AudioContext* audioContext_ = nullptr;  // output_'s, once opened
    // Found from the program's location before the instrument is built; reported at start.
    instrument::ShippedAssets assets_ = instrument::locateShippedAssets();
    // HANDMADE's camera; declared before the instrument, whose lens closes it when it goes.
    std::unique_ptr<host::QtHandCamera> handCamera_;
    instrument::Instrument instrument_;
    instrument::FrameLoop& loop_ = instrument_.loop();
    instrument::Automation automation_;
    std::unique_ptr<instrument::Autosave> autosave_;
    // Destroyed in reverse: the window (and the shell's widgets in it) before the shell, the
    // shell before the engine and platform it calls.
    std::unique_ptr<EnginePlayerAudio> playerAudio_;
    std::unique_ptr<QtPlayerPlatform> playerPlatform_;
    std::unique_ptr<model::PlayerShell> shell_;
    std::unique_ptr<ui::MainWindow> window_;
    ui::PlayerShellWidget* shellWidget_ = nullptr;  // owned by the window
    std::unique_ptr<ui::FrameDriver> driver_;
    std::unique_ptr<ChangeTracker> changes_;
    // The media controls and the screen-saver hold, over the shell (released before it goes).
    std::unique_ptr<DesktopMedia> desktopMedia_;
    core::EventBus::Unsubscribe stopFieldUpdates_;
    std::vector<std::string> openDocumentEvents_;
};

}  // namespace tovu::app
