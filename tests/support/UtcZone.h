#pragma once
// The zone a suite runs in, so that a media file's name and the archive times
// read from it agree whatever the machine's zone.
//
// A run that gives its own zone (TZ set before the process starts, with
// GAVEX_TEST_KEEP_TZ=1, as CTest's "<folder>@<zone>:" cases do) keeps it: the
// cases it picks hold in any zone.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/TimeZone.h"

namespace testsupport {

inline bool KeepsGivenZone()
{
    const char* keep = std::getenv("GAVEX_TEST_KEEP_TZ");
    return keep != nullptr && *keep != '\0' && *keep != '0';
}

// Sets TZ to `zone` unless the run gives its own, and re-reads the zone.
inline void PinTestZone(const char* zone)
{
    if (!KeepsGivenZone())
        setenv("TZ", zone, 1);
    tzset();
    platform::tz::Reload();
}

// The zones a table of cases runs through: its own, or only the one the run
// gives.
inline std::vector<std::string> CaseZones(std::vector<std::string> own)
{
    const char* given = std::getenv("TZ");
    if (KeepsGivenZone() && given != nullptr && *given != '\0')
        return {given};
    return own;
}

// UTC for as long as the suite runs. A fixture holds one as its first member.
class UtcZone {
public:
    UtcZone() { PinTestZone("UTC"); }
};

}  // namespace testsupport
