#include "cli/wav_file.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace tovu::cli {
namespace {

// The temporary file a render is writing, for the interrupt handler: an interrupted render
// leaves neither a partial file nor its temporary name behind.
char gPartialPath[4096] = {};
struct sigaction gPreviousInterrupt {};

void removePartialAndStop(int signal) {
    if (gPartialPath[0] != '\0') ::unlink(gPartialPath);
    ::sigaction(signal, &gPreviousInterrupt, nullptr);
    ::raise(signal);
}

}  // namespace

StreamedWav::StreamedWav(const std::string& target, std::uint32_t frames, std::uint32_t rate,
                         WavSampleFormat format)
    : target_(target), temporary_(target + ".part-" + std::to_string(::getpid())), format_(format) {
    file_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!file_) return;
    // A render started with interrupts ignored (a background job) keeps ignoring them.
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler != SIG_IGN && temporary_.native().size() < sizeof gPartialPath) {
        std::strcpy(gPartialPath, temporary_.c_str());
        struct sigaction action {};
        action.sa_handler = removePartialAndStop;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &gPreviousInterrupt);
        watching_ = true;
    }
    buffer_ = engine::wavHeader(frames, CHANNELS, rate, format);
    flush();
}

StreamedWav::~StreamedWav() {
    if (!committed_ && file_.is_open()) {
        file_.close();
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
    stopWatching();
}

void StreamedWav::write(const float* const* channels, std::size_t frames) {
    engine::appendWavFrames(buffer_, channels, CHANNELS, frames, format_);
    if (buffer_.size() >= FLUSH_BYTES) flush();
}

bool StreamedWav::commit() {
    flush();
    file_.close();
    std::error_code ec;
    if (file_.fail()) {
        std::filesystem::remove(temporary_, ec);
        return false;
    }
    std::filesystem::rename(temporary_, target_, ec);
    if (ec) {
        std::filesystem::remove(temporary_, ec);
        return false;
    }
    committed_ = true;
    stopWatching();
    return true;
}

void StreamedWav::flush() {
    file_.write(reinterpret_cast<const char*>(buffer_.data()),
                static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void StreamedWav::stopWatching() {
    if (!watching_) return;
    ::sigaction(SIGINT, &gPreviousInterrupt, nullptr);
    gPartialPath[0] = '\0';
    watching_ = false;
}

}  // namespace tovu::cli
