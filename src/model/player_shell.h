#pragma once
// The Player shell's controller: everything a listener can do with an Edition (open, play,
// pause, restart, lean on the sound, choose the beat, pick a lens, daylight, projection,
// the received list), held as a state machine without widgets. The widgets render `view()`
// and forward presses; the program hands in the engine, the platform and the one apply path.
//
// States: no Edition (at mount) → ready (opened) ⇄ playing; any failed open → failed. Opening
// always pauses first. Nothing here captures, seals or writes a document: the only things
// written are the library rows and this machine's settings (daylight, the output device).
//
// Thread contract: interface thread only. Every call, timer callback and frame() runs there.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/kv_store.h"
#include "engine/recipe.h"
#include "engine/vocabulary.h"
#include "model/climate.h"
#include "model/edition.h"
#include "model/player_library.h"
#include "model/runtime_state.h"

namespace tovu::model {

// ---------------------------------------------------------------------------------------------
// Fixed texts and vocabularies

inline constexpr std::string_view PLAYER_MARK = "QX · 01 — UVRA · A VESSEL FOR FIELDS";
inline constexpr std::string_view PLAYER_SURFACE_TAG = "PLAYER";
inline constexpr std::string_view PLAYER_FIXED_LINE =
    "Playing on this machine · nothing is sent anywhere";
inline constexpr std::string_view NO_EDITION_TITLE = "No Edition open";
inline constexpr std::string_view COULD_NOT_OPEN_TITLE = "Could not open";
inline constexpr std::string_view OPEN_BUTTON_TEXT = "OPEN AN EDITION…";
inline constexpr std::string_view PLAY_TEXT = "ENGAGE";
inline constexpr std::string_view PAUSE_TEXT = "STANDBY";
inline constexpr std::string_view RESTART_TEXT = "RESTART";
inline constexpr std::string_view FULLSCREEN_TEXT = "↗ FULLSCREEN";
inline constexpr std::string_view EXIT_FULLSCREEN_TEXT = "× EXIT";
inline constexpr std::string_view DAYLIGHT_ON_TEXT = "NIGHT";  // shown while daylight is on
inline constexpr std::string_view DAYLIGHT_OFF_TEXT = "DAY";
inline constexpr std::string_view PORTAL_PREFIX = "APERTURE · ";
inline constexpr std::string_view BEAT_LABEL = "BEAT";
inline constexpr std::string_view RECEIVED_HEADING = "RECEIVED";
inline constexpr std::string_view RECEIVED_EMPTY_TEXT =
    "Editions you open appear here. They stay on this machine and keep working offline.";
inline constexpr std::string_view REMOVE_MARK = "✕";
inline constexpr std::string_view REMOVE_TOOLTIP =
    "Remove from this list. The file on your disk is not touched.";
inline constexpr std::string_view UNSIGNED_PROVENANCE = "unsigned Edition";
// Before the key of the provenance line: a signature that verifies with it, or a key the file
// merely names.
inline constexpr std::string_view SIGNED_PREFIX = "signed · ";
inline constexpr std::string_view UNVERIFIED_PREFIX = "unverified key · ";
inline constexpr std::string_view AUTHOR_NOT_NAMED = "author not named";

inline constexpr std::string_view STATUS_READY = "Ready. Press ENGAGE when you are.";
inline constexpr std::string_view STATUS_COMPLETED = "The session has completed.";
inline constexpr std::string_view STATUS_AUDIO_DEVICE = "The audio device could not be opened.";
inline constexpr std::string_view STATUS_OPEN_TO_BEGIN = "Open an Edition to begin.";
// Shown while a document is read and checked away from the interface thread, once that has
// taken longer than READING_STATUS_DELAY_MS (a quick open never flickers it).
inline constexpr std::string_view STATUS_READING = "Reading…";
inline constexpr double READING_STATUS_DELAY_MS = 250;

// The headphone check: its button, and the status line naming each ear as its tone sounds.
inline constexpr std::string_view HEADPHONE_CHECK_TEXT = "L · R CHECK";
// In a head too short for every label.
inline constexpr std::string_view HEADPHONE_CHECK_SHORT_TEXT = "L · R";
inline constexpr std::string_view HEADPHONE_CHECK_TOOLTIP =
    "a soft tone in the left ear, then the right — are the headphones the right way round?";
inline constexpr std::string_view STATUS_LEFT_EAR =
    "Left ear — the tone should come from your left.";
inline constexpr std::string_view STATUS_RIGHT_EAR = "Right ear — and now from your right.";
inline constexpr std::string_view SLEEP_TOOLTIP =
    "fade the field over the last minutes and stand by — off, 15, 30, 45, 60 or 90 minutes";
// The output device: its button ("OUTPUT · DEFAULT", "OUTPUT · PHONES"), the mark of the system
// default in the list, and the choice kept on this machine (never in an Edition or the list).
inline constexpr std::string_view OUTPUT_LABEL = "OUTPUT";
inline constexpr std::string_view OUTPUT_DEFAULT_TEXT = "DEFAULT";
inline constexpr std::string_view OUTPUT_DEFAULT_MARK = "system default";
inline constexpr std::string_view OUTPUT_TOOLTIP =
    "where the sound goes — the system default, or a device you choose on this machine";
inline constexpr std::string_view OUTPUT_DEVICE_KEY = "tovu.player.outputDevice.v1";
// A device name on the button is cut to this many characters (the head stays one line).
inline constexpr std::size_t OUTPUT_BUTTON_NAME_CHARS = 18;

inline constexpr std::string_view DAYLIGHT_KEY = "tovu.player.daylight.v1";
// The open dialog's one filter, single selection.
inline constexpr std::string_view EDITION_FILTER_NAME = "QX-01 Edition";
inline constexpr std::string_view EDITION_EXTENSION = "tovu";
inline constexpr std::string_view DEFAULT_EDITION_FILENAME = "Threshold.tovu";

// The one whispered word under the transport, also its style state.
inline constexpr std::string_view FIELD_STANDBY = "standby";
inline constexpr std::string_view FIELD_ARRIVING = "arriving";
inline constexpr std::string_view FIELD_HELD = "held";
inline constexpr std::string_view FIELD_SETTLING = "settling";
inline constexpr std::string_view FIELD_DISSOLVING = "dissolving";

// Timing of the field word: arriving for the first stretch after play, then held above and
// settling below two amplitude marks (the gap between them keeps the word from flickering).
inline constexpr double ARRIVAL_MS = 1800;
inline constexpr double SETTLE_MS = 2400;
inline constexpr double HELD_AMP = 0.06;
inline constexpr double SETTLING_AMP = 0.03;
// Opening or restarting sends the level home; a rise is spread over this long (a smooth step
// in gain) so a listener who had turned it down is not jolted. A fall is immediate.
inline constexpr double LEVEL_RISE_MS = 2000;
// A band is lit when its beat is this close to the applied beat.
inline constexpr double BAND_TOLERANCE_HZ = 0.005;

struct WatchableLens {
    std::string_view fallbackLabel;  // used when the lens list lacks a name
    int index;                       // what setLens receives
};
// The observe-only lenses, in button order.
inline constexpr std::array<WatchableLens, 3> WATCHABLE_LENSES{{
    {"FIELD", 0},
    {"NEURAL", 4},
    {"CYMATICS", 3},
}};
inline constexpr int INITIAL_LENS = 3;

struct BeatBand {
    std::string_view label;
    double beat;  // Hz
};
inline constexpr std::array<BeatBand, 7> BEAT_BANDS{{
    {"OFF", 0},
    {"Δ 2.00", 2},
    {"θ 6.00", 6},
    {"SCHU 7.83", 7.83},
    {"α 10.00", 10},
    {"β 20.00", 20},
    {"γ 40.00", 40},
}};

struct BeatDelivery {
    std::string_view mode;
    std::string_view label;
    std::string_view tooltip;
    std::string_view note;
};
inline constexpr std::array<BeatDelivery, 3> BEAT_DELIVERIES{{
    {engine::beatModeName(engine::BeatMode::Binaural), "BIN",
     "one tone per ear — the beat made in the head; headphones required",
     "carrier R = carrier + beat · headphones required"},
    {engine::beatModeName(engine::BeatMode::Monaural), "MONO",
     "both tones in the air — the beat is physical; speakers suffice",
     "both tones, both ears — the beat lives in the air"},
    {engine::beatModeName(engine::BeatMode::Isochronic), "ISO",
     "one tone switched at the beat rate — strongest evoked response; no headphones needed",
     "the carrier gated at the beat rate — audible on any speaker"},
}};
inline constexpr std::string_view ISOCHRONIC_OFF_NOTE =
    "isochronic gate released · beat processing off";

// The listener's sentence for an EditionError code; any other code gets the "corrupt" one.
std::string_view failureMessage(std::string_view code);
// Whole minutes and seconds of floor(seconds), each padded to two digits; minutes may run past
// two digits. Negative or non-finite input reads as 0.
std::string formatClock(double seconds);

// The quiet status when the remembered output device is not connected.
std::string outputFallbackStatus(std::string_view device);

// ---------------------------------------------------------------------------------------------
// What the shell calls

// An output device the listener can pick, by the name the audio system gives it.
struct OutputDeviceView {
    std::string name;
    bool isDefault = false;  // the system's default output
};

// How the sound's way out stands.
struct OutputState {
    // The device went away while the audio was open: nothing plays until it answers again.
    bool lost = false;
    // The chosen device is not connected: the system default plays instead.
    bool fellBack = false;
};

// The engine as the Player sees it. A failing resume/engage (false or an exception) gives the
// audio-device message and play does not start.
class PlayerAudio {
  public:
    virtual ~PlayerAudio() = default;
    // Resumes the audio context when it is suspended (and waits for it); false when the
    // device cannot be opened.
    virtual bool resume() = 0;
    virtual bool engaged() const = 0;
    virtual bool engage() = 0;
    // The instrument's own fade to standby; oscillators keep running.
    virtual void standby() = 0;
    // The engine's smoothed per-frame amplitude.
    virtual double amp() const = 0;
    virtual void setMasterLevel(double level) = 0;
    virtual void setCutoff(double hz) = 0;
    virtual void setChamber(double amount) = 0;
    virtual void setBeatMode(std::string_view mode) = 0;
    virtual void setBeat(double hz) = 0;
    // Sounds the headphone check (engine/headphone_check.h) on the running context, the left
    // tone first; false when it cannot sound. Called after resume().
    virtual bool headphoneCheck() { return false; }
    // The output devices to pick from, the system default first; empty when the sound goes
    // elsewhere than a device (a file, the null sink).
    virtual std::vector<OutputDeviceView> outputDevices() { return {}; }
    // From now on the sound goes to `name` ("" = the system default); an open stream is
    // re-opened there. False when it cannot be opened there (the sound stays where it was).
    virtual bool useOutputDevice(const std::string& name) { return name.empty(); }
    // Every display frame: follows the device (its loss, its return) and says how it stands.
    virtual OutputState followOutput() { return {}; }
};

struct TextReadResult {
    std::optional<std::string> text;  // nullopt: the read failed
    std::string code;                 // native error code when it failed
    std::string message;
};

using TimerId = std::uint64_t;  // 0 is never a live timer

// The desktop around the shell.
class PlayerPlatform {
  public:
    virtual ~PlayerPlatform() = default;
    // The document named on the command line; handed out once, later calls give nullopt.
    virtual std::optional<std::string> takeLaunchDocument() = 0;
    // Reads a document through the host's containment rules. Called away from the interface
    // thread (see runInBackground), so it must be safe to call from any thread.
    virtual TextReadResult readTextDocument(const std::string& path) = 0;
    // Reads a file the listener dropped on the window (a drop approves its file), with the
    // same size limit as any document. Any thread, like readTextDocument.
    virtual TextReadResult readDroppedDocument(const std::string& path) {
        return readTextDocument(path);
    }
    // Runs `work` away from the interface thread, then `done` on the interface thread. `done`
    // may be dropped when the platform is going away. This default has no threads: both run at
    // once, in order.
    virtual void runInBackground(std::function<void()> work, std::function<void()> done) {
        work();
        done();
    }
    // The native open dialog with EDITION_FILTER_NAME / EDITION_EXTENSION, single selection;
    // nullopt when nothing was chosen.
    virtual std::optional<std::string> openFileDialog() = 0;
    // The shipped Threshold.tovu, or nullopt when it cannot be read.
    virtual std::optional<std::string> defaultEditionText() = 0;
    // Wall-clock milliseconds; the one clock of the play position, the field word and the
    // library timestamps.
    virtual double nowMs() = 0;
    // One-shot timers: the callback runs once on the interface thread unless cancelled first.
    virtual TimerId startTimer(double ms, std::function<void()> callback) = 0;
    virtual void cancelTimer(TimerId id) = 0;
    // False when the platform refuses; the shell then projects inside the window.
    virtual bool enterFullscreen() = 0;
    virtual void leaveFullscreen() = 0;
    // The visual's size changed: the instrument recomputes the aperture and lens layers.
    virtual void remeasureVisual() {}
};

struct PlayerShellHooks {
    // The one apply path; throws on failure (steps already applied stay in place). Answers the
    // plan it applied, from which the listener's adjustments take the authored values.
    std::function<engine::ApplyPlan(const core::Json& recipe)> applyRecipe;
    std::function<void(int lensIndex)> setLens;
    // The lens list's names by index (LENSES[i].name); a missing or empty name falls back to
    // the button's label.
    std::vector<std::string> lensNames;
};

struct PlayerShellOptions {
    // Read once at mount: no breathing loop, the field word never settles, faders jump.
    bool reduceMotion = false;
    // A device named at start (--audio=device:NAME): used for this run instead of the remembered
    // one, and not written.
    std::string outputDevice;
};

// ---------------------------------------------------------------------------------------------
// What the widgets show

struct LensButtonView {
    std::string label;
    int index = 0;
    bool lit = false;
};

struct FaderStateView {
    std::string key;    // "level", "veil", "room"
    std::string label;  // "LEVEL", "VEIL", "ROOM"
    double min = 0;
    double max = 1;
    double value = 0;     // applied
    double target = 0;    // where the listener asked to go (keyboard steps start here)
    double position = 0;  // 0 … 1 along the track
    std::string valueText;
    std::string word;  // atmosphere word
    // The slider's spoken value: label, value text, " · ", word.
    std::string accessibleText;
};

struct BandButtonView {
    std::string label;
    double beat = 0;
    bool lit = false;
};

struct ModeButtonView {
    std::string mode;
    std::string label;
    std::string tooltip;
    bool lit = false;
};

struct ReceivedRowView {
    std::string id;
    std::string title;
    std::string author;
};

struct ReceivedGroupView {
    std::string name;  // empty: no heading
    std::vector<ReceivedRowView> rows;
};

enum class StatusTone { None, Warn };

// Where the page should bring itself into view: the title after every open (successful or
// not), the received list on a launch that opened nothing while the list has rows.
enum class PageFocus { None, Title, Received };

struct PlayerShellView {
    // Head
    bool daylight = false;
    std::string daylightButtonText{DAYLIGHT_OFF_TEXT};

