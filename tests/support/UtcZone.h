#pragma once
// Puts the process in UTC for as long as the suite runs, so that a media
// file's name and the archive times read from it agree whatever the machine's
// zone. A fixture holds one as its first member.

#include <cstdlib>
#include <ctime>

#include "platform/TimeZone.h"

namespace testsupport {

class UtcZone {
public:
    UtcZone()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        platform::tz::Reload();
    }
};

}  // namespace testsupport
