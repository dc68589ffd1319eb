/*
 * Checks format_rfc3339, both for a seconds-plus-nanoseconds pair and for a clipboard::Timestamp.
 * The expected strings fix the rules. The offset is written as +00:00 in every case. A zero
 * fraction is omitted; otherwise the fraction is printed as three, six or nine digits. Years
 * outside 0000 to 9999 carry a sign. The full signed 64-bit second range must format.
 */
#include "ipc/timestamp.hpp"

#include <limits>
#include <ostream>

#include <gtest/gtest.h>

namespace stashel::ipc {
namespace {

using std::chrono::nanoseconds;
using std::chrono::sys_days;

// 2026-12-14T14:11:27 UTC
constexpr std::int64_t capture_second = 1797257487;

struct TimestampCase {
    std::string name;
    // seconds may be negative; nanoseconds is the non-negative fraction added to it, so -1 with 0
    // gives 23:59:59 on the day before the epoch.
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::string expected;
    friend void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.name; }
};

class TimestampTest : public testing::TestWithParam<TimestampCase> {};

TEST_P(TimestampTest, Formats) {
    EXPECT_EQ(format_rfc3339(GetParam().seconds, GetParam().nanoseconds), GetParam().expected);
}

// The fraction takes the shortest of three, six or nine digits that holds it exactly: 500000000
// gives .500, 123456000 gives .123456, and 1 gives .000000001. Years after 9999 gain a leading
// plus, and years before 0000 a minus with at least four digits, as -0001 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampTest,
    testing::Values(
        TimestampCase{"WholeSecond", capture_second, 0, "2026-12-14T14:11:27+00:00"},
        TimestampCase{"Milliseconds", capture_second, 500'000'000, "2026-12-14T14:11:27.500+00:00"},
        TimestampCase{"Microseconds", capture_second, 123'456'000, "2026-12-14T14:11:27.123456+00:00"},
        TimestampCase{"Nanoseconds", capture_second, 123'456'789, "2026-12-14T14:11:27.123456789+00:00"},
        TimestampCase{"OneMillisecond", capture_second, 1'000'000, "2026-12-14T14:11:27.001+00:00"},
        TimestampCase{"OneMicrosecond", capture_second, 1'000, "2026-12-14T14:11:27.000001+00:00"},
        TimestampCase{"OneNanosecond", capture_second, 1, "2026-12-14T14:11:27.000000001+00:00"},
        TimestampCase{"Epoch", 0, 0, "1970-01-01T00:00:00+00:00"},
        TimestampCase{"BeforeEpoch", -1, 0, "1969-12-31T23:59:59+00:00"},
        TimestampCase{"LeapDay", 951782400, 0, "2000-02-29T00:00:00+00:00"},
        TimestampCase{"EndOfYear9999", 253402300799, 0, "9999-12-31T23:59:59+00:00"},
        TimestampCase{"Year10000", 253402300800, 0, "+10000-01-01T00:00:00+00:00"},
        TimestampCase{"YearZero", -62167219200, 0, "0000-01-01T00:00:00+00:00"},
        TimestampCase{"YearMinusOne", -62167219201, 0, "-0001-12-31T23:59:59+00:00"},
        TimestampCase{"YearMinus10000", -377736739200, 0, "-10000-01-01T00:00:00+00:00"},
        TimestampCase{"MinimumSecond", std::numeric_limits<std::int64_t>::min(), 0,
                      "-292277022657-01-27T08:29:52+00:00"},
        TimestampCase{"LastSecondOfTheMinimumDay", std::numeric_limits<std::int64_t>::min() + 86399, 999'999'999,
                      "-292277022657-01-28T08:29:51.999999999+00:00"},
        TimestampCase{"MaximumSecond", std::numeric_limits<std::int64_t>::max(), 0,
                      "+292277026596-12-04T15:30:07+00:00"}),
    [](const auto& info) { return info.param.name; });

TEST(TimestampTest, TimePointKeepsItsNanoseconds) {
    clipboard::Timestamp at{sys_days{std::chrono::year{2026} / 12 / 14}.time_since_epoch() +
                            std::chrono::hours{14} + std::chrono::minutes{11} + std::chrono::seconds{27} +
                            nanoseconds{123'456'789}};
    // Sub-second parts of a time point reach the nanosecond field. Replacing them with 500 ms
    // brings back the three-digit form.
    EXPECT_EQ(format_rfc3339(at), "2026-12-14T14:11:27.123456789+00:00");
    EXPECT_EQ(format_rfc3339(at - nanoseconds{123'456'789} + std::chrono::milliseconds{500}),
              "2026-12-14T14:11:27.500+00:00");
}

TEST(TimestampTest, TimePointsAtTheEndsOfTheClock) {
    // The extreme values of the time point's nanosecond count format to dates in 1677 and 2262,
    // with all nine fraction digits.
    EXPECT_EQ(format_rfc3339(clipboard::Timestamp::min()), "1677-09-21T00:12:43.145224192+00:00");
    EXPECT_EQ(format_rfc3339(clipboard::Timestamp::max()), "2262-04-11T23:47:16.854775807+00:00");
}

TEST(TimestampTest, TimePointBeforeEpochBorrowsFromTheSecond) {
    // One nanosecond before the epoch must become second -1 with fraction 999999999, not second 0
    // with a negative fraction.
    clipboard::Timestamp at{-nanoseconds{1}};
    EXPECT_EQ(format_rfc3339(at), "1969-12-31T23:59:59.999999999+00:00");
}

} // namespace
} // namespace stashel::ipc
