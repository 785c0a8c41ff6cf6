#pragma once

// What the tests of windowless runs share: the built program run with a
// command line, the local time form of its time arguments, the number drawn
// into a frame it saved or a frame read, a source opened as the player opens
// it, and the archive files an export copied.

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QString>

#include "FSImplementation/ChannelReader.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "media/Decoder.h"
#include "media/MediaSample.h"
#include "support/PictureNumbers.h"

namespace windowless {

// Runs the program with these arguments, its output into `log`; its exit
// code, -1 when it did not end normally. A `runner` starts the program (a
// command that runs the one after it, as setpriv(1) runs it as another user).
inline int RunPlayer(const std::string& arguments, const std::string& log, const std::string& runner = {})
{
    const std::string command = (runner.empty() ? std::string() : runner + " ") + GAVEX_PLAYER_PROGRAM + " " +
                                arguments + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::tm LocalTm(int64_t unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

// "YYYY-MM-DD HH:MM:SS.mmm", local time: the form of --time, --from and --to.
inline std::string TimeArgument(int64_t unixMs)
{
    const std::tm tm = LocalTm(unixMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// The name of a channel's frame saved into a folder: "DD-MM-YYYY
// HH-MM-SS-mmm <channel>.jpg", local time.
inline std::string ShotName(int64_t unixMs, int channel)
{
    const std::tm tm = LocalTm(unixMs);
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d-%02d-%02d-%03d ", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text + std::to_string(channel) + ".jpg";
}

// The picture number drawn into a saved frame; -1 when the file is no
// picture.
inline int SavedPictureNumber(const std::string& path)
{
    const QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return -1;
    return testsupport::ReadPictureNumberRgb(image.constBits(), image.bytesPerLine(), image.width(), image.height(), 4);
}

// An archive or folder opened and read in full (its indexes loaded); null
// when it does not open.
inline boost::shared_ptr<Storage::IVindaraFileSystem> OpenSource(const std::string& source)
{
    auto opened = Storage::CreateVindaraFileSystem(source);
    if (opened)
        opened->Initialize(false);
    return opened && opened->IsOpened() ? opened : nullptr;
}

// The number drawn into a compressed frame; kNoNumber when it does not
// decode.
inline int FramePictureNumber(const VideoFramePtr& frame)
{
    filters::Decoder decoder;
    render::ImageMediaSample sample(true);
    try {
        if (frame && decoder.Decode(frame.get(), &sample, false, {}))
            return testsupport::ReadPictureNumber(sample.Bytes().data(), sample.Pitch(), sample.Width(),
                                                  sample.Height());
    } catch (const std::exception&) {
    }
    return testsupport::kNoNumber;
}

// Unix ms of a frame's instant; -1 for no frame.
inline int64_t FrameUnixMs(const VideoFramePtr& frame)
{
    if (!frame)
        return -1;
    return (Storage::FrameInstant(frame.get()) - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)))
        .total_milliseconds();
}

// The pictures a channel shows, read forward from its first, in the order
// read: (instant in Unix ms, number). A walk that does not end stops after
// `maxReads` pictures.
inline std::vector<std::pair<int64_t, int>> ForwardPictures(Storage::IVindaraFileSystem& source,
                                                            const std::string& channel, int maxReads = 10000)
{
    std::vector<std::pair<int64_t, int>> pictures;
    const auto reader = source.CreateChannelReader(channel);
    if (!reader)
        return pictures;
    for (VideoFramePtr frame = reader->GetCurrentFrame(); frame && static_cast<int>(pictures.size()) < maxReads;) {
        pictures.emplace_back(FrameUnixMs(frame), FramePictureNumber(frame));
        if (reader->IsAtEnd())
            break;
        frame = reader->ReadNext(false);
    }
    return pictures;
}

// The names of the archive video files below a folder ("ID._NN"), sorted.
inline std::vector<std::string> ArchiveVideoFilesBelow(const std::string& folder)
{
    std::vector<std::string> found;
    if (!std::filesystem::exists(folder))
        return found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file() && item.path().filename().string().find("._") != std::string::npos)
            found.push_back(item.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace windowless
