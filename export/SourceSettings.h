#pragma once
// The channel records of the sources' settings files, parsed once for each
// content of a file, and the settings file an export wrote from them: every
// export of an archive reads the same file, and parsing and writing it cost
// more than the rest of an export's bookkeeping. The file is read whole at
// every export and its bytes compared with those parsed before (reading is
// cheap): a file's times and size cannot tell a change where a network
// share or FUSE serves them from an attribute cache, or FAT keeps times of
// 2 s.
//
// Shared by every export of the process; safe to use from several threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archive/files/ArchiveSettings.h"

namespace Storage {

// The bytes of the settings file at `path`. A file that cannot be read
// throws a filesystem error with the system's error; one larger than any
// settings file is refused as Settings::Load refuses it.
std::string ReadSettingsFile(const std::string& path);

class SourceSettings {
public:
    static SourceSettings& Instance();

    // Merges the records of the file at `path` into `settings`, as
    // Settings::Load does, and gives the bytes they were read from. A file
    // that cannot be read throws a filesystem error with the system's error;
    // the parse's errors reach the caller.
    std::string LoadInto(const std::string& path, Settings& settings);

    // Settings::Save of `settings` into the new file `temp`, where
    // `settings` holds the records LoadInto read from `bytes` of the file at
    // `path`, some of them removed: the bytes an earlier save of the same
    // records wrote are written again. Errors are std::system_error with the
    // system's error, as Save's.
    void Save(const std::string& path, const std::string& bytes, const Settings& settings, const std::string& temp);

private:
    static constexpr size_t kMaxEntries = 16;
    static constexpr size_t kMaxSaved = 8;

    struct Entry {
        std::string bytes;
        std::map<int32_t, ChannelInfo> channels;
        std::map<std::vector<int32_t>, std::string> saved;  // by the ids kept
    };

    // Ids already in `settings` keep their entry.
    static void Merge(const std::map<int32_t, ChannelInfo>& channels, Settings& settings);

    std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
};

}  // namespace Storage
