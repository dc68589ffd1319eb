/*
 * Formats a time as RFC 3339 text in UTC. The nanosecond count since the epoch is split by floor
 * division into whole seconds and a fraction, the seconds into a day count and a second of the
 * day, and the day count is turned into a year, month and day by 400-year era arithmetic before
 * the parts are printed.
 */
#include "ipc/timestamp.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace stashel::ipc {

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, for any day count
// that a 64-bit second count can produce (eras of 400 years).
CivilDate civil_from_days(std::int64_t days) {
    days += 719468;
    // 146097 is the day count of one 400-year era; negative counts are biased so the division
    // rounds down.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

struct FloorDivision {
    std::int64_t quotient;
    std::int64_t remainder;  // 0 <= remainder < divisor
};

// Rounds toward negative infinity without forming quotient * divisor, which
// leaves the 64-bit range for values near its minimum.
FloorDivision floor_divide(std::int64_t value, std::int64_t divisor) {
    // For -1 and 86400: quotient 0 and remainder -1 become -1 and 86399, the last second of
    // 1969-12-31.
    std::int64_t quotient = value / divisor;
    std::int64_t remainder = value % divisor;
    if (remainder < 0) {
        remainder += divisor;
        quotient -= 1;
    }
    return {quotient, remainder};
}

} // namespace

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
    const auto [days, second_of_day] = floor_divide(seconds, 86400);
    const CivilDate date = civil_from_days(days);

    std::string out;
    out.reserve(40);
    // Years outside 0 to 9999 get an explicit sign and at least four digits, so year -1 prints as
    // "-0001".
    if (date.year >= 0 && date.year <= 9999)
        fmt::format_to(std::back_inserter(out), "{:04}", date.year);
    else
        fmt::format_to(std::back_inserter(out), "{}{:04}", date.year < 0 ? '-' : '+',
                       static_cast<std::uint64_t>(std::abs(date.year)));
    fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", date.month, date.day,
                   second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
    // The fraction uses the shortest of 3, 6 or 9 digits that keeps it exact: 500000000 gives
    // ".500", 1500000 gives ".001500", 1500 gives ".000001500".
    if (nanoseconds != 0) {
        if (nanoseconds % 1'000'000 == 0)
            fmt::format_to(std::back_inserter(out), ".{:03}", nanoseconds / 1'000'000);
        else if (nanoseconds % 1'000 == 0)
            fmt::format_to(std::back_inserter(out), ".{:06}", nanoseconds / 1'000);
        else
            fmt::format_to(std::back_inserter(out), ".{:09}", nanoseconds);
    }
    // The offset is always written as "+00:00", never "Z".
    out += "+00:00";
    return out;
}

std::string format_rfc3339(clipboard::Timestamp time) {
    using std::chrono::nanoseconds;
    const std::int64_t total = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
    // Floor division keeps the fraction non-negative before the epoch: -1 ns gives seconds -1 and
    // fraction 999999999.
    const auto [seconds, fraction] = floor_divide(total, 1'000'000'000);
    return format_rfc3339(seconds, static_cast<std::uint32_t>(fraction));
}

} // namespace stashel::ipc
