/*
 * Opens a capture device as a line into the input gain and a private analyser, records
 * fixed-length takes of the raw line, and plays held buffers back once as previews. LineInput
 * needs attach before open, because open and the gain glides use the stored context and gain. It
 * owns at most one BlockRecorder, which a later poll or close turns into the finished buffer and
 * hands to the waiting callback. BlockRecorder taps a node through a silent gain to the
 * destination and copies each delivered block. Preview builds a fresh source and gain per play and
 * tears them down in stop.
 */
#include "engine/live_input.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "webaudio/analyser_node.h"
#include "webaudio/audio_buffer.h"
#include "webaudio/audio_buffer_source_node.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"
#include "webaudio/line_input_node.h"

namespace tovu::engine {
namespace {

namespace wa = webaudio;

// Time constants, in seconds, of the input gain's exponential approach when opening, closing and
// re-levelling. After one τ the gain has covered about 63% of the way; after 3τ, about 95%.
constexpr double INPUT_OPEN_TAU = 0.3;
constexpr double INPUT_CLOSE_TAU = 0.2;
constexpr double INPUT_LEVEL_TAU = 0.1;

// Any automation still pending from an earlier open, close or level is cancelled from now first,
// so a slower earlier glide cannot pull the gain away from the new target.
void approach(wa::AudioParam& param, wa::BaseAudioContext& context, double target, double tau) {
    const double t = context.currentTime();
    param.cancelScheduledValues(t);
    param.setTargetAtTime(static_cast<float>(target), t, tau);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BlockRecorder

BlockRecorder::BlockRecorder(wa::BaseAudioContext& context, wa::AudioNode& from, std::int64_t limit)
    : context_(context), from_(from), limit_(limit) {
    // The tap is two channels wide and delivers 4096-frame blocks.
    tap_ = context.createCapture(2, CAPTURE_BLOCK_FRAMES);
    // A silent sink keeps the tap pulled without being heard.
    sink_ = context.createGain();
    sink_->gain().setValue(0);
    from_.connect(*tap_);
    tap_->connect(*sink_);
    sink_->connect(context.destination());
    // The callback holds a raw this; the destructor clears it before the recorder goes.
    tap_->setOnBlock([this](const wa::CaptureNode::Block& block) { take(block); });
    tap_->setActive(true);
}

// A null tap means nothing was wired, so there is nothing to undo.
BlockRecorder::~BlockRecorder() {
    if (!tap_) return;
    tap_->setActive(false);
    tap_->setOnBlock({});
    from_.disconnect(*tap_);
    tap_->disconnect();
    sink_->disconnect();
}

// A mono block is copied into both channels, and frames are counted from the left block. The total
// can pass the limit by up to one block: a 48000-frame limit with 4096-frame blocks stops at 12
// blocks, 49152 frames.
void BlockRecorder::take(const wa::CaptureNode::Block& block) {
    if (full()) return;
    left_.push_back(block[0]);
    right_.push_back(block.size() > 1 ? block[1] : block[0]);
    frames_ += static_cast<std::int64_t>(block[0].size());
    // Enough held: the tap stops copying (what it already queued is ignored).
    if (full()) tap_->setActive(false);
}

// Blocks still queued are drained through take, which ignores them once full. Zero frames gives
// null; otherwise the blocks are laid end to end at running offsets into a two-channel buffer at
// the context rate.
HeldBuffer BlockRecorder::finish() {
    wa::CaptureNode::Block block;
    while (tap_->readBlock(block)) take(block);
    tap_->setActive(false);
    if (frames_ == 0) return nullptr;
    auto buffer = context_.createBuffer(2, frames_, context_.sampleRate());
    std::int64_t at = 0;
    for (std::size_t b = 0; b < left_.size(); ++b) {
        const auto n = static_cast<std::int64_t>(left_[b].size());
        buffer->copyToChannel(left_[b].data(), n, 0, at);
        buffer->copyToChannel(right_[b].data(), n, 1, at);
        at += static_cast<std::int64_t>(left_[b].size());
    }
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// LineInput

LineInput::LineInput(std::shared_ptr<wa::MediaCapture> capture) : service_(std::move(capture)) {}

// The recorder goes first so its tap leaves the graph before the stream stops; no done callback
// runs here, unlike close.
LineInput::~LineInput() {
    recorder_.reset();
    if (stream_) stream_->stop();
}

void LineInput::attach(wa::BaseAudioContext& context, wa::GainNode& inputGain) {
    context_ = &context;
    gain_ = &inputGain;
    // One analyser serves every line this input opens; each new source is connected to it.
    analyser_ = context.createAnalyser();
    analyser_->setFftSize(INPUT_METER_SIZE);
}

void LineInput::open(std::string_view deviceId) {
    // Open already, an empty id or the same id keeps the current line; any other id closes it
    // first, which also finishes a running capture with the old line.
    if (stream_ && (deviceId.empty() || deviceId == deviceId_)) return;
    close();
    if (!service_) throw wa::InputOpenError("NotFoundError", "No audio input is available.");
    std::unique_ptr<wa::CaptureStream> stream = service_->open(deviceId, context_->sampleRate());
    // The track's reported device, else the one asked for.
    deviceId_ = stream->deviceId().empty() ? std::string(deviceId) : stream->deviceId();
    source_ = context_->createLineInput();
    source_->setFeed(stream->feed());
    source_->connect(*gain_);
    source_->connect(*analyser_);
    stream_ = std::move(stream);
    // The gain rises from wherever it is to the stored level, so a line opens without a jump.
    approach(gain_->gain(), *context_, level_, INPUT_OPEN_TAU);
}

void LineInput::close() {
    // A capture of the line ends with it: what it held so far is the capture.
    if (recorder_) finishCapture();
    // Without attach, gain_ is null and the gain is left alone.
    if (gain_ != nullptr) approach(gain_->gain(), *context_, 0, INPUT_CLOSE_TAU);
    if (source_) {
        source_->setFeed(nullptr);
        source_->disconnect();
        source_.reset();
    }
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    deviceId_.clear();
}

std::vector<wa::InputDevice> LineInput::devices() {
    // An open line stands in for granted permission; while closed, no device list is given.
    if (!stream_) throw core::TypeError(INPUT_PERMISSION_MESSAGE);
    return service_->devices();
}

// NaN or infinity leaves the stored level unchanged and returns it. The level is stored even while
// closed, and the next open glides to it.
double LineInput::setLevel(double level, bool sound) {
    if (!std::isfinite(level)) return level_;
    level_ = std::clamp(level, 0.0, MAX_INPUT_LEVEL);
    if (sound && stream_ && gain_ != nullptr)
        approach(gain_->gain(), *context_, level_, INPUT_LEVEL_TAU);
    return level_;
}

void LineInput::silence() {
    if (stream_ && gain_ != nullptr) approach(gain_->gain(), *context_, 0, INPUT_LEVEL_TAU);
}

double LineInput::meter() {
    if (!stream_) return 0;
    // The frame fills meterFrame_, sized to INPUT_METER_SIZE; the result is its RMS, so a
    // full-scale sine reads about 0.707.
    analyser_->getFloatTimeDomainData(meterFrame_);
    double sum = 0;
    for (float v : meterFrame_) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(meterFrame_.size()));
}

void LineInput::capture(double seconds, std::function<void(HeldBuffer)> done) {
    if (!stream_) open("");
    // Example: 2.5 s at 48000 Hz asks for 120000 frames. Zero or negative seconds still ask for
    // one frame, because a limit of 0 would mean no limit; the take then ends at its first block.
    const auto wanted = static_cast<std::int64_t>(
        std::ceil(std::max(seconds, 0.0) * static_cast<double>(context_->sampleRate())));
    // A capture asked for while one runs replaces it; the earlier one hears nothing.
    recorder_ =
        std::make_unique<BlockRecorder>(*context_, *source_, std::max<std::int64_t>(wanted, 1));
    done_ = std::move(done);
}

void LineInput::finishCapture() {
    lastCapture_ = recorder_->finish();
    recorder_.reset();
    // The callback is moved into a local before it runs, so a capture started from inside it keeps
    // its own callback.
    if (auto done = std::move(done_)) done(lastCapture_);
}

void LineInput::poll() {
    // A vanished device closes first, and that close finishes any capture with what it held; only
    // a capture still running afterwards is checked for fullness.
    if (stream_ && stream_->ended()) close();
    if (recorder_ && recorder_->full()) finishCapture();
}

// ---------------------------------------------------------------------------------------------
// Preview

bool Preview::play(wa::BaseAudioContext& context, wa::GainNode& master, const HeldBuffer& buffer,
                   double level) {
    // A null buffer is refused without touching the preview already playing.
    if (!buffer) return false;
    stop();
    context_ = &context;
    gain_ = context.createGain();
    // The level is limited to 0..1, and NaN or infinity plays silent.
    gain_->gain().setValue(
        static_cast<float>(std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0));
    gain_->connect(master);
    source_ = context.createBufferSource();
    source_->setBuffer(buffer);
    source_->connect(*gain_);
    const double t = context.currentTime();
    source_->start(t);
    // The source is not released when it ends, so previewing compares the time with this end
    // instead.
    endsAt_ = t + buffer->duration();
    return true;
}

void Preview::stop() {
    if (!source_) return;
    source_->stop(context_->currentTime());
    source_->disconnect();
    gain_->disconnect();
    source_.reset();
    gain_.reset();
}

// The source stays set until stop, so a finished preview is told apart by its end time.
bool Preview::previewing() const {
    return source_ != nullptr && context_->currentTime() < endsAt_;
}

}  // namespace tovu::engine
