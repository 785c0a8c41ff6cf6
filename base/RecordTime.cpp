#include "base/RecordTime.h"

#include "base/VideoFrame.h"
#include "platform/TimeZone.h"

namespace tz = platform::tz;

LocalTimeOccurrences UtcOccurrencesOf(const TSS& stamp)
{
    const std::uint64_t first = stamp.ToUtcMilliseconds();
    if (first <= kArchiveUnixOffsetMs || stamp.IsEmpty())
        return {first, first};
    // The first occurrence lies in the stretch before a change of offset; the
    // time repeats only when that change sets the clocks back and the time,
    // read with the new offset, falls after the change.
    const std::int64_t ms = stamp.dwMilliseconds & 0xFFFF;
    const std::int64_t firstUtc = (static_cast<std::int64_t>(first - kArchiveUnixOffsetMs) - ms) / 1000;
    // Most times are far from any change: two look-ups tell, before the
    // search for the change itself. No zone repeats more than a few hours.
    constexpr std::int64_t kLongestRepeat = 3 * 3600;
    std::int32_t now = 0, later = 0;
    if (!tz::OffsetAt(firstUtc, &now) || !tz::OffsetAt(firstUtc + kLongestRepeat, &later) || later >= now)
        return {first, first};
    tz::Span span;
    std::int32_t after = 0;
    if (!tz::SpanAt(firstUtc, &span) || !tz::OffsetAt(span.end, &after) || after >= span.offset)
        return {first, first};
    const std::int64_t local = tz::DaysFromCivil(stamp.wYear, stamp.wMonth, stamp.wDay) * 86400 +
                               stamp.wHour * 3600 + stamp.wMinute * 60 + stamp.wSecond;
    const std::int64_t secondUtc = local - after;
    if (secondUtc < span.end)
        return {first, first};
    return {first, static_cast<std::uint64_t>(secondUtc * 1000 + ms) + kArchiveUnixOffsetMs};
}

LocalTimeOccurrences UtcOccurrencesAt(std::uint64_t archiveMs)
{
    if (archiveMs <= kArchiveUnixOffsetMs)
        return {archiveMs, archiveMs};
    const LocalTimeOccurrences at = UtcOccurrencesOf(TSS::FromUtc(archiveMs));
    // A local time the zone cannot name back (before its history) stands for
    // the instant alone.
    if (at.first != archiveMs && at.second != archiveMs)
        return {archiveMs, archiveMs};
    return at;
}

bool IsRepeatedLocalTimeAt(std::uint64_t unixMs)
{
    const LocalTimeOccurrences at = UtcOccurrencesAt(unixMs + kArchiveUnixOffsetMs);
    return at.first != at.second;
}

bool MayRepeatLocalTimeNear(std::uint64_t unixMs, std::uint64_t reachMs)
{
    // A repeated stretch lies just before and after a change to a smaller
    // offset; no zone repeats more than a few hours.
    constexpr std::int64_t kLongestRepeat = 3 * 3600;
    const std::int64_t seconds = static_cast<std::int64_t>(unixMs / 1000);
    const std::int64_t reach = static_cast<std::int64_t>(reachMs / 1000) + kLongestRepeat + 1;
    // Through the calling thread's kept stretch of the zone: an archive's
    // hours mostly lie in one, so the answer costs no call into the C library.
    // A changed zone is followed first, as a conversion follows it.
    TssTimeZone::UtcToLocalGeneration();
    std::int64_t before = 0, after = 0;
    if (!tz::UtcToLocal(seconds - reach, &before, true) || !tz::UtcToLocal(seconds + reach, &after, true))
        return true;
    return after - (seconds + reach) < before - (seconds - reach);
}

bool RepeatedStretchNear(std::uint64_t unixMs, std::uint64_t reachMs, RepeatedStretch* stretch)
{
    // A stretch reaching an instant of the span has its change at most the
    // longest repeat beyond it.
    constexpr std::int64_t kLongestRepeat = 3 * 3600;
    const std::int64_t seconds = static_cast<std::int64_t>(unixMs / 1000);
    const std::int64_t reach = static_cast<std::int64_t>(reachMs / 1000) + 1;
    std::int64_t low = seconds - reach - kLongestRepeat, high = seconds + reach + kLongestRepeat + 1;
    std::int32_t before = 0, after = 0;
    if (!tz::OffsetAt(low, &before) || !tz::OffsetAt(high, &after))
        return false;
    *stretch = RepeatedStretch{};
    if (after >= before)
        return true;
    // The first instant at the later offset: the change, when it is the one
    // change between.
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        std::int32_t offset = 0;
        if (!tz::OffsetAt(middle, &offset))
            return false;
        if (offset == before)
            low = middle;
        else if (offset == after)
            high = middle;
        else
            return false;
    }
    const std::int64_t change = high;
    const std::int64_t repeat = before - after;
    if (change - repeat < 0)
        return false;
    stretch->begin = static_cast<std::uint64_t>(change - repeat) * 1000;
    stretch->change = static_cast<std::uint64_t>(change) * 1000;
    stretch->end = static_cast<std::uint64_t>(change + repeat) * 1000;
    return true;
}

std::uint64_t RecordedArchiveMs(const TSS& stamp, std::int32_t storedBias, std::uint64_t nearArchiveMs)
{
    const LocalTimeOccurrences at = UtcOccurrencesOf(stamp);
    if (at.first == at.second)
        return at.first;
    if (storedBias != 0) {
        const std::int64_t bias = storedBias == VideoFrame::kZeroBias ? 0 : storedBias;
        // The stamp's fields read as UTC, moved by the bias.
        const std::int64_t byBias = stamp.ToUnixMilliseconds() + bias * 60000;
        const std::uint64_t archiveMs = static_cast<std::uint64_t>(byBias) + kArchiveUnixOffsetMs;
        if (archiveMs == at.first || archiveMs == at.second)
            return archiveMs;
    }
    const auto distance = [nearArchiveMs](std::uint64_t t) {
        return t > nearArchiveMs ? t - nearArchiveMs : nearArchiveMs - t;
    };
    return distance(at.second) < distance(at.first) ? at.second : at.first;
}
