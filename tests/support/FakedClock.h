#pragma once
// The clock of a zone case run on a day of GAVEX_TEST_CLOCKS: libfaketime's
// `faketime -f "@<day> 12:00:00"` starts the test and hands its setting to
// the process (and the programs it starts) as FAKETIME.

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// The day ("YYYY-MM-DD") the run's clock was set to; empty when the clock
// is not faked.
inline std::string FakedDay()
{
    const char* setting = std::getenv("FAKETIME");
    if (setting == nullptr || setting[0] != '@')
        return {};
    return std::string(setting + 1).substr(0, 10);
}

// Passes when the clock is not faked, or when it really shows the faked day
// (UTC): a case whose faked clock was lost would otherwise pass on today's
// date, whichever half of the year that is.
inline ::testing::AssertionResult ClockShowsTheFakedDay()
{
    const std::string day = FakedDay();
    if (day.empty())
        return ::testing::AssertionSuccess();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char today[32];
    std::strftime(today, sizeof today, "%Y-%m-%d", &tm);
    if (day == today)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the clock shows " << today << ", not the faked " << day;
}

}  // namespace testsupport
