// Unix milliseconds to ptime, the shift into a source's local time and a
// local time read back as UTC.

#include <cstdlib>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "base/PtimeConversion.h"
#include "base/Tss.h"
#include "platform/TimeZone.h"
#include "support/FakedClock.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", zone, 1);
        platform::tz::Reload();
    }
    ~ZoneGuard()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        platform::tz::Reload();
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(PtimeConversion, MillisecondsSince1970)
{
    EXPECT_EQ(utils::PtimeFromMilliseconds(0), time_from_string("1970-01-01 00:00:00"));
    EXPECT_EQ(utils::PtimeFromMilliseconds(1500000000123), time_from_string("2017-07-14 02:40:00.123"));
    EXPECT_EQ(utils::PtimeFromMilliseconds(-1), time_from_string("1969-12-31 23:59:59.999"));
}

TEST(PtimeConversion, ShiftIntoLocalOrByAnOffset)
{
    ZoneGuard zone("Europe/Berlin");
    struct Case {
        const char* utc;
        int seconds;
        const char* shown;
    };
    const Case cases[] = {
        {"2017-07-14 02:40:00.123", 0, "2017-07-14 04:40:00.123"},  // summer time
        {"2017-01-14 02:40:00", 0, "2017-01-14 03:40:00"},
        {"1969-01-01 00:00:00.250", 0, "1969-01-01 01:00:00.250"},  // before 1970: no failure
        {"1950-06-01 12:00:00", 0, "1950-06-01 13:00:00"},
        {"2017-07-14 02:40:00", -18000, "2017-07-13 21:40:00"},
        {"1960-07-14 02:40:00", 3600, "1960-07-14 03:40:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utils::ShiftPtime(time_from_string(c.utc), c.seconds), time_from_string(c.shown)) << c.utc;
    const ptime special(boost::posix_time::not_a_date_time);
    EXPECT_TRUE(utils::ShiftPtime(special, 0).is_not_a_date_time());
    EXPECT_TRUE(utils::ShiftPtime(ptime(boost::posix_time::pos_infin), 60).is_pos_infinity());
}

// A local time is read as the archive's day list reads a day's start: the
// first instant whose local time is at or after it. A time named twice as
// the clocks go back is its first occurrence; a time the clock skipped in
// spring is the change instant that ends the gap, so where summer time
// begins at midnight the day's 00:00 is its first instant, not an hour of
// the eve. Half-hour changes and changes at midnight, in zones west and
// east. The zone cases run this on a summer and on a winter day too, where a
// reading that follows today's offset gives another answer.
TEST(PtimeConversion, LocalTimesAreReadAsTheDayListReadsThem)
{
    ASSERT_TRUE(testsupport::ClockShowsTheFakedDay());
    struct Case {
        const char* zone;
        const char* local;
        const char* utc;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2024-10-27 02:10:05", "2024-10-27 00:10:05"},  // repeated hour: summer time's
        {"Europe/Berlin", "2024-10-27 02:59:59.999", "2024-10-27 00:59:59.999"},
        {"Europe/Berlin", "2024-10-27 03:00:00", "2024-10-27 02:00:00"},  // after it: winter time
        {"Europe/Berlin", "2024-03-31 01:59:59.999", "2024-03-31 00:59:59.999"},
        {"Europe/Berlin", "2024-03-31 02:00:00", "2024-03-31 01:00:00"},  // skipped: the change instant
        {"Europe/Berlin", "2024-03-31 02:30:00.250", "2024-03-31 01:00:00"},
        {"Europe/Berlin", "2024-03-31 03:00:00", "2024-03-31 01:00:00"},
        {"Europe/Berlin", "2024-07-14 12:00:00.250", "2024-07-14 10:00:00.250"},
        {"Europe/Berlin", "2024-01-14 12:00:00", "2024-01-14 11:00:00"},
        {"Europe/Berlin", "1969-12-31 23:30:00.500", "1969-12-31 22:30:00.500"},  // before 1970
        {"America/New_York", "2024-11-03 01:10:00", "2024-11-03 05:10:00"},
        {"America/New_York", "2024-03-10 02:30:00", "2024-03-10 07:00:00"},
        {"America/New_York", "2024-07-14 12:00:00", "2024-07-14 16:00:00"},
        {"America/New_York", "2024-01-14 12:00:00", "2024-01-14 17:00:00"},
        // Summer time from midnight: the day begins at 01:00.
        {"America/Santiago", "2024-09-07 23:59:59.999", "2024-09-08 03:59:59.999"},
        {"America/Santiago", "2024-09-08 00:00:00", "2024-09-08 04:00:00"},
        {"America/Santiago", "2024-09-08 00:59:59.999", "2024-09-08 04:00:00"},
        {"America/Santiago", "2024-09-08 01:00:00", "2024-09-08 04:00:00"},
        {"America/Santiago", "2024-04-06 23:30:00", "2024-04-07 02:30:00"},  // repeated: summer time's
        {"America/Havana", "2024-03-10 00:00:00", "2024-03-10 05:00:00"},
        {"America/Havana", "2024-11-03 00:30:00", "2024-11-03 04:30:00"},
        {"America/Asuncion", "2024-10-06 00:00:00", "2024-10-06 04:00:00"},
        {"Asia/Beirut", "2024-03-31 00:00:00", "2024-03-30 22:00:00"},
        {"Asia/Beirut", "2024-10-26 23:30:00", "2024-10-26 20:30:00"},
        {"Africa/Cairo", "2024-04-26 00:00:00", "2024-04-25 22:00:00"},
        {"Africa/Cairo", "2024-04-26 00:45:10", "2024-04-25 22:00:00"},
        {"Atlantic/Azores", "2024-03-31 00:00:00", "2024-03-31 01:00:00"},
        {"Atlantic/Azores", "2024-10-27 00:30:00", "2024-10-27 00:30:00"},
        // Half an hour skipped at 02:00, half an hour repeated from 01:30.
        {"Australia/Lord_Howe", "2024-10-06 01:59:59", "2024-10-05 15:29:59"},
        {"Australia/Lord_Howe", "2024-10-06 02:15:00", "2024-10-05 15:30:00"},
        {"Australia/Lord_Howe", "2024-10-06 02:30:00", "2024-10-05 15:30:00"},
        {"Australia/Lord_Howe", "2024-04-07 01:45:00", "2024-04-06 14:45:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.local);
        ZoneGuard zone(c.zone);
        const ptime local = time_from_string(c.local);
        EXPECT_EQ(utils::LocalPtimeToUtc(local), time_from_string(c.utc));
        // The start the day list gives a local time stamp names the same
        // instant.
        const auto day = local.date();
        const auto time = local.time_of_day();
        TSS stamp;
        stamp.wYear = static_cast<std::uint16_t>(day.year());
        stamp.wMonth = static_cast<std::uint16_t>(day.month());
        stamp.wDay = static_cast<std::uint16_t>(day.day());
        stamp.wHour = static_cast<std::uint16_t>(time.hours());
        stamp.wMinute = static_cast<std::uint16_t>(time.minutes());
        stamp.wSecond = static_cast<std::uint16_t>(time.seconds());
        stamp.dwMilliseconds = static_cast<std::uint32_t>(time.fractional_seconds() / 1000);
        EXPECT_EQ(utils::PtimeFromMilliseconds(
                      static_cast<std::int64_t>(stamp.ToUtcMillisecondsAtOrAfter() - kArchiveUnixOffsetMs)),
                  time_from_string(c.utc));
    }
    EXPECT_TRUE(utils::LocalPtimeToUtc(ptime(boost::posix_time::not_a_date_time)).is_not_a_date_time());
    EXPECT_TRUE(utils::LocalPtimeToUtc(ptime(boost::posix_time::neg_infin)).is_neg_infinity());
}

// Local times in order name instants in order through a spring change, so a
// typed window never comes out reversed: every 10 minutes of the change day.
TEST(PtimeConversion, LocalTimesInOrderStayInOrderThroughASpringChange)
{
    const struct {
        const char* zone;
        const char* day;
    } days[] = {
        {"Europe/Berlin", "2024-03-31"},    {"America/Santiago", "2024-09-08"},
        {"America/Santiago", "2024-09-07"}, {"Australia/Lord_Howe", "2024-10-06"},
        {"Africa/Cairo", "2024-04-26"},
    };
    for (const auto& d : days) {
        SCOPED_TRACE(std::string(d.zone) + " " + d.day);
        ZoneGuard zone(d.zone);
        const ptime midnight = time_from_string(std::string(d.day) + " 00:00:00");
        ptime previous = utils::LocalPtimeToUtc(midnight);
        for (ptime local = midnight + boost::posix_time::minutes(10);
             local <= midnight + boost::posix_time::hours(24); local += boost::posix_time::minutes(10)) {
            const ptime utc = utils::LocalPtimeToUtc(local);
            EXPECT_GE(utc, previous) << local;
            previous = utc;
        }
    }
}

}  // namespace