    // Visual
    std::string portalLabel;
    std::vector<LensButtonView> lenses;
    bool projection = false;  // only the stage, over the whole window; exit shown
    std::string credit{NO_EDITION_TITLE};
    bool veilLifted = false;  // the `lit` state: the bloom veil lifts while playing

    // Identity column
    std::optional<std::string> artwork;  // data URL; the chip is hidden when none
    std::string eyebrow;                 // hidden when empty
    std::string title{NO_EDITION_TITLE};
    std::string authorLine;
    std::string description;  // hidden when empty
    bool openButtonVisible = true;
    bool playEnabled = false;
    bool restartEnabled = false;
    std::string playButtonText{PLAY_TEXT};
    std::string clockText{"00:00"};
    std::string fieldWord;  // "", or one of the FIELD_ words
    std::array<FaderStateView, 3> faders;
    std::vector<BandButtonView> bands;
    std::vector<ModeButtonView> modes;
    std::string beatNote;
    std::string provenance;
    std::string status;
    StatusTone statusTone = StatusTone::None;

    // The listener's comforts: the sleep timer's button ("SLEEP · OFF", "SLEEP · 30") and its
    // countdown (empty when off), and the headphone check ("", "left", "right" while it sounds).
    int sleepMinutes = 0;
    std::string sleepButtonText{"SLEEP · OFF"};
    std::string sleepRemaining;
    std::string headphoneCheck;
    // The output device: the choice ("" = the system default), the button's text, the devices to
    // pick from (filled by refreshOutputDevices()), and whether the device is gone.
    std::string outputDevice;
    std::string outputButtonText{"OUTPUT · DEFAULT"};
    std::vector<OutputDeviceView> outputDevices;
    bool outputLost = false;

