/*
 * Converts between boost ptime values and Unix milliseconds, and between UTC and the computer's
 * local time through platform::tz. The zone is asked about whole seconds only; the sub-second part
 * of the ptime is carried over unchanged.
 */
#include "base/PtimeConversion.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "platform/TimeZone.h"

namespace utils {

namespace {

const boost::posix_time::ptime& Epoch()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

// Whole seconds since 1970 of a ptime, rounded down, so that the fraction
// left over stays non-negative before 1970 as well.
std::int64_t FloorSeconds(const boost::posix_time::ptime& p)
{
    // Floor rather than truncation: with a million ticks per second, -1.5 s gives ticks /
    // ticksPerSecond = -1 and a negative remainder, so the result is -2 and the 0.5 s left over is
    // positive.
    const std::int64_t ticksPerSecond = boost::posix_time::time_duration::ticks_per_second();
    const std::int64_t ticks = (p - Epoch()).ticks();
    std::int64_t whole = ticks / ticksPerSecond;
    if (ticks % ticksPerSecond < 0)
        --whole;
    return whole;
}

}  // namespace

boost::posix_time::ptime PtimeFromMilliseconds(std::int64_t milliseconds)
{
    return Epoch() + boost::posix_time::microseconds(milliseconds * 1000);
}

boost::posix_time::ptime ShiftPtime(const boost::posix_time::ptime& utc, int seconds)
{
    if (utc.is_special())
        return utc;
    if (seconds != 0)
        return utc + boost::posix_time::seconds(seconds);
    // Only the offset at the floor second is taken from the zone and added to the whole ptime, so
    // the fraction stays as it was.
    const std::int64_t whole = FloorSeconds(utc);
    std::int64_t local = 0;
    if (!platform::tz::UtcToLocal(whole, &local, false))
        return utc;
    return utc + boost::posix_time::seconds(static_cast<long>(local - whole));
}

boost::posix_time::ptime LocalPtimeToUtc(const boost::posix_time::ptime& local)
{
    if (local.is_special())
        return local;
    // The offset is whole - utc, and it is taken off the full local ptime, so a fraction such as
    // .250 stays on the result.
    const std::int64_t whole = FloorSeconds(local);
    std::int64_t utc = 0;
    bool skipped = false;
    if (!platform::tz::FirstUtcAtOrAfter(whole, &utc, false, &skipped))
        return local;
    // The change instant lies after every fraction of a skipped second.
    if (skipped)
        return Epoch() + boost::posix_time::seconds(static_cast<long>(utc));
    return local - boost::posix_time::seconds(static_cast<long>(whole - utc));
}

}  // namespace utils
