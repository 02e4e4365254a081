#include "webaudio/sinks/paced_sinks.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>

namespace tovu::webaudio {

namespace {

constexpr double DEFAULT_PACED_RATE = 48000.0;
// How often the writer thread drains the ring: well inside the ring's two seconds.
constexpr auto WRITER_INTERVAL = std::chrono::milliseconds(10);

}  // namespace

// --- PacedSink --------------------------------------------------------------------------------

PacedSink::PacedSink(const SinkOptions& options)
    : sampleRate_(options.sampleRate > 0 ? options.sampleRate : DEFAULT_PACED_RATE),
      outputChannels_(std::max(1, options.outputChannels)),
      inputChannels_(std::max(0, options.inputChannels)),
      periodFrames_(std::max(1, options.periodFrames)),
      outputs_(std::size_t(outputChannels_), std::vector<float>(std::size_t(periodFrames_))),
      inputs_(std::size_t(inputChannels_), std::vector<float>(std::size_t(periodFrames_))) {}

PacedSink::~PacedSink() {
    // Derived sinks stop in their own destructors (their deliver() must not outlive them);
    // this only catches a sink that was never given to a derived destructor.
    if (thread_.joinable()) {
        running_.store(false, std::memory_order_release);
        thread_.join();
    }
}

void PacedSink::start(RenderCallback render) {
    if (running()) throw core::TypeError("the audio sink is already running");
    render_ = std::move(render);
    beforeStart();
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
}

void PacedSink::stop() {
    if (!thread_.joinable()) return;
    running_.store(false, std::memory_order_release);
    thread_.join();
    afterStop();
}

void PacedSink::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<float*> out;
    std::vector<const float*> in;
    for (auto& c : outputs_) out.push_back(c.data());
    for (auto& c : inputs_) in.push_back(c.data());

    auto epoch = Clock::now();
    std::uint64_t framesSinceEpoch = 0;
    const auto period = std::chrono::duration<double>(periodFrames_ / sampleRate_);
    while (running_.load(std::memory_order_acquire)) {
        for (auto& c : outputs_) std::fill(c.begin(), c.end(), 0.0f);
        try {
            render_(out.data(), outputChannels_, in.empty() ? nullptr : in.data(), inputChannels_,
                    periodFrames_);
        } catch (...) {
            // The callback must not throw; if it does, this period is silence.
            for (auto& c : outputs_) std::fill(c.begin(), c.end(), 0.0f);
        }
        deliver(out.data(), outputChannels_, periodFrames_);
        framesRendered_.fetch_add(std::uint64_t(periodFrames_), std::memory_order_relaxed);
        framesSinceEpoch += std::uint64_t(periodFrames_);

        // Deadlines from one epoch and a frame count, so rounding never accumulates into drift.
        auto deadline = epoch + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(framesSinceEpoch / sampleRate_));
        const auto now = Clock::now();
        if (now > deadline + period) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            epoch = now;
            framesSinceEpoch = 0;
            deadline = now;
        }
        std::this_thread::sleep_until(deadline);
    }
}

// --- NullSink ---------------------------------------------------------------------------------

NullSink::NullSink(const SinkOptions& options) : PacedSink(options) {}

NullSink::~NullSink() {
    stop();
}

// --- WavFileSink ------------------------------------------------------------------------------

struct WavFileSink::File {
    SNDFILE* handle = nullptr;
    ~File() {
        if (handle) sf_close(handle);
    }
};

WavFileSink::WavFileSink(const std::string& path, Encoding encoding, const SinkOptions& options)
    : PacedSink(options), file_(std::make_unique<File>()), channels_(outputChannels()) {
    SF_INFO info{};
    info.samplerate = int(sampleRate());
    info.channels = channels_;
    info.format =
        SF_FORMAT_WAV | (encoding == Encoding::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    file_->handle = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_->handle) {
        throw AudioDeviceError("Cannot create the WAV file \"" + path +
                               "\": " + sf_strerror(nullptr));
    }
    // Samples beyond ±1 are clipped in 16-bit files rather than wrapped around.
    sf_command(file_->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    ringFrames_ = std::size_t(sampleRate() * 2.0);
    ring_.assign(ringFrames_ * std::size_t(channels_), 0.0f);
    chunk_.resize(ring_.size());
}

WavFileSink::~WavFileSink() {
    stop();
}

void WavFileSink::beforeStart() {
    writing_.store(true, std::memory_order_release);
    writer_ = std::thread([this] { writeLoop(); });
}

void WavFileSink::afterStop() {
    writing_.store(false, std::memory_order_release);
    if (writer_.joinable()) writer_.join();
    drain();
    sf_write_sync(file_->handle);
}

void WavFileSink::deliver(const float* const* out, int channels, int frames) {
    const std::uint64_t write = writePosition_.load(std::memory_order_relaxed);
    const std::uint64_t read = readPosition_.load(std::memory_order_acquire);
    const std::uint64_t room = ringFrames_ - (write - read);
    const auto accepted = std::uint64_t(std::min<std::uint64_t>(room, std::uint64_t(frames)));
    for (std::uint64_t i = 0; i < accepted; ++i) {
        float* frame = ring_.data() + ((write + i) % ringFrames_) * std::size_t(channels);
        for (int c = 0; c < channels; ++c) frame[c] = out[c][i];
    }
    writePosition_.store(write + accepted, std::memory_order_release);
    if (accepted < std::uint64_t(frames)) {
        droppedFrames_.fetch_add(std::uint64_t(frames) - accepted, std::memory_order_relaxed);
    }
}

void WavFileSink::drain() {
    const std::uint64_t read = readPosition_.load(std::memory_order_relaxed);
    const std::uint64_t write = writePosition_.load(std::memory_order_acquire);
    const std::uint64_t count = write - read;
    for (std::uint64_t i = 0; i < count; ++i) {
        const float* frame = ring_.data() + ((read + i) % ringFrames_) * std::size_t(channels_);
        std::copy_n(frame, channels_, chunk_.data() + i * std::size_t(channels_));
    }
    readPosition_.store(write, std::memory_order_release);
    if (count == 0) return;
    const sf_count_t written = sf_writef_float(file_->handle, chunk_.data(), sf_count_t(count));
    framesWritten_.fetch_add(std::uint64_t(std::max<sf_count_t>(written, 0)),
                             std::memory_order_relaxed);
}

void WavFileSink::writeLoop() {
    while (writing_.load(std::memory_order_acquire)) {
        drain();
        std::this_thread::sleep_for(WRITER_INTERVAL);
    }
}

}  // namespace tovu::webaudio
