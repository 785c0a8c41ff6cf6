#pragma once
// Puts the process in a time zone (TZ) for one scope and restores the one it
// had. The zone database is re-read on both changes (the C library keeps the
// zone it read until tzset, and the platform layer keeps spans of it), so
// every conversion in the scope sees the zone set here.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/TimeZone.h"

namespace testsupport {

class ScopedZone {
public:
    explicit ScopedZone(const std::string& zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
        platform::tz::Reload();
    }
    ~ScopedZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        platform::tz::Reload();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    std::optional<std::string> m_old;
};

}  // namespace testsupport