    // Received list
    std::vector<ReceivedGroupView> received;  // empty: show RECEIVED_EMPTY_TEXT

    // Bumped with every request, so the same place can be asked for twice.
    PageFocus pageFocus = PageFocus::None;
    std::uint64_t pageFocusRequest = 0;

    ClimateVisualContext climate;
    // The engine amplitude for the style variable --amp (3 decimals). Updated every frame
    // without a change notification: read it after frame().
    double amp = 0;
    bool reduceMotion = false;
};

// A file dropped on the window: its name, and its text or its path.
struct DroppedFile {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> text;
};

// ---------------------------------------------------------------------------------------------
// The controller

class PlayerShell {
  public:
    PlayerShell(PlayerAudio& audio, PlayerPlatform& platform, core::KeyValueStore& store,
                PlayerShellHooks hooks, PlayerShellOptions options = {});
    ~PlayerShell();
    PlayerShell(const PlayerShell&) = delete;
    PlayerShell& operator=(const PlayerShell&) = delete;

    // Daylight, the received list, the first application of the runtime values (level 0.8,
    // beat 0, binaural; cutoff and chamber untouched), then the arrival of documents: the
    // launch document, else the default Edition when the list is empty, else
    // "Open an Edition to begin.". Call once, after the view is wired.
    void mount();

