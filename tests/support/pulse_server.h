#pragma once
// The device tests' hold on the PulseAudio server (CI: scripts/audio-device.sh): whether one
// answers, null sinks of a test's own under names no other run shares (standing for headphones
// that can be unplugged), and the streams a process has on the server, read through pactl.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tovu::testing {

// What `command` printed, without its last line break.
inline std::string shellOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline bool pulseServerAnswers() {
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

// Asks `done` until it holds or `limit` passes, each reading once (some readings, like the
// Player's peak, are taken by being read).
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(pause);
        held = done();
    }
    return held;
}

// A null sink at 48 kHz named "tovu_<tag>_<pid>", described (the name RtAudio lists it under)
// "Tovu<tag><pid>"; unloaded when the test is done.
class TestSink {
  public:
    explicit TestSink(const std::string& tag)
        : name_("tovu_" + tag + "_" + std::to_string(::getpid())),
          description_("Tovu" + tag + std::to_string(::getpid())) {
        load();
    }
    ~TestSink() { unload(); }
    TestSink(const TestSink&) = delete;
    TestSink& operator=(const TestSink&) = delete;

    // Plugged in (again).
    void load() {
        module_ = shellOutput("pactl load-module module-null-sink rate=48000 sink_name=" + name_ +
                              " sink_properties=device.description=" + description_);
    }
    // Unplugged.
    void unload() {
        if (!module_.empty()) shellOutput("pactl unload-module " + module_);
        module_.clear();
    }
    bool loaded() const { return !module_.empty(); }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    // The server's index of the sink while it is loaded.
    std::string index() const {
        return shellOutput("pactl list short sinks | awk '$2 == \"" + name_ + "\" {print $1}'");
    }

  private:
    std::string name_, description_, module_;
};

// One playback stream of a process on the server.
struct ServerStream {
    std::string index;  // the sink input's
    std::string sink;   // the index of the sink it plays on
};

// The playback streams process `pid` has on the server under the device sink's name ("TOVU").
inline std::vector<ServerStream> streamsOf(long long pid) {
    const std::string listing = shellOutput("pactl list sink-inputs");
    const std::string heading = "Sink Input #";
    const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
    std::vector<ServerStream> streams;
    for (std::size_t at = listing.find(heading); at != std::string::npos;) {
        const std::size_t next = listing.find(heading, at + 1);
        const std::string block = listing.substr(at, next - at);
        const std::size_t sink = block.find("Sink: ");
        if (block.find(owner) != std::string::npos &&
            block.find("application.name = \"TOVU\"") != std::string::npos &&
            sink != std::string::npos)
            streams.push_back(
                ServerStream{block.substr(heading.size(), block.find('\n') - heading.size()),
                             block.substr(sink + 6, block.find('\n', sink) - sink - 6)});
        at = next;
    }
    return streams;
}

}  // namespace tovu::testing
