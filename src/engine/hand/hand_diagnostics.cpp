/*
 * Records activation stages as diagnostic events. Each event is echoed as a prefixed line to the
 * console callback or, without one, to standard error, and only the most recent MAX_EVENTS are
 * kept. report builds a text summary from the context and the kept events. Every field of the
 * report, each event line included, goes through sanitizeDiagnostic, which replaces user-folder
 * paths with [path] and cuts the text to at most 300 bytes on a UTF-8 character boundary.
 */
#include "engine/hand/hand_diagnostics.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <utility>

namespace tovu::engine::hand {
namespace {

constexpr std::size_t MAX_TEXT = 300;
constexpr std::array<std::string_view, 4> USER_FOLDERS{"/home/", "/Users/", "/root/",
                                                       "C:\\Users\\"};

// These characters end a path being blanked; everything else, including '/' and '.', counts as
// part of it.
bool pathEnds(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == ')' || c == ',' ||
           c == ':';
}

// The next user folder path at or after `from`: its position (npos when none) and the length
// of the folder prefix that matched.
std::pair<std::size_t, std::size_t> nextUserPath(std::string_view text, std::size_t from) {
    // The earliest match among the prefixes wins. npos is larger than any position, so any match
    // replaces the initial npos.
    std::pair<std::size_t, std::size_t> best{std::string_view::npos, 0};
    for (const auto folder : USER_FOLDERS) {
        const std::size_t at = text.find(folder, from);
        if (at < best.first) best = {at, folder.size()};
    }
    return best;
}

// Backs up from the limit while the byte there is a UTF-8 continuation byte (10xxxxxx), so the cut
// falls before a character's first byte. A two-byte character at bytes 299–300 with limit 300 cuts
// at 299.
std::string utf8Cut(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

}  // namespace

std::string sanitizeDiagnostic(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    // Each hit copies the text before it, writes [path], then skips the prefix and everything up
    // to a path-ending character: "open /home/u/x.bin: no" becomes "open [path]: no".
    for (auto hit = nextUserPath(text, 0); hit.first != std::string_view::npos;
         hit = nextUserPath(text, at)) {
        out.append(text.substr(at, hit.first - at));
        out += "[path]";
        at = hit.first + hit.second;
        while (at < text.size() && !pathEnds(text[at])) ++at;
    }
    out.append(text.substr(at));
    // The cut comes after replacement, so the 300-byte limit applies to the text with paths
    // already replaced.
    return utf8Cut(std::move(out), MAX_TEXT);
}

void HandDiagnostics::begin(double nowMs) {
    events_.clear();
    // Each activation starts a fresh event log and increments the activation count.
    ++activations_;
    ok(nowMs, "ACTIVATION REQUESTED");
}

void HandDiagnostics::ok(double nowMs, std::string_view stage,
                         std::vector<std::pair<std::string, std::string>> details) {
    DiagnosticEvent event;
    event.timeMs = nowMs;
    event.stage = std::string(stage);
    event.details = std::move(details);
    add(std::move(event));
}

void HandDiagnostics::fail(double nowMs, std::string_view stage, const SensorError& error) {
    DiagnosticEvent event;
    event.timeMs = nowMs;
    event.stage = std::string(stage);
    event.ok = false;
    event.error = error;
    add(std::move(event));
}

void HandDiagnostics::add(DiagnosticEvent event) {
    const std::string full = "[HANDMADE] " + line(event);
    if (console) {
        console(full);
    } else {
        std::cerr << full << '\n';
    }
    // Once more than MAX_EVENTS are held, the oldest are dropped.
    events_.push_back(std::move(event));
    while (events_.size() > MAX_EVENTS) events_.pop_front();
}

std::string HandDiagnostics::line(const DiagnosticEvent& event) {
    char time[32];
    // %7.0f prints whole milliseconds right-aligned in 7 columns: 1234.6 prints as "   1235".
    std::snprintf(time, sizeof time, "%7.0f", event.timeMs);
    std::string text = std::string(time) + "ms " + (event.ok ? "ok " : "FAIL") + " " + event.stage;
    // Details are printed only for successes; a failure prints its error name and message instead.
    if (event.ok && !event.details.empty()) {
        text += " ·";
        for (const auto& [key, value] : event.details) text += " " + key + "=" + value;
    } else if (!event.ok) {
        text += " · " + event.error.name + ": " + event.error.message;
    }
    return text;
}

std::string HandDiagnostics::report(const ReportContext& context) const {
    std::string text = std::string(DIAGNOSTIC_LABEL) + " · HANDMADE DIAGNOSTIC\n";
    text += "engine: " + sanitizeDiagnostic(context.engine) + "\n";
    // An empty platform is reported as "unknown".
    text +=
        "platform: " + sanitizeDiagnostic(context.platform.empty() ? "unknown" : context.platform) +
        "\n";
    text += "taken: " + sanitizeDiagnostic(context.takenIso) + "\n";
    text += "status: " + sanitizeDiagnostic(context.status) + "\n";
    text += "stages:\n";
    for (const auto& event : events_) text += sanitizeDiagnostic(line(event)) + "\n";
    return text;
}

}  // namespace tovu::engine::hand
