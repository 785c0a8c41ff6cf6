#pragma once
// Removable-media folders of a test's own for the life of the object (tests
// cannot plug or unplug a stick under /media), then the earlier ones again.

#include <string>
#include <utility>
#include <vector>

#include "platform/Drives.h"

namespace testsupport {

class ScopedRemovableMedia {
public:
    explicit ScopedRemovableMedia(std::vector<std::string> folders) : m_saved(platform::RemovableMediaFolders())
    {
        platform::SetRemovableMediaFolders(std::move(folders));
    }
    ~ScopedRemovableMedia() { platform::SetRemovableMediaFolders(m_saved); }
    ScopedRemovableMedia(const ScopedRemovableMedia&) = delete;
    ScopedRemovableMedia& operator=(const ScopedRemovableMedia&) = delete;

private:
    std::vector<std::string> m_saved;
};

}  // namespace testsupport
