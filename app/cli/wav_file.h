#pragma once
// A stereo WAV file written as the audio arrives, for renders whose length should cost no
// memory: under a temporary name beside the target, renamed onto it when complete. The frame
// count is known in advance, so the header is written first and never revisited. An
// interrupted render (Ctrl+C) leaves neither a partial file nor its temporary name behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/render.h"

namespace tovu::cli {

class StreamedWav {
  public:
    StreamedWav(const std::string& target, std::uint32_t frames, std::uint32_t rate,
                WavSampleFormat format);
    ~StreamedWav();
    StreamedWav(const StreamedWav&) = delete;
    StreamedWav& operator=(const StreamedWav&) = delete;

    bool opened() const { return file_.is_open() && file_.good(); }
    // Two channels of `frames` samples each.
    void write(const float* const* channels, std::size_t frames);
    // Completes the file under its own name; false (and nothing left behind) on any failure.
    bool commit();

  private:
    static constexpr std::uint32_t CHANNELS = 2;
    static constexpr std::size_t FLUSH_BYTES = 256 * 1024;

    void flush();
    void stopWatching();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    WavSampleFormat format_;
    std::ofstream file_;
    std::vector<std::uint8_t> buffer_;
    bool committed_ = false;
    bool watching_ = false;
};

}  // namespace tovu::cli
