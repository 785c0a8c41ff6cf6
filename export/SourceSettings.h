#pragma once
// The channel records of the sources' settings files, parsed once for each
// version of a file, and the settings file an export wrote from them: every
// export of an archive reads the same file, and parsing and writing it cost
// more than the rest of an export's bookkeeping. A version is the file's
// identity, size and change times, read before and after the parse; a file
// that changed while it was read is parsed again next time.
//
// Shared by every export of the process; safe to use from several threads.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/files/ArchiveSettings.h"

namespace Storage {

class SourceSettings {
public:
    static SourceSettings& Instance();

    // Merges the records of the file at `path` into `settings`, as
    // Settings::Load does; its errors reach the caller. Gives the version
    // the records are of when it is remembered.
    std::optional<struct stat> LoadInto(const std::string& path, Settings& settings);

    // Settings::Save of `settings` into the new file `temp`, where
    // `settings` holds the records of version `version` of the file at
    // `path` (those LoadInto gave, some of them removed): the bytes an
    // earlier save of the same records wrote are written again. Errors are
    // std::system_error with the system's error, as Save's.
    void Save(const std::string& path, const struct stat& version, const Settings& settings, const std::string& temp);

private:
    static constexpr size_t kMaxEntries = 16;
    static constexpr size_t kMaxSaved = 8;

    struct Entry {
        struct stat version;
        std::map<int32_t, ChannelInfo> channels;
        std::map<std::vector<int32_t>, std::string> saved;  // by the ids kept
    };

    static bool SameVersion(const struct stat& a, const struct stat& b);
    // Ids already in `settings` keep their entry.
    static void Merge(const std::map<int32_t, ChannelInfo>& channels, Settings& settings);

    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

}  // namespace Storage
