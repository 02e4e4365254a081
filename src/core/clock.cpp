#include "core/clock.h"

#include <chrono>
#include <cstdio>

namespace tovu::core {

std::int64_t nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoTimestamp(std::int64_t epochMilliseconds) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds(epochMilliseconds)};
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    const int year = static_cast<int>(date.year());
    char text[40];
    if (year >= 0 && year <= 9999) {
        std::snprintf(text, sizeof text, "%04d", year);
    } else {
        std::snprintf(text, sizeof text, "%c%06d", year < 0 ? '-' : '+', year < 0 ? -year : year);
    }
    std::string out = text;
    std::snprintf(
        text, sizeof text, "-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    return out + text;
}

std::string fileStamp(std::string_view iso) {
    std::string out(iso.substr(0, 19));
    for (char& c : out)
        if (c == ':' || c == '.') c = '-';
    return out;
}

}  // namespace tovu::core
