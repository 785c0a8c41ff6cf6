// A channel of the recorder's archive, read through the archive engine's
// command entry: each read hands the engine a new frame of the channel with
// the read's parameter text in m_sFileId and gets the frame back filled.

#include "FSImplementation/ChannelReader.h"
#include "archive/fs/FileSystem.h"
#include "archive/fs/IPlayer.h"
#include "archive/fs/Reindex.h"

namespace Storage {

namespace pt = boost::posix_time;

VindaraDrivesChannelReader::VindaraDrivesChannelReader(boost::shared_ptr<FileSystem> fileSystem, int channel)
    : ChannelReader(channel, fileSystem->GetChannelInfo(channel).name, fileSystem->GetChannelInfo(channel)),
      m_fileSystem(std::move(fileSystem))
{
}

VindaraDrivesChannelReader::~VindaraDrivesChannelReader() = default;

VideoFramePtr VindaraDrivesChannelReader::Execute(unsigned code, const std::string& parameter, int64_t instantMs,
                                                 const TSS* localTime)
{
    VideoFramePtr frame(new VideoFrame(std::string(), m_channel), false);
    frame->m_sFileId = parameter;
    frame->m_llTime = instantMs;
    if (localTime)
        frame->m_tssTime = *localTime;
    std::string error;
    if (m_fileSystem->ExecuteCommand(std::string(), frame.get(), code, {}, -1, 0, &error) == 0)
        return {};
    return frame;
}

VideoFramePtr VindaraDrivesChannelReader::FetchFrame(bool forward)
{
    if (forward) {
        if (VideoFramePtr frame = Execute(QOR_FS::ARCH_FRAME_NEXT, std::string()))
            return frame;
        return Execute(QOR_FS::ARCH_FRAME_FIRST, "next");
    }
    if (VideoFramePtr frame = Execute(QOR_FS::ARCH_FRAME_PREV, std::string()))
        return frame;
    return Execute(QOR_FS::ARCH_FRAME_LAST, "prev");
}

VideoFramePtr VindaraDrivesChannelReader::FetchFrameAt(const pt::ptime& time)
{
    // The archive is asked in its index's time, by the local time and the
    // instant beside it, which tells the two occurrences of a time of the
    // hour repeated when the clocks go back apart.
    const pt::ptime asked = time + m_shift;
    VideoFramePtr found = Execute(QOR_FS::ARCH_FRAME_TIME, "time " + InstantToTss(asked).ToString(true, true),
                                  static_cast<int64_t>(InstantToUnixMs(asked)));
    if (!found || m_shift.is_zero())
        return found;
    // A shifted index finds the file in its own time; inside the file the
    // frames keep theirs, so the frame is read there at the unshifted time.
    const TSS local = InstantToTss(time);
    return Execute(QOR_FS::ARCH_FRAME_TIME, found->m_sFileId, 0, &local);
}

VideoFramePtr VindaraDrivesChannelReader::FetchFirstFrame()
{
    return Execute(QOR_FS::ARCH_FRAME_FIRST, "first");
}

pt::ptime VindaraDrivesChannelReader::RecordingFirstFrameInstant(const pt::ptime& begin, bool channelsFirst)
{
    const std::shared_ptr<VindaraFileSystem::Dir> dir = m_fileSystem->GetCameraDir(m_channel, false);
    if (!dir)
        return pt::ptime(pt::not_a_date_time);
    const uint64_t beginMs = InstantToUnixMs(begin);
    const VindaraFileSystem::DirEntry entry = dir->FindEntry(beginMs);
    if (!entry.IsSet() || entry.begin != beginMs)
        return pt::ptime(pt::not_a_date_time);
    const std::string path = m_fileSystem->GetEntryFilePath(m_channel, entry, kVideoLetter);
    // The channel's first frame, read from this very file, is its first.
    const VideoFramePtr current = GetCurrentFrame();
    if (channelsFirst && current && !path.empty() && current->m_sFileId == path)
        return GetCurrentTime();
    // Placed as the engine's frame reads place the frame (its file's
    // index, or the occurrence its record's bias names), without moving
    // the engine's reader.
    uint64_t first = 0, last = 0;
    bool hasLast = false;
    if (path.empty() || !ReadRecordedInstants(path, first, last, hasLast))
        return pt::ptime(pt::not_a_date_time);
    return pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(static_cast<int64_t>(first));
}

void VindaraDrivesChannelReader::GetRecordDays(std::vector<boost::gregorian::date>& days)
{
    m_fileSystem->GetRecordDays(m_channel, days);
}

void VindaraDrivesChannelReader::ReadDayIntervals(const boost::gregorian::date& day, std::vector<pt::time_period>& periods)
{
    std::vector<FileSystem::DayEntry> entries;
    m_fileSystem->GetDayEntries(m_channel, day, entries);
    for (const FileSystem::DayEntry& entry : entries)
        periods.emplace_back(entry.first, entry.second + pt::microseconds(1));
}

IPlayInfo* VindaraDrivesChannelReader::GetPlayInfo()
{
    return m_fileSystem->GetPlayInfo(m_channel);
}

void VindaraDrivesChannelReader::GetExportFiles(const pt::time_period& period, std::vector<std::string>& files)
{
    // By instants: a period in the hour repeated when the clocks go back
    // lists the files of its own occurrence. The period is in the frames'
    // time, the entries in the index's: the files are those whose pictures
    // lie in the period, as a frame read at its times finds them.
    m_fileSystem->GetEntriesBetween(m_channel, InstantToUnixMs(period.begin() + m_shift),
                                    InstantToUnixMs(period.last() + pt::microseconds(1) + m_shift), files);
}

}  // namespace Storage