    // Pauses first. True on success; a failure shows the failure state.
    bool openText(std::string_view text, std::string_view filename,
                  std::optional<std::string> path = std::nullopt);
    // Files are read and checked through the platform's runInBackground, so the frame loop, the
    // audio and the controls stay live however large the file; the result lands (pausing first)
    // when the read is done, unless a later open came first. Each answers whether the open was
    // started; `reading()` and `lastOpenSucceeded()` tell how it went.
    bool openPath(const std::string& path);
    // Either "OPEN AN EDITION…" button. False when nothing was chosen.
    bool openDialog();
    // Only the first file counts, and only when its name ends in ".tovu" (any case). True when
    // it was taken (whatever the open's outcome).
    bool dropFiles(const std::vector<DroppedFile>& files);
    // The platform's open-document event (a second launch).
    bool openDocumentEvent(const std::string& path);
    // A file is being read in the background.
    bool reading() const;
    // How the last open that landed went (false before any).
    bool lastOpenSucceeded() const;
    // A received-list row: opens the Edition rebuilt from its stored entry, without its file.
    bool openRow(std::string_view id);
    // Forgets the row; never touches a file, never opens the row.
    void removeRow(std::string_view id);

    void play();
    void pause();
    // The play button.
    void togglePlay();
    // The sealed start again: the recipe re-applied, the leans sent home, the clock at 0. While
    // playing, the end is re-armed for the full duration from now.
    void restart();
    // The RESTART button: restart, then play when not playing.
    void pressRestart();

