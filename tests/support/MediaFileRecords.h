#pragma once
// The records of one media file as the player reads them when the file is
// opened: placed on the archive time line by the date and time in its name.
// Header-only: the suites that include it link the media library.

#include <filesystem>
#include <string>
#include <vector>

#include "media/MediaFileVideoSource.h"
#include "platform/TextCodec.h"

namespace testsupport {

inline std::vector<MediaFileRecord> RecordsOfFile(const std::string& path)
{
    MediaFileRecord file;
    file.path = path;
    file.name = platform::Utf8ToWide(std::filesystem::path(path).stem().string());
    std::vector<MediaFileRecord> records;
    filters::VideoSource().ReadMediaFile(file, records);
    return records;
}

}  // namespace testsupport
