/*
 * Drives the Player's interface. Each public PlayerShell call is forwarded into one State object
 * inside a Batch, whose destructor bumps the revision and calls onViewChanged at most once,
 * however many view fields changed. State holds the open Edition, the transport, the timers, the
 * runtime settings and the PlayerShellView the interface draws from. Opening runs prepareOpen
 * (parse and check, safe on any thread), then land (apply the recipe, present, remember in the
 * library). mount() runs once first to build the fixed rows and read settings. frame() runs every
 * display frame to settle the initial lens, remeasure, follow the output device and sleep timer,
 * advance the clock and ease runtime values toward their targets.
 */
#include "model/player_shell.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/text.h"
#include "engine/headphone_check.h"
#include "model/sleep_timer.h"

namespace tovu::model {

namespace {

struct FailureText {
    std::string_view code;
    std::string_view message;
};
// Failure codes and their listener-facing text. failureMessage() answers an unknown code with the
// last entry, the "corrupt" text.
constexpr std::array<FailureText, 5> FAILURE_MESSAGES{{
    {"studio-session",
     "This is a TOVU Studio working session, not a published Edition. Ask its author to seal "
     "it."},
    {"incompatible",
     "This Edition was made for a different version of TOVU. Updating TOVU will let it play "
     "exactly as its author intended."},
    {"future-document", "This Edition was made with a newer version of TOVU than this one."},
    {"not-tovu", "This file is not a TOVU Edition."},
    {"corrupt", "This Edition could not be opened safely. The file may be damaged."},
}};

struct FaderLabel {
    std::string_view key;
    std::string_view label;
};
// Position here is the index into view.faders used by renderFader. Each key needs a runtimeLimit,
// since renderFader dereferences it unchecked.
constexpr std::array<FaderLabel, 3> FADERS{
    {{"level", "LEVEL"}, {"veil", "VEIL"}, {"room", "ROOM"}}};

// Provenance shows this much of the sealer's key: enough to tell two keys apart at a glance.
constexpr std::size_t PROVENANCE_KEY_CHARS = 8;
// The instrument recomputes the aperture two display frames after a size change, once the
// layout has settled.
constexpr int REMEASURE_DELAY_FRAMES = 2;

// Cuts after the last '/' or '\', so both separator styles work; "dir/x.tovu" gives "x.tovu", and
// a bare name comes back whole.
std::string lastPathComponent(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A case-insensitive match on the last five bytes, so "A.TOVU" passes and any name shorter than
// ".tovu" fails.
bool hasEditionExtension(std::string_view name) {
    constexpr std::string_view EXTENSION = ".tovu";
    if (name.size() < EXTENSION.size()) return false;
    return core::toLowerAscii(name.substr(name.size() - EXTENSION.size())) == EXTENSION;
}

// The first `count` code points, so a multi-byte character is never cut in half.
std::string firstCodePoints(std::string_view text, std::size_t count) {
    // Each step takes one lead byte, then any continuation bytes (top bits 10). With count 1, a
    // text starting with a two-byte character ends after both bytes.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

std::string jsonString(const core::Json& object, std::string_view key) {
    // Empty for a non-object, a missing key or a non-string value.
    if (!object.is_object()) return {};
    const auto found = object.find(std::string(key));
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string clockWithDuration(double seconds, int duration) {
    std::string text = formatClock(seconds);
    // The duration half appears only for a positive duration: 75 s of 300 gives "01:15 / 05:00".
    if (duration > 0) text += " / " + formatClock(duration);
    return text;
}

std::string eyebrowText(const Presentation& presentation) {
    // The collection with its position, as "Name · 3", else the practice line.
    if (presentation.edition.empty()) return presentation.practice;
    std::string text = presentation.edition;
    if (presentation.sequence) text += " · " + std::to_string(*presentation.sequence);
    return text;
}

}  // namespace

std::string_view failureMessage(std::string_view code) {
    for (const FailureText& failure : FAILURE_MESSAGES) {
        if (failure.code == code) return failure.message;
    }
    // Any unknown code falls back to the last entry, the "corrupt" text.
    return FAILURE_MESSAGES.back().message;
}

std::string outputFallbackStatus(std::string_view device) {
    return "“" + std::string(device) + "” is not connected — playing on the system default.";
}

std::string formatClock(double seconds) {
    // Negative, NaN and infinite inputs read as 0. Minutes are zero-padded to two digits but not
    // capped, so 3725.9 s gives "62:05".
    const double whole = std::isfinite(seconds) && seconds > 0 ? std::floor(seconds) : 0;
    const auto total = static_cast<long long>(whole);
    const long long minutes = total / 60;
    const long long rest = total % 60;
    std::string text = minutes < 10 ? "0" + std::to_string(minutes) : std::to_string(minutes);
    text += rest < 10 ? ":0" + std::to_string(rest) : ":" + std::to_string(rest);
    return text;
}

// ---------------------------------------------------------------------------------------------

struct PlayerShell::State {
    State(PlayerAudio& audioIn, PlayerPlatform& platformIn, core::KeyValueStore& store,
          PlayerShellHooks hooksIn, PlayerShellOptions optionsIn)
        : audio(audioIn),
          platform(platformIn),
          localStore(store),
          hooks(std::move(hooksIn)),
          options(optionsIn),
          library(store, [this] { return platform.nowMs(); }) {}

    PlayerAudio& audio;
    PlayerPlatform& platform;
    // This machine's settings: daylight and the output device.
    core::KeyValueStore& localStore;
    std::string outputChoice;  // "" = the system default
    PlayerShellHooks hooks;
    PlayerShellOptions options;
    PlayerLibrary library;
    PlayerRuntimeState runtime = createPlayerRuntimeState();

    std::optional<ParsedEdition> current;
    // The sealer's key text, empty for an unsigned Edition; present() shows its first eight code
    // points.
    std::string currentBy;
    bool currentVerified = false;  // the Edition's signature verifies with currentBy
    bool playing = false;
    double startedAt = 0;    // ms, when play last began
    double elapsedBase = 0;  // s played before the last pause
    // Timer ids are 0 when nothing is armed; cancel() relies on this and resets them to 0.
    TimerId endTimer = 0;
    TimerId settleTimer = 0;
    TimerId readingTimer = 0;
    // Background opens: only the newest may land; `lifetime` dies with the shell, so a read
    // that finishes after it lands nowhere.
    std::uint64_t openTicket = 0;
    bool reading = false;
    // Set only by land(): true once the last open presented an Edition, false after any failure.
    bool lastOpenOk = false;
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
    // Whether easeFrame() still has runtime values to step toward their targets.
    bool easingPending = false;
    // The level the engine was last given (none before the first), and a rise in progress.
    std::optional<double> sentLevel;
    bool rising = false;
    double riseFrom = 0;
    double riseTo = 0;
    double riseStart = 0;  // ms
    bool lensPending = false;
    bool platformFullscreen = false;
    // The sleep timer and the share of the level its fade lets through. After the timer has
    // stood the field by, the gain stays down until the next play, so the standby's own fade
    // is never lifted back to full level.
    SleepTimer sleep;
    double sleepGain = 1;
    TimerId headphoneTimer = 0;
    // The output device as last followed, and whether its return should resume play: only a
    // pause the loss itself made is undone.
    bool outputLost = false;
    bool outputFellBack = false;
    bool resumeOnReturn = false;
    std::string statusBeforeCheck;
    StatusTone toneBeforeCheck = StatusTone::None;
    int remeasureIn = -1;  // display frames until the remeasure, -1 when none is pending

    PlayerShellView view;
    std::uint64_t revision = 0;
    bool dirty = false;
    // Points at PlayerShell::onViewChanged. The destructor nulls it so a late flush calls nothing.
    const std::function<void()>* notify = nullptr;

    // -- view bookkeeping ---------------------------------------------------------------------

    void touch() { dirty = true; }

    // Announces the view once per operation, however many parts of it changed.
    void flush() {
        if (!dirty) return;
        dirty = false;
        // Revision counts announced batches, not individual touches.
        ++revision;
        if (notify != nullptr && *notify) (*notify)();
    }

    // One operation's scope. Its destructor flushes, so each public call and timer callback
    // announces at most once, even on an early return.
    struct Batch {
        State& state;
        ~Batch() { state.flush(); }
    };

    void setFieldWord(std::string_view word) {
        // Unchanged text leaves the view clean, so no revision is spent on a no-op.
        if (view.fieldWord == word) return;
        view.fieldWord = std::string(word);
        touch();
    }

    void setClock(std::string text) {
        if (view.clockText == text) return;
        view.clockText = std::move(text);
        touch();
    }

    void setStatus(std::string_view text, StatusTone tone) {
        // Unlike the other setters it always touches, so repeating the same status still
        // announces.
        view.status = std::string(text);
        view.statusTone = tone;
        touch();
    }

    void requestPageFocus(PageFocus focus) {
        view.pageFocus = focus;
        // The request counter grows on each call, so the interface can tell a repeated request for
        // the same focus from an old one.
        ++view.pageFocusRequest;
        touch();
    }

    // 0 with no Edition open; play() and restart() arm no end timer for a non-positive duration.
    int duration() const { return current ? current->presentation.duration : 0; }

    double elapsedSeconds() const {
        if (!playing) return elapsedBase;
        // While playing, adds wall time since startedAt, clamped at 0 so a clock stepping
        // backwards never subtracts.
        return elapsedBase + std::max(0.0, platform.nowMs() - startedAt) / 1000;
    }

    // -- timers -------------------------------------------------------------------------------

    void cancel(TimerId& timer) {
        if (timer != 0) platform.cancelTimer(timer);
        timer = 0;
    }

    void armSettle(double ms, std::string_view word) {
        // Replaces any pending settle. When it fires, FIELD_HELD needs the field still playing and
        // any other word needs it paused, with an Edition still open.
        cancel(settleTimer);
        const std::string target(word);
        settleTimer = platform.startTimer(ms, [this, target] {
            Batch batch{*this};
            settleTimer = 0;
            // Only a field that stayed in the state the timer was armed for changes word.
            const bool wantsPlaying = target == FIELD_HELD;
            if (playing != wantsPlaying || !current) return;
            setFieldWord(target);
        });
    }

    void armEnd(double seconds) {
        cancel(endTimer);
        // A negative remaining time fires at once. The callback pauses with ended set, which
        // zeroes the clock and shows the completed status.
        endTimer = platform.startTimer(std::max(0.0, seconds) * 1000, [this] {
            Batch batch{*this};
            endTimer = 0;
            pause(true);
        });
    }

    // -- runtime values -----------------------------------------------------------------------

    void sendLevel(double level) {
        // The engine gets the level scaled by the sleep fade; sentLevel keeps the unscaled level
        // so followSleepFade can rescale it later.
        audio.setMasterLevel(level * sleepGain);
        sentLevel = level;
    }

    void applyValues(const PlayerValues& values) {
        const RuntimeSettings& s = values.settings;
        sendLevel(s.level);
        // Cutoff and chamber are sent only when the values carry them.
        if (values.cutoff) audio.setCutoff(*values.cutoff);
        if (values.chamber) audio.setChamber(*values.chamber);
        audio.setBeatMode(s.beatMode);
        audio.setBeat(s.beat);
        renderRuntime(values);
    }

    void renderRuntime(const PlayerValues& values) {
        const RuntimeSnapshot snapshot = runtime.snapshot();
        for (std::size_t i = 0; i < FADERS.size(); ++i) renderFader(i, values, snapshot.target);
        for (BandButtonView& band : view.bands) {
            // A band lights when its beat lies within BAND_TOLERANCE_HZ of the current beat, so an
            // eased beat near a band still lights it.
            band.lit = std::abs(band.beat - values.settings.beat) <= BAND_TOLERANCE_HZ;
        }
        for (ModeButtonView& mode : view.modes) mode.lit = mode.mode == values.settings.beatMode;
        view.beatNote = beatNote(values);
        touch();
    }

    void renderFader(std::size_t index, const PlayerValues& values, const RuntimeSettings& target) {
        FaderStateView& fader = view.faders[index];
        const RuntimeLimit& limit = *runtimeLimit(FADERS[index].key);
        fader.key = std::string(FADERS[index].key);
        fader.label = std::string(FADERS[index].label);
        fader.min = limit.min;
        fader.max = limit.max;
        fader.value = settingOf(values.settings, fader.key);
        // value is the current eased setting and target the one easing heads for; the accessible
        // text reads "LEVEL <value text> · <word>".
        fader.target = settingOf(target, fader.key);
        const FaderView shown = faderView(fader.key, fader.value);
        fader.position = shown.position;
        fader.word = std::string(shown.word);
        fader.valueText = faderValueText(fader.key, values);
        fader.accessibleText = fader.label + " " + fader.valueText + " · " + fader.word;
    }

    static double settingOf(const RuntimeSettings& settings, std::string_view key) {
        if (key == "level") return settings.level;
        if (key == "veil") return settings.veil;
        // Any key other than level or veil reads room.
        return settings.room;
    }

    static std::string beatNote(const PlayerValues& values) {
        for (const BeatDelivery& delivery : BEAT_DELIVERIES) {
            if (delivery.mode != values.settings.beatMode) continue;
            // Isochronic delivery with a beat at or below zero shows ISOCHRONIC_OFF_NOTE instead;
            // an unmatched mode gives empty.
            if (delivery.mode == "isochronic" && values.settings.beat <= 0) {
                return std::string(ISOCHRONIC_OFF_NOTE);
            }
            return std::string(delivery.note);
        }
        return {};
    }

    // A beat or a mode: applied at once, any easing in flight is superseded (a rise of the
    // level keeps its pace).
    void applySnapped() {
        runtime.snap();
        // The rise is advanced before values are applied, so the level stays on its curve, and
        // easing stays pending only while the rise runs.
        holdRise();
        easingPending = rising;
        applyValues(runtime.values());
    }

    // The level comes home from where the engine has it: at once when that is a fall, over
    // LEVEL_RISE_MS when it is a rise.
    void startRise(double home) {
        // No rise before the engine was first given a level, or when home is not above the sent
        // level by more than SETTLE_EPSILON. Then the snapped level applies at once.
        rising = sentLevel && *sentLevel < home - SETTLE_EPSILON;
        if (!rising) return;
        riseFrom = *sentLevel;
        riseTo = home;
        riseStart = platform.nowMs();
        // The runtime is pinned at the level the engine already has, so the first apply after a
        // reset does not jump.
        runtime.holdLevel(riseFrom);
    }

    void holdRise() {
        if (!rising) return;
        // t runs from 0 to 1 over LEVEL_RISE_MS and is shaped by smoothstep t²(3−2t). A quarter of
        // the way gives 0.15625, halfway gives 0.5, so the level starts and ends gently.
        const double t = std::clamp((platform.nowMs() - riseStart) / LEVEL_RISE_MS, 0.0, 1.0);
        // Reaching t = 1 ends the rise while still holding the exact home level once.
        if (t >= 1) rising = false;
        runtime.holdLevel(riseFrom + (riseTo - riseFrom) * t * t * (3 - 2 * t));
    }

    // The one apply path, then the runtime state sent home on what it applied. The apply has
    // just given the engine the authored cutoff, chamber and beat, so only what it leaves to
    // the Player is sent: the output level, and the delivery when the recipe named none.
    void applyRecipe(const core::Json& recipe) {
        const engine::ApplyPlan plan = hooks.applyRecipe(recipe);
        // hooks.applyRecipe has already set the engine from the recipe. The runtime is reset to
        // the authored values and snapped, and the rise starts from the level the engine already
        // had.
        runtime.reset(authoredFromPlan(plan));
        startRise(runtime.snap().settings.level);
        easingPending = rising;
        const PlayerValues values = runtime.values();
        sendLevel(values.settings.level);
        // Delivery is sent only when the recipe named none, since the apply already set a named
        // one.
        if (!plan.beatMode) audio.setBeatMode(values.settings.beatMode);
        renderRuntime(values);
    }

    void targetChanged() {
        // With reduced motion, any target change applies at once instead of easing over frames.
        if (options.reduceMotion) {
            applySnapped();
            return;
        }
        easingPending = true;
        renderRuntime(runtime.values());
    }

    void easeFrame() {
        if (!easingPending) return;
        // Steps once per frame until the runtime reports settled and no rise remains.
        const StepResult result = runtime.step();
        holdRise();
        easingPending = !result.settled || rising;
        applyValues(runtime.values());
    }

    // -- presentation -------------------------------------------------------------------------

    void present(const ParsedEdition& edition) {
        const Presentation& p = edition.presentation;
        view.climate = createClimateVisualContext(edition.climate);
        view.title = p.title;
        view.authorLine = p.author.empty() ? std::string(AUTHOR_NOT_NAMED) : "by " + p.author;
        view.credit = p.author.empty() ? p.title : p.title + " — " + p.author;
        view.eyebrow = eyebrowText(p);
        view.description = p.description;
        view.artwork = p.artwork;
        // Unsigned text when there is no key; otherwise the signed or unverified prefix, the key's
        // first eight code points and an ellipsis.
        view.provenance = currentBy.empty()
                              ? std::string(UNSIGNED_PROVENANCE)
                              : std::string(currentVerified ? SIGNED_PREFIX : UNVERIFIED_PREFIX) +
                                    firstCodePoints(currentBy, PROVENANCE_KEY_CHARS) + "…";
        view.clockText = clockWithDuration(0, p.duration);
        view.openButtonVisible = false;
        view.playEnabled = true;
        view.restartEnabled = true;
        setFieldWord(FIELD_STANDBY);
        requestPageFocus(PageFocus::Title);
    }

    // The climate stays as it was (a night stays night) and what belonged to the closed Edition
    // goes: its clock, and its leans, shown as with no Edition open. The engine keeps what the
    // last successful apply gave it.
    void showFailure(std::string_view code, std::string_view filename) {
        current.reset();
        currentBy.clear();
        currentVerified = false;
        cancel(settleTimer);
        elapsedBase = 0;
        view.clockText = formatClock(0);
        // The runtime is reset to an empty authored snapshot, so faders show no-Edition values.
        // renderRuntime sends nothing to the engine.
        runtime.reset(AuthoredSnapshot{});
        easingPending = false;
        rising = false;
        renderRuntime(runtime.values());
        view.credit = std::string(NO_EDITION_TITLE);
        view.title = filename.empty() ? std::string(COULD_NOT_OPEN_TITLE) : std::string(filename);
        view.authorLine.clear();
        view.provenance.clear();
        view.artwork.reset();
        view.eyebrow.clear();
        view.description.clear();
        view.openButtonVisible = true;
        view.playEnabled = false;
        view.restartEnabled = false;
        view.veilLifted = false;
        setFieldWord("");
        setStatus(failureMessage(code), StatusTone::Warn);
        requestPageFocus(PageFocus::Title);
    }

    void renderReceived() {
        // Rebuilt whole from library.grouped() each time, so rows follow the library's group and
        // sequence order.
        view.received.clear();
        for (const LibraryGroup& group : library.grouped()) {
            ReceivedGroupView shown{group.name, {}};
            for (const core::Json& entry : group.items) {
                shown.rows.push_back({jsonString(entry, "id"), jsonString(entry, "title"),
                                      jsonString(entry, "author")});
            }
            view.received.push_back(std::move(shown));
        }
        touch();
    }

    // -- opening ------------------------------------------------------------------------------

    // A document read and checked, ready to land on the interface thread.
    struct PreparedOpen {
        std::optional<ParsedEdition> parsed;
        OpenedEdition opened;
        std::string failure;  // the failure code; empty when it opens
    };

    // Pure: touches nothing of the shell, so it runs on any thread.
    static PreparedOpen prepareOpen(std::string_view text, std::string_view filename) {
        PreparedOpen prepared;
        // EditionError keeps its own code; any other exception becomes "corrupt".
        try {
            prepared.parsed = parseEdition(text, filename);
            prepared.opened = openEdition(*prepared.parsed);
        } catch (const EditionError& error) {
            prepared.failure = error.code();
        } catch (const std::exception&) {
            prepared.failure = "corrupt";
        }
        return prepared;
    }

    bool land(PreparedOpen prepared, std::string_view filename, std::optional<std::string> path) {
        // Any background read still in flight is made stale before this result lands. The old
        // Edition is paused, and a returning device will not restart it.
        stopReading();
        pause(false);
        resumeOnReturn = false;
        lastOpenOk = false;
        if (!prepared.failure.empty()) {
            showFailure(prepared.failure, filename);
            return false;
        }
        try {
            // The recipe apply and the lens can both throw. The sealer's key is taken only after
            // both succeed, so a failure leaves it as showFailure cleared it.
            applyRecipe(prepared.opened.recipe);
            showSealedLens(prepared.opened.recipe);
            currentBy = prepared.opened.by;
            currentVerified = prepared.opened.signatureVerified;
        } catch (const EditionError& error) {
            showFailure(error.code(), filename);
            return false;
        } catch (const std::exception&) {
            showFailure("corrupt", filename);
            return false;
        }
        // current is replaced only on success; on failure showFailure has already reset it.
        current = std::move(prepared.parsed);
        elapsedBase = 0;
        present(*current);
        setStatus(STATUS_READY, StatusTone::None);
        // The library write's result is ignored: a refused store still leaves the Edition open and
        // playable.
        library.remember(*current, std::move(path));
        renderReceived();
        lastOpenOk = true;
        return true;
    }

    bool openText(std::string_view text, std::string_view filename,
                  std::optional<std::string> path) {
        return land(prepareOpen(text, filename), filename, std::move(path));
    }

    // -- reading in the background ------------------------------------------------------------

    struct BackgroundOpen {
        std::string filename;
        std::optional<std::string> path;
        std::function<TextReadResult()> read;
        PreparedOpen prepared;
    };

    // Any open that lands after this one was started makes its result stale.
    void stopReading() {
        // Bumping the ticket makes every completion that holds an older ticket stale.
        ++openTicket;
        cancel(readingTimer);
        reading = false;
    }

    void openInBackground(std::string filename, std::optional<std::string> path,
                          std::function<TextReadResult()> read) {
        stopReading();
        reading = true;
        // The ticket is read after stopReading, so this open stays the newest until the next one
        // starts.
        const std::uint64_t ticket = openTicket;
        // The reading status appears only if the read is still going after
        // READING_STATUS_DELAY_MS, so quick opens never flash it.
        readingTimer = platform.startTimer(READING_STATUS_DELAY_MS, [this] {
            Batch batch{*this};
            readingTimer = 0;
            if (reading) setStatus(STATUS_READING, StatusTone::None);
        });
        // Shared between the background task that fills the job and the completion that lands it.
        auto job = std::make_shared<BackgroundOpen>(
            BackgroundOpen{std::move(filename), std::move(path), std::move(read), {}});
        platform.runInBackground([job] { readAndPrepare(*job); },
                                 [this, job, ticket, alive = std::weak_ptr<int>(lifetime)] {
                                     // The weak lifetime is checked before `this` is touched.
                                     // After the shell is destroyed it has expired and the
                                     // callback returns at once.
                                     if (alive.expired() || ticket != openTicket) return;
                                     Batch batch{*this};
                                     land(std::move(job->prepared), job->filename,
                                          std::move(job->path));
                                 });
    }

    // Runs on the background thread and touches nothing of the shell. A read that throws or yields
    // no text becomes "corrupt".
    static void readAndPrepare(BackgroundOpen& job) {
        TextReadResult read;
        try {
            read = job.read();
        } catch (const std::exception&) {
            read.text.reset();
        }
        if (read.text) {
            job.prepared = prepareOpen(*read.text, job.filename);
        } else {
            job.prepared.failure = "corrupt";
        }
    }

    // Always returns true; the outcome arrives later through land() and lastOpenSucceeded().
    bool openPath(const std::string& path) {
        openInBackground(lastPathComponent(path), path,
                         [&platform = platform, path] { return platform.readTextDocument(path); });
        return true;
    }

    bool openDefault() {
        const std::optional<std::string> text = platform.defaultEditionText();
        // False when the platform has no default text or when that text fails to open.
        return text && openText(*text, DEFAULT_EDITION_FILENAME, std::nullopt);
    }

    void arriveDocuments() {
        try {
            // A launch document wins, and the bundled default opens only for an empty library. A
            // platform exception or a failed default falls through to the open-to-begin status,
            // which replaces any failure status.
            if (const std::optional<std::string> launch = platform.takeLaunchDocument()) {
                openPath(*launch);
                return;
            }
            if (library.count() == 0 && openDefault()) return;
        } catch (const std::exception&) {
        }
        setStatus(STATUS_OPEN_TO_BEGIN, StatusTone::None);
        // A return visit: what the listener came back for is the list.
        if (library.count() > 0) requestPageFocus(PageFocus::Received);
    }

    // -- transport ----------------------------------------------------------------------------

    bool startAudio() {
        try {
            // Resumes the audio, then engages it unless already engaged; any exception counts as
            // failure.
            if (!audio.resume()) return false;
            return audio.engaged() || audio.engage();
        } catch (const std::exception&) {
            return false;
        }
    }

    void play() {
        // Any play clears a pending resume-on-return, including the one outputFrame() itself
        // makes.
        resumeOnReturn = false;
        if (!current || playing) return;
        // The sleep gain is refreshed from the timer before audio starts, so play begins at the
        // timer's current share of the level.
        followSleepFade(sleep.gain(platform.nowMs()));
        if (!startAudio()) {
            setStatus(STATUS_AUDIO_DEVICE, StatusTone::Warn);
            return;
        }
        // "Ready…" and "completed" have been answered, a device failure has passed.
        setStatus("", StatusTone::None);
        playing = true;
        startedAt = platform.nowMs();
        view.playButtonText = std::string(PAUSE_TEXT);
        view.veilLifted = true;
        setFieldWord(FIELD_ARRIVING);
        cancel(settleTimer);
        // With reduced motion breathe() does not run, so the field word moves to held by timer
        // after ARRIVAL_MS.
        if (options.reduceMotion) armSettle(ARRIVAL_MS, FIELD_HELD);
        view.clockText = clockWithDuration(elapsedBase, duration());
        // The end timer gets only the remaining time: a 300 s Edition with 120 s played arms for
        // 180 s.
        if (duration() > 0) armEnd(duration() - elapsedBase);
        touch();
    }

    void pause(bool ended) {
        if (!playing) return;
        // Folding the running time into elapsedBase before clearing playing keeps elapsedSeconds()
        // continuous across the pause.
        elapsedBase = elapsedSeconds();
        playing = false;
        cancel(endTimer);
        view.playButtonText = std::string(PLAY_TEXT);
        view.clockText = clockWithDuration(elapsedBase, duration());
        try {
            if (audio.engaged()) audio.standby();
        } catch (const std::exception&) {
            // The fade is the engine's business; the transport has stopped either way.
        }
        view.veilLifted = false;
        setFieldWord(FIELD_DISSOLVING);
        armSettle(SETTLE_MS, FIELD_STANDBY);
        if (ended) {
            // An ended play zeroes the clock, so the next play starts from the beginning.
            elapsedBase = 0;
            setStatus(STATUS_COMPLETED, StatusTone::None);
        }
        touch();
    }

    void restart() {
        if (!current) return;
        try {
            // openEdition runs again on the held Edition and its recipe is applied from scratch.
            // On failure the title is copied before showFailure resets current.
            OpenedEdition opened = openEdition(*current);
            applyRecipe(opened.recipe);
            showSealedLens(opened.recipe);
        } catch (const std::exception& error) {
            const auto* edition = dynamic_cast<const EditionError*>(&error);
            const std::string title = current->presentation.title;
            pause(false);
            showFailure(edition != nullptr ? edition->code() : "corrupt", title);
            return;
        }
        elapsedBase = 0;
        startedAt = platform.nowMs();
        view.clockText = clockWithDuration(0, duration());
        // The end timer is rearmed for the full duration only while playing; when paused, the next
        // play arms it.
        if (playing && duration() > 0) armEnd(duration());
        touch();
    }

    // -- sleep timer and headphone check ---------------------------------------------------------

    void followSleepFade(double gain) {
        // An equal gain skips the engine call. Before any level was sent, only sleepGain is
        // recorded.
        if (gain == sleepGain) return;
        sleepGain = gain;
        if (sentLevel) audio.setMasterLevel(*sentLevel * sleepGain);
    }

    void renderSleep(double now) {
        std::string button = sleep.buttonText();
        std::string remaining = sleep.remainingText(now);
        // Touches only when one of the three sleep fields changed, since this runs every frame
        // while the timer runs.
        if (view.sleepMinutes == sleep.minutes() && view.sleepButtonText == button &&
            view.sleepRemaining == remaining)
            return;
        view.sleepMinutes = sleep.minutes();
        view.sleepButtonText = std::move(button);
        view.sleepRemaining = std::move(remaining);
        touch();
    }

    void setSleepTimer(int minutes) {
        const double now = platform.nowMs();
        sleep.set(minutes, now);
        // Turned off or started afresh during a fade: the listener asked for the field back.
        followSleepFade(sleep.gain(now));
        renderSleep(now);
    }

    void sleepFrame() {
        if (!sleep.running()) return;
        const double now = platform.nowMs();
        // On expiry the timer is cleared first; a playing field then pauses with the sleep-ended
        // status. A paused one only updates the display.
        if (sleep.expired(now)) {
            sleep.set(0, now);
            if (playing) {
                pause(false);
                setStatus(STATUS_SLEEP_ENDED, StatusTone::None);
            }
        } else if (playing) {
            followSleepFade(sleep.gain(now));
        }
        renderSleep(now);
    }

    void setCheckStatus(std::string_view ear, std::string_view text) {
        view.headphoneCheck = std::string(ear);
        setStatus(text, StatusTone::None);
    }

    void pressHeadphoneCheck() {
        // A press while a check is under way is ignored.
        if (headphoneTimer != 0) return;
        bool sounded = false;
        try {
            sounded = audio.resume() && audio.headphoneCheck();
        } catch (const std::exception&) {
            sounded = false;
        }
        if (!sounded) {
            setStatus(STATUS_AUDIO_DEVICE, StatusTone::Warn);
            return;
        }
        // The status before the check is saved so the check can give it back afterwards.
        statusBeforeCheck = view.status;
        toneBeforeCheck = view.statusTone;
        setCheckStatus("left", STATUS_LEFT_EAR);
        // Left ear now, right ear after HEADPHONE_TONE_SPACING_SECONDS, and the check ends
        // HEADPHONE_TONE_SECONDS after that.
        headphoneTimer = platform.startTimer(engine::HEADPHONE_TONE_SPACING_SECONDS * 1000, [this] {
            Batch batch{*this};
            setCheckStatus("right", STATUS_RIGHT_EAR);
            headphoneTimer = platform.startTimer(engine::HEADPHONE_TONE_SECONDS * 1000, [this] {
                Batch inner{*this};
                headphoneTimer = 0;
                view.headphoneCheck.clear();
                // Only a status the check itself wrote is given back.
                if (view.status == STATUS_RIGHT_EAR) setStatus(statusBeforeCheck, toneBeforeCheck);
                touch();
            });
        });
    }

    // -- output device ------------------------------------------------------------------------

    void renderOutput() {
        std::string button = std::string(OUTPUT_LABEL) + " · ";
        if (outputChoice.empty()) {
            button += OUTPUT_DEFAULT_TEXT;
        } else {
            const std::string shown = firstCodePoints(outputChoice, OUTPUT_BUTTON_NAME_CHARS);
            // Names are cut to OUTPUT_BUTTON_NAME_CHARS code points and upper-cased in ASCII. The
            // ellipsis marks a cut, found by comparing byte lengths.
            button += core::toUpperAscii(shown) + (shown.size() < outputChoice.size() ? "…" : "");
        }
        if (view.outputButtonText == button && view.outputDevice == outputChoice) return;
        view.outputButtonText = std::move(button);
        view.outputDevice = outputChoice;
        touch();
    }

    // The remembered device (or the one named at start) is asked for before the audio opens; a
    // refusal leaves the default.
    void readOutputChoice() {
        try {
            // A device named at start takes precedence over the remembered one. A refused or
            // throwing device leaves the system default.
            outputChoice = !options.outputDevice.empty()
                               ? options.outputDevice
                               : localStore.getItem(OUTPUT_DEVICE_KEY).value_or("");
            if (!outputChoice.empty() && !audio.useOutputDevice(outputChoice)) outputChoice.clear();
        } catch (const std::exception&) {
            outputChoice.clear();
        }
        renderOutput();
    }

    void refreshOutputDevices() {
        try {
            // A throwing query shows an empty list.
            view.outputDevices = audio.outputDevices();
        } catch (const std::exception&) {
            view.outputDevices.clear();
        }
        touch();
    }

    void chooseOutputDevice(const std::string& name) {
        bool opened = false;
        try {
            opened = audio.useOutputDevice(name);
        } catch (const std::exception&) {
            opened = false;
        }
        // The choice and its stored name change only when the device actually opened.
        if (!opened) {
            setStatus(STATUS_AUDIO_DEVICE, StatusTone::Warn);
            return;
        }
        outputChoice = name;
        try {
            // A refused write leaves the choice in force for this run only.
            localStore.setItem(OUTPUT_DEVICE_KEY, name);
        } catch (const std::exception&) {
        }
        renderOutput();
        // A device that answers while the old one is gone resumes play now, not a frame later.
        outputFrame();
    }

    // Runs every frame but acts only when fellBack or lost changes, so a steady state costs
    // nothing.
    void outputFrame() {
        OutputState state;
        try {
            state = audio.followOutput();
        } catch (const std::exception&) {
            return;
        }
        if (state.fellBack != outputFellBack) {
            outputFellBack = state.fellBack;
            if (state.fellBack) setStatus(outputFallbackStatus(outputChoice), StatusTone::None);
        }
        if (state.lost == outputLost) return;
        outputLost = state.lost;
        view.outputLost = state.lost;
        touch();
        if (state.lost) {
            // resumeOnReturn is set after pause(), so only a pause the loss itself made resumes on
            // return.
            const bool wasPlaying = playing;
            pause(false);
            resumeOnReturn = wasPlaying;
            setStatus(STATUS_AUDIO_DEVICE, StatusTone::Warn);
            return;
        }
        // Only the device warning is cleared on return; any other status stays.
        if (view.status == STATUS_AUDIO_DEVICE) setStatus("", StatusTone::None);
        if (resumeOnReturn) play();
    }

    // -- frames -------------------------------------------------------------------------------

    void frame() {
        // The first frame applies INITIAL_LENS unless an Edition's own lens or the listener's
        // press has cleared lensPending.
        if (lensPending) {
            lensPending = false;
            selectLens(INITIAL_LENS);
        }
        remeasureFrame();
        outputFrame();
        sleepFrame();
        if (playing) setClock(clockWithDuration(elapsedSeconds(), duration()));
        if (!options.reduceMotion) breathe();
        easeFrame();
    }

    void breathe() {
        view.amp = audio.amp();
        if (!playing) return;
        // For the first ARRIVAL_MS the word is arriving. After that, amplitude above HELD_AMP
        // means held and below SETTLING_AMP means settling; in between the word is kept.
        if (platform.nowMs() - startedAt < ARRIVAL_MS) {
            setFieldWord(FIELD_ARRIVING);
        } else if (view.amp > HELD_AMP) {
            setFieldWord(FIELD_HELD);
        } else if (view.amp < SETTLING_AMP) {
            setFieldWord(FIELD_SETTLING);
        }
    }

    void remeasureFrame() {
        if (remeasureIn < 0) return;
        // Set to 2, the first frame counts down to 1 and the second frame remeasures and resets to
        // -1.
        if (--remeasureIn > 0) return;
        remeasureIn = -1;
        platform.remeasureVisual();
    }

    void requestRemeasure() {
        // A request while one is pending keeps the earlier countdown rather than restarting it.
        if (remeasureIn < 0) remeasureIn = REMEASURE_DELAY_FRAMES;
    }

    // -- lenses -------------------------------------------------------------------------------

    std::string lensLabel(const WatchableLens& lens) const {
        const auto index = static_cast<std::size_t>(lens.index);
        // The hook's name for this lens index when non-empty, else the built-in fallback label.
        if (index < hooks.lensNames.size() && !hooks.lensNames[index].empty()) {
            return hooks.lensNames[index];
        }
        return std::string(lens.fallbackLabel);
    }

    void lightLens(int index) {
        // Lights only buttons of this index and names the lit one in the portal. An index with no
        // button lights none and leaves the portal label.
        for (LensButtonView& button : view.lenses) {
            button.lit = button.index == index;
            if (button.lit) view.portalLabel = std::string(PORTAL_PREFIX) + button.label;
        }
        touch();
    }

    // The lens the applied recipe selected: the author's choice stands over the Player's own
    // first-frame choice, and the portal names it even when the lens row does not offer it.
    void showSealedLens(const Json& recipe) {
        const auto it = recipe.find("lens");
        if (it == recipe.end() || !it->is_number()) return;
        const double value = it->get<double>();
        // Only a whole number from 0 to lensNames.size() − 1 counts: 2.0 passes, 2.5 or −1 is
        // ignored. No setLens hook is called; only the view follows the recipe's lens.
        if (value != std::floor(value) || value < 0 ||
            value >= static_cast<double>(hooks.lensNames.size()))
            return;
        const int index = static_cast<int>(value);
        // Clearing lensPending keeps the first frame from replacing the author's lens with
        // INITIAL_LENS.
        lensPending = false;
        lightLens(index);
        const std::string& name = hooks.lensNames[static_cast<std::size_t>(index)];
        if (!name.empty()) view.portalLabel = std::string(PORTAL_PREFIX) + name;
    }

    bool selectLens(int index) {
        // Only indices listed in WATCHABLE_LENSES are accepted; others return false without
        // touching the hook or the view.
        const bool watchable =
            std::any_of(WATCHABLE_LENSES.begin(), WATCHABLE_LENSES.end(),
                        [index](const WatchableLens& l) { return l.index == index; });
        if (!watchable) return false;
        if (hooks.setLens) hooks.setLens(index);
        lightLens(index);
        return true;
    }

    // -- mount --------------------------------------------------------------------------------

    void buildFixedRows() {
        for (const WatchableLens& lens : WATCHABLE_LENSES) {
            view.lenses.push_back({lensLabel(lens), lens.index, false});
        }
        for (const BeatBand& band : BEAT_BANDS) {
            view.bands.push_back({std::string(band.label), band.beat, false});
        }
        for (const BeatDelivery& delivery : BEAT_DELIVERIES) {
            view.modes.push_back({std::string(delivery.mode), std::string(delivery.label),
                                  std::string(delivery.tooltip), false});
        }
    }

    void readDaylight() {
        std::optional<std::string> stored;
        try {
            stored = localStore.getItem(DAYLIGHT_KEY);
        } catch (const std::exception&) {
            stored.reset();
        }
        // Daylight is on only for the exact stored text "1"; absent, unreadable or any other value
        // means off.
        showDaylight(stored && *stored == "1");
    }

    void showDaylight(bool on) {
        view.daylight = on;
        view.daylightButtonText = std::string(on ? DAYLIGHT_ON_TEXT : DAYLIGHT_OFF_TEXT);
        touch();
    }

    void toggleDaylight() {
        // The view changes before the write, so a refused write still shows the choice.
        const bool on = !view.daylight;
        showDaylight(on);
        try {
            // A refused write leaves the choice in force for this run only.
            localStore.setItem(DAYLIGHT_KEY, on ? "1" : "0");
        } catch (const std::exception&) {
        }
    }

    void mount() {
        // Settings and the fixed rows are in place before applySnapped renders into them.
        // Documents arrive last, so an opened Edition's lens and status replace the mount
        // defaults.
        view.reduceMotion = options.reduceMotion;
        view.climate = createClimateVisualContext();
        readDaylight();
        readOutputChoice();
        renderSleep(platform.nowMs());
        buildFixedRows();
        lightLens(INITIAL_LENS);
        lensPending = true;
        requestRemeasure();
        renderReceived();
        applySnapped();
        arriveDocuments();
    }
};

// ---------------------------------------------------------------------------------------------

PlayerShell::PlayerShell(PlayerAudio& audio, PlayerPlatform& platform, core::KeyValueStore& store,
                         PlayerShellHooks hooks, PlayerShellOptions options)
    : state_(std::make_unique<State>(audio, platform, store, std::move(hooks), options)) {
    // notify points at the member itself, so a handler assigned after construction is still
    // called.
    state_->notify = &onViewChanged;
}

PlayerShell::~PlayerShell() {
    // Pending timers are cancelled, and the lifetime released so background completions find it
    // expired and never reach the freed State.
    state_->notify = nullptr;
    state_->cancel(state_->endTimer);
    state_->cancel(state_->settleTimer);
    state_->cancel(state_->readingTimer);
    state_->cancel(state_->headphoneTimer);
    state_->lifetime.reset();
}

void PlayerShell::mount() {
    State::Batch batch{*state_};
    state_->mount();
}

bool PlayerShell::openText(std::string_view text, std::string_view filename,
                           std::optional<std::string> path) {
    State::Batch batch{*state_};
    return state_->openText(text, filename, std::move(path));
}

bool PlayerShell::openPath(const std::string& path) {
    State::Batch batch{*state_};
    return state_->openPath(path);
}

bool PlayerShell::openDialog() {
    State::Batch batch{*state_};
    std::optional<std::string> chosen;
    try {
        chosen = state_->platform.openFileDialog();
    } catch (const std::exception&) {
        chosen.reset();
    }
    // A cancelled or throwing dialog returns false; otherwise openPath returns true and the result
    // lands later.
    return chosen && state_->openPath(*chosen);
}

bool PlayerShell::dropFiles(const std::vector<DroppedFile>& files) {
    // Only the first dropped file counts, and only with a .tovu extension; anything else returns
    // false and the view is not announced.
    if (files.empty() || !hasEditionExtension(files.front().name)) return false;
    State::Batch batch{*state_};
    const DroppedFile& file = files.front();
    // Text carried by the drop opens at once, a path alone is read in the background, and a file
    // with neither lands as a corrupt failure.
    if (file.text) {
        state_->openText(*file.text, file.name, file.path);
    } else if (file.path) {
        state_->openInBackground(file.name, file.path,
                                 [&platform = state_->platform, path = *file.path] {
                                     return platform.readDroppedDocument(path);
                                 });
    } else {
        State::PreparedOpen unreadable;
        unreadable.failure = "corrupt";
        state_->land(std::move(unreadable), file.name, std::nullopt);
    }
    return true;
}

bool PlayerShell::openDocumentEvent(const std::string& path) {
    return openPath(path);
}

bool PlayerShell::reading() const {
    return state_->reading;
}

bool PlayerShell::lastOpenSucceeded() const {
    return state_->lastOpenOk;
}

bool PlayerShell::openRow(std::string_view id) {
    const std::optional<core::Json> entry = state_->library.find(id);
    // An unknown id returns false without announcing.
    if (!entry) return false;
    State::Batch batch{*state_};
    const core::Json document = editionDocumentFromEntry(*entry);
    // The row replays from its stored token with no path, so rememberEntry keeps the old path and
    // addedAt and renews lastOpened.
    return state_->openText(core::toJsonText(document), jsonString(*entry, "title"), std::nullopt);
}

void PlayerShell::removeRow(std::string_view id) {
    State::Batch batch{*state_};
    state_->library.forget(id);
    state_->renderReceived();
}

void PlayerShell::play() {
    State::Batch batch{*state_};
    state_->play();
}

void PlayerShell::pause() {
    State::Batch batch{*state_};
    // A direct pause or toggle cancels any resume the return of a lost device would make.
    state_->resumeOnReturn = false;
    state_->pause(false);
}

void PlayerShell::togglePlay() {
    State::Batch batch{*state_};
    state_->resumeOnReturn = false;
    if (state_->playing) {
        state_->pause(false);
    } else {
        state_->play();
    }
}

void PlayerShell::restart() {
    State::Batch batch{*state_};
    state_->restart();
}

void PlayerShell::pressRestart() {
    State::Batch batch{*state_};
    state_->resumeOnReturn = false;
    // Restart, then play if paused: a paused Edition begins from zero, and play arms the end timer
    // for the full duration.
    state_->restart();
    if (!state_->playing) state_->play();
}

void PlayerShell::frame() {
    State::Batch batch{*state_};
    state_->frame();
}

void PlayerShell::pressLens(int lensIndex) {
    State::Batch batch{*state_};
    // The listener's choice outranks the lens selected at mount.
    if (state_->selectLens(lensIndex)) state_->lensPending = false;
}

void PlayerShell::pressBand(std::size_t band) {
    // An out-of-range band is ignored; otherwise the beat target is set and the values are resent
    // at once.
    if (band >= BEAT_BANDS.size()) return;
    State::Batch batch{*state_};
    state_->runtime.setTarget("beat", BEAT_BANDS[band].beat);
    state_->applyValues(state_->runtime.values());
}

void PlayerShell::pressMode(std::string_view mode) {
    State::Batch batch{*state_};
    // A mode the runtime refuses changes nothing.
    if (!state_->runtime.setTarget("beatMode", std::string(mode))) return;
    state_->applyValues(state_->runtime.values());
}

void PlayerShell::setFader(std::string_view key, double value) {
    // Only the three fader keys are accepted.
    if (key != "level" && key != "veil" && key != "room") return;
    State::Batch batch{*state_};
    if (!state_->runtime.setTarget(key, value)) return;
    // The listener's own level outranks a rise still under way.
    if (key == "level") state_->rising = false;
    state_->targetChanged();
}

bool PlayerShell::faderKey(std::string_view key, std::string_view keyName, bool shift) {
    if (key != "level" && key != "veil" && key != "room") return false;
    // Keyboard steps start from the fader's target, not its eased value, so repeated presses add
    // up while easing is still under way.
    const double target = State::settingOf(state_->runtime.snapshot().target, key);
    const FaderKeyResult result = model::faderKey(key, target, keyName, shift);
    if (result.consumed) setFader(key, result.target);
    return result.consumed;
}

void PlayerShell::toggleDaylight() {
    State::Batch batch{*state_};
    state_->toggleDaylight();
}

void PlayerShell::pressSleep() {
    State::Batch batch{*state_};
    state_->setSleepTimer(state_->sleep.nextChoice());
}

void PlayerShell::setSleepTimer(int minutes) {
    State::Batch batch{*state_};
    state_->setSleepTimer(minutes);
}

void PlayerShell::pressHeadphoneCheck() {
    State::Batch batch{*state_};
    state_->pressHeadphoneCheck();
}

void PlayerShell::refreshOutputDevices() {
    State::Batch batch{*state_};
    state_->refreshOutputDevices();
}

void PlayerShell::chooseOutputDevice(const std::string& name) {
    State::Batch batch{*state_};
    state_->chooseOutputDevice(name);
}

void PlayerShell::setFullscreen(bool on) {
    State::Batch batch{*state_};
    State& s = *state_;
    // A request for the current state does nothing.
    if (on == s.view.projection) return;
    s.view.projection = on;
    s.touch();
    try {
        if (on) {
            // The projection shows even when the platform refuses fullscreen; platformFullscreen
            // records whether there is a platform state to leave.
            s.platformFullscreen = s.platform.enterFullscreen();
        } else if (s.platformFullscreen) {
            s.platformFullscreen = false;
            s.platform.leaveFullscreen();
        }
    } catch (const std::exception&) {
        // A refusal leaves the projection inside the window.
        s.platformFullscreen = false;
    }
    s.requestRemeasure();
}

void PlayerShell::platformLeftFullscreen() {
    State::Batch batch{*state_};
    State& s = *state_;
    // The platform has already left fullscreen, so nothing is asked of it; only the view follows.
    s.platformFullscreen = false;
    if (!s.view.projection) return;
    s.view.projection = false;
    s.touch();
    s.requestRemeasure();
}

void PlayerShell::visualResized() {
    // No Batch: only the countdown is set, no view field changes, and the frame does the work.
    state_->requestRemeasure();
}

const PlayerShellView& PlayerShell::view() const {
    return state_->view;
}
std::uint64_t PlayerShell::revision() const {
    return state_->revision;
}
const std::optional<ParsedEdition>& PlayerShell::current() const {
    return state_->current;
}
bool PlayerShell::playing() const {
    return state_->playing;
}
double PlayerShell::elapsedSeconds() const {
    return state_->elapsedSeconds();
}
RuntimeSnapshot PlayerShell::runtimeSnapshot() const {
    return state_->runtime.snapshot();
}
const ClimateVisualContext& PlayerShell::climateVisualContext() const {
    return state_->view.climate;
}
const PlayerLibrary& PlayerShell::library() const {
    return state_->library;
}

}  // namespace tovu::model