    // Every display frame: the first one after mount selects CYMATICS; then the clock, the
    // breathing loop (amplitude and field word) and the runtime easing. Reads the platform's
    // clock.
    void frame();

    void pressLens(int lensIndex);
    void pressBand(std::size_t band);
    void pressMode(std::string_view mode);
    // A pointer press or drag on a fader: `value` in the key's units, clamped.
    void setFader(std::string_view key, double value);
    // A key on a focused fader ("ArrowLeft", "ArrowDown", "ArrowRight", "ArrowUp", "Home",
    // "End"); true when consumed.
    bool faderKey(std::string_view key, std::string_view keyName, bool shift);

    void toggleDaylight();
    // The sleep timer: a press steps off → 15 → 30 → 45 → 60 → 90 → off, each counted from the
    // press; setSleepTimer picks one directly (anything else turns it off). Over the last
    // minutes the output fades (sleep_timer.h) and at the end the Player pauses. Never stored.
    void pressSleep();
    void setSleepTimer(int minutes);
    // The headphone check: the left tone with "Left ear…" on the status line, then the right
    // with "Right ear…", then the status as it was. A press while it sounds is ignored.
    void pressHeadphoneCheck();
    // The output device. refreshOutputDevices() asks the engine's side for the devices to pick
    // from (view().outputDevices). chooseOutputDevice() sends the sound there ("" = the system
    // default; a running stream re-opens without a click) and keeps the choice on this machine;
    // one that cannot open shows the audio-device message and changes nothing. A device that
    // goes away while playing pauses the Edition with the audio-device message (nothing moves to
    // another device); play resumes by itself when that device returns or when the listener
    // picks another, unless the listener pressed play, pause or restart in between.
    void refreshOutputDevices();
    void chooseOutputDevice(const std::string& name);
    // "↗ FULLSCREEN" (true) and "× EXIT" (false).
    void setFullscreen(bool on);
    // The platform left full screen by itself.
    void platformLeftFullscreen();
    // The visual container changed size: a remeasure two frames later, coalesced.
    void visualResized();

    const PlayerShellView& view() const;
    // Bumped on every change of the view except the per-frame amplitude.
    std::uint64_t revision() const;
    std::function<void()> onViewChanged;

    const std::optional<ParsedEdition>& current() const;
    bool playing() const;
    // elapsedBase plus the time since play began, in seconds.
    double elapsedSeconds() const;
    RuntimeSnapshot runtimeSnapshot() const;
    const ClimateVisualContext& climateVisualContext() const;
    const PlayerLibrary& library() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tovu::model
