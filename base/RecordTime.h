// The instant a frame record's local time stamp stands for.
//
// A record keeps the local date and time it was taken at, and may keep the
// recording machine's time-zone bias beside it (the colour word's high half).
// A local time of the hour the clocks repeat when they go back names two
// instants; everywhere else a stamp names one, the one TSS::ToUtcMilliseconds
// gives.
#pragma once

#include <cstdint>
#include <utility>

#include "base/Tss.h"

// Both instants (archive milliseconds) a local time names: `first` is
// TSS::ToUtcMilliseconds; `second` is the later instant when the time falls
// in a repeated hour, else equal to `first`.
struct LocalTimeOccurrences {
    std::uint64_t first = 0, second = 0;
};
LocalTimeOccurrences UtcOccurrencesOf(const TSS& stamp);
// The same of the local time an instant (archive milliseconds) shows: one of
// the two is the instant itself.
LocalTimeOccurrences UtcOccurrencesAt(std::uint64_t archiveMs);
// Whether the local time an instant (Unix ms) shows is named twice: it lies
// in an hour the clocks repeat.
bool IsRepeatedLocalTimeAt(std::uint64_t unixMs);
// Whether a local time of an instant within `reachMs` either side of a Unix
// ms instant may be named twice (a change setting the clocks back lies near).
// Two offset look-ups; false answers for certain.
bool MayRepeatLocalTimeNear(std::uint64_t unixMs, std::uint64_t reachMs);

// The instants (Unix ms) [begin, end) whose local times are named twice, each
// local time once in [begin, change) and once in [change, end): the stretch
// around a change that sets the clocks back. Empty (begin == end) where none.
struct RepeatedStretch {
    std::uint64_t begin = 0, change = 0, end = 0;

    // Both instants (Unix ms) the local time of an instant names, as
    // UtcOccurrencesAt gives them: equal where it is named once.
    std::pair<std::uint64_t, std::uint64_t> OccurrencesAt(std::uint64_t unixMs) const
    {
        if (unixMs < begin || unixMs >= end)
            return {unixMs, unixMs};
        const std::uint64_t repeat = change - begin;
        return unixMs < change ? std::pair{unixMs, unixMs + repeat} : std::pair{unixMs - repeat, unixMs};
    }
};
// The repeated stretch for every instant within `reachMs` either side of a
// Unix ms instant, from a few offset look-ups: for each of those instants
// OccurrencesAt answers as UtcOccurrencesAt would. False when the zone does
// not tell (it cannot convert, or more than one change lies that near).
bool RepeatedStretchNear(std::uint64_t unixMs, std::uint64_t reachMs, RepeatedStretch* stretch);

// The instant (archive milliseconds) of a record's stamp. In a repeated hour
// the bias the record stored (minutes, UTC = local + bias; 10000 for 0)
// tells the occurrence; `storedBias` 0 means the record stored none (load
// the record into a frame whose m_nBias was set to 0: a record without a
// bias leaves it so). Without a stored bias, or with one of neither offset
// (recorded in another zone), the occurrence nearer `nearArchiveMs` is
// taken.
std::uint64_t RecordedArchiveMs(const TSS& stamp, std::int32_t storedBias, std::uint64_t nearArchiveMs);
