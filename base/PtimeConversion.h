#pragma once
// boost ptime helpers of the display code: Unix milliseconds to ptime, the
// shift of a UTC ptime into a source's local time, and a local time read
// back as UTC.

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

namespace utils {

// 1970-01-01 plus the milliseconds. Never fails.
boost::posix_time::ptime PtimeFromMilliseconds(std::int64_t milliseconds);

// A UTC time shown in a source's time: with 0 seconds the computer's local
// time (from the zone database, for times before 1970 too), otherwise the
// time plus the seconds. Special values pass unchanged; a time the zone
// database cannot convert is returned as it is. Never throws: it runs on the
// source threads that write the time titles.
boost::posix_time::ptime ShiftPtime(const boost::posix_time::ptime& utc, int seconds);

// A local time of the computer's zone as UTC: the first instant whose local
// time is at or after it, as a local day and an hour folder of the archive
// begin (platform::tz::FirstUtcAtOrAfter, TSS::ToUtcMillisecondsAtOrAfter).
// A time named twice as the clocks go back is its first (summer)
// occurrence, and a time the clock skipped in spring is the change instant
// that ends the gap, so a day's 00:00 is its first instant where summer time
// begins at midnight, and typed times keep their order. The reading is the
// same whatever the date today and whichever half of the year the clock is
// in. Special values pass unchanged; a time the zone database cannot
// convert is returned as it is. Never throws.
boost::posix_time::ptime LocalPtimeToUtc(const boost::posix_time::ptime& local);

}  // namespace utils
