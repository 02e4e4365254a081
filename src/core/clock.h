#pragma once
// Wall-clock time as the documents write it: milliseconds since the Unix epoch, and the
// ISO-8601 form JavaScript's toISOString gives (UTC, milliseconds, zone letter Z).
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu::core {

std::int64_t nowMilliseconds();

// "2026-01-31T18:05:09.042Z". Years outside 0..9999 are written with a sign and six digits,
// as toISOString does.
std::string isoTimestamp(std::int64_t epochMilliseconds);

// The stamp in file names: the ISO time with every ':' and '.' made '-' and cut to 19
// characters ("2026-01-31T18-05-09").
std::string fileStamp(std::string_view iso);

}  // namespace tovu::core
