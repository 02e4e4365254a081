/*
 * Records a node's output into growing per-channel sample vectors and, on stop, packs them into
 * one buffer at the context's sample rate. start() hangs a capture node after the source and
 * routes it through a zero-gain node to the destination; the capture callback appends each
 * delivered block. stop() deactivates the capture, drains queued blocks, unhooks and drops both
 * nodes, then builds the take. source_ doubles as the recording flag, so start and stop alternate.
 */
#include "engine/render/tape_head.h"

#include "webaudio/audio_buffer.h"
#include "webaudio/base_audio_context.h"
#include "webaudio/capture_node.h"
#include "webaudio/gain_node.h"

namespace tovu::engine {

TapeHead::TapeHead(webaudio::BaseAudioContext& context) : context_(context) {}

TapeHead::~TapeHead() {
    if (recording()) stop();
}

bool TapeHead::start(webaudio::AudioNode& source) {
    if (recording()) return false;
    // Resets to two empty channels so a take never carries samples from an earlier one.
    channels_.assign(TAPE_CHANNELS, {});
    capture_ = context_.createCapture(TAPE_CHANNELS, TAPE_BLOCK_FRAMES);
    // The tap is pulled by the graph only when it leads to the destination; through a silent
    // gain it adds nothing to what is heard.
    silence_ = context_.createGain();
    silence_->gain().setValue(0);
    capture_->setOnBlock([this](const webaudio::CaptureNode::Block& block) {
        for (std::size_t c = 0; c < channels_.size() && c < block.size(); ++c)
            channels_[c].insert(channels_[c].end(), block[c].begin(), block[c].end());
    });
    source.connect(*capture_).connect(*silence_).connect(context_.destination());
    capture_->setActive(true);
    source_ = &source;
    return true;
}

void TapeHead::takeWaitingBlocks() {
    webaudio::CaptureNode::Block block;
    while (capture_->readBlock(block)) {
        for (std::size_t c = 0; c < channels_.size() && c < block.size(); ++c)
            channels_[c].insert(channels_[c].end(), block[c].begin(), block[c].end());
    }
}

std::shared_ptr<webaudio::AudioBuffer> TapeHead::stop() {
    if (!recording()) return nullptr;
    capture_->setActive(false);
    // Drains after deactivating, so blocks already queued join the take and no new ones follow.
    takeWaitingBlocks();
    source_->disconnect(*capture_);
    capture_->disconnect();
    silence_->disconnect();
    capture_.reset();
    silence_.reset();
    source_ = nullptr;
    // The frame count comes from channel 0; a stop before any block arrived gives 0 and returns
    // nullptr.
    const auto frames = static_cast<std::int64_t>(channels_.empty() ? 0 : channels_[0].size());
    if (frames == 0) return nullptr;
    auto take =
        std::make_shared<webaudio::AudioBuffer>(TAPE_CHANNELS, frames, context_.sampleRate());
    for (int c = 0; c < TAPE_CHANNELS; ++c)
        take->copyToChannel(channels_[static_cast<std::size_t>(c)].data(), frames, c);
    channels_.clear();
    return take;
}

}  // namespace tovu::engine
