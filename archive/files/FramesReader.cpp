/*
 * Opens a recorded video file and reads frame records from it. Open takes the frame count and flag
 * from the file's last bytes and an optional id header from its first bytes, then asks ReadIndex,
 * supplied by derived readers, for the index. The file's titles are loaded alongside it and
 * attached as subtitle text to frames. ReadFrameRecord reads at the current file position, so
 * callers position the file with SeekTo first. Reopening the same path keeps the open handle and
 * the loaded titles.
 */
#include "archive/files/FramesReader.h"

#include "archive/files/FileProcessor.h"
#include "archive/files/FramesIndex.h"
#include "archive/files/Titles.h"
#include "archive/files/VideoFileFormat.h"
#include "base/Log.h"
#include "base/VideoFrame.h"

#include <cstring>

namespace {

// Assembles four little-endian bytes, e.g. 01 02 00 00 gives 513.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

FramesReader::FramesReader(std::size_t blockSize)
    : m_file(blockSize)
    , m_titles(std::make_shared<VindaraFileSystem::ChannelTitles>())
{
}

FramesReader::~FramesReader()
{
    m_file.Abort();
}

bool FramesReader::Open(const std::string& path, int32_t wantedId)
{
    return OpenWith(path, wantedId, nullptr);
}

bool FramesReader::Open(const std::string& path, int32_t wantedId, FramesReaderFile& opened)
{
    return OpenWith(path, wantedId, &opened);
}

bool FramesReader::OpenWith(const std::string& path, int32_t wantedId, FramesReaderFile* opened)
{
    // An open handle on the same path is kept, so repeated opens neither reopen the file nor
    // reload its titles.
    if (!m_file.IsOpen() || m_filePath != path) {
        Close();
        // A handle the caller already opened is taken over instead of opening the path again.
        if (opened && opened->IsOpen())
            m_file.Adopt(*opened);
        else
            m_file.Open(path, platform::File::modeRead | platform::File::shareDenyWrite | platform::File::typeBinary);
        // Titles belong to the file: a file without a titles name has none
        // (the previous file's must not show on its frames).
        const std::string titlesPath = VindaraFileSystem::TitlesFilePathFor(path);
        if (!titlesPath.empty())
            m_titles->Reload(titlesPath);
        else
            m_titles->Clear();
    }
    if (!m_file.IsOpen())
        return false;
    m_file.Refresh();

    m_fileName = m_file.GetFileName();
    m_filePath = path;
    // Per-open state is reset so a failed open leaves no count, flag or header result from an
    // earlier file.
    m_frameCount = 0;
    m_trailerFlag = 0;
    m_headerIdMatch = kHeaderIdNone;
    m_dataStart = 0;
    try {
        m_fileLength = m_file.GetLength();
        // A file shorter than the count and flag keeps count 0, which makes the trailer invalid.
        if (m_fileLength >= static_cast<uint64_t>(kCountAndFlagSize)) {
            uint8_t tail[kCountAndFlagSize];
            m_file.Seek(-kCountAndFlagSize, platform::File::end);
            if (m_file.Read(tail, sizeof tail) == sizeof tail) {
                // The first four tail bytes are the frame count and the fifth is the flag.
                m_frameCount = Le32(tail);
                m_trailerFlag = tail[4];
            }
        }
        uint8_t head[8];
        m_file.SeekToBegin();
        // Without the mark the header result stays kHeaderIdNone and frames start at offset 0;
        // with it, a wanted id of 0 accepts any stored id.
        if (m_file.Read(head, 4) == 4 && static_cast<int32_t>(Le32(head)) == kArchiveIdHeaderMark) {
            if (m_file.Read(head + 4, 4) == 4) {
                const auto id = static_cast<int32_t>(Le32(head + 4));
                m_headerIdMatch = (wantedId == 0 || wantedId == id) ? 1 : -1;
                m_dataStart = kArchiveIdHeaderSize;
            }
        }
        // The file's own count decides readability; the index may lower the
        // count afterwards but never makes an implausible trailer acceptable.
        const bool trailerValid = HasValidTrailer();
        // ReadIndex runs even when the trailer is implausible, and it may lower m_frameCount, so
        // the trailer was judged first.
        const bool indexed = ReadIndex(wantedId);
        m_file.SeekToBegin();
        return indexed && trailerValid && IsReady();
    } catch (const platform::Exception& e) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "failed to open file %s, cause = %s", path.c_str(),
                      e.GetErrorMessage().c_str());
        return false;
    }
}

void FramesReader::Close()
{
    if (m_file.IsOpen())
        m_file.Abort();
    m_frameCount = 0;
    m_trailerFlag = 0;
    m_headerIdMatch = 0;
    m_dataStart = 0;
    m_fileLength = 0;
    ClearIndex();
}

bool FramesReader::IsReady() const
{
    return HasValidTrailer() && IsFileOpen();
}

bool FramesReader::HasValidTrailer() const
{
    return IsValidFileTrailer(m_frameCount, m_trailerFlag);
}

bool FramesReader::IsFileOpen() const
{
    return m_file.IsOpen();
}

int64_t FramesReader::GetFilePosition() const
{
    // Returns -1 while the reader is not ready.
    if (!IsReady())
        return -1;
    return static_cast<int64_t>(m_file.GetPosition());
}

bool FramesReader::SeekTo(uint64_t offset)
{
    try {
        m_file.Seek(static_cast<int64_t>(offset), platform::File::begin);
        return true;
    } catch (const platform::Exception& e) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "failed to get frame %.1024s", e.GetErrorMessage().c_str());
        return false;
    }
}

bool FramesReader::ReadFrameRecord(VideoFrame& frame, uint64_t n, bool withData)
{
    // Frame records lie between the data start and the count and flag at the
    // end. The data size is checked against that before the record is read,
    // so a damaged size neither allocates nor reads past the frames.
    const uint64_t frameAreaEnd = m_fileLength >= static_cast<uint64_t>(kCountAndFlagSize)
        ? m_fileLength - static_cast<uint64_t>(kCountAndFlagSize)
        : 0;
    // Every failure leaves the frame without data and with a zero data size.
    auto fail = [&](const std::string& cause) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "failed to get frame %.1024s", cause.c_str());
        frame.FreeData();
        frame.m_cbData = 0;
        return false;
    };
    try {
        const uint64_t start = m_file.GetPosition();
        uint8_t sizeBytes[4];
        // The data size is the last four bytes of the record header; e.g. start 100, header H and
        // size 500 pass only if 100 + H + 500 does not exceed the frame area end.
        if (m_file.PeekAt(start + VideoFrame::kRecordHeaderSize - 4, sizeBytes, 4) != 4
            || start + VideoFrame::kRecordHeaderSize + Le32(sizeBytes) > frameAreaEnd)
            return fail("record at " + std::to_string(start) + " runs past the frames of " + m_filePath);
        // A record without a subtitle part carries no title text.
        frame.m_strSubtitles.clear();
        // Only an index knows a record's instant (the indexed readers set it).
        frame.m_llTime = 0;
        frame.SerializeFile(m_file, true, withData);
        // Checked again after reading, because the serialized record can extend beyond the header
        // and data size checked above.
        if (m_file.GetPosition() > frameAreaEnd)
            return fail("record at " + std::to_string(start) + " runs past the frames of " + m_filePath);
    } catch (const platform::Exception& e) {
        return fail(e.GetErrorMessage());
    }

    // The frame stamp is turned into milliseconds since 1970; title lookup is skipped when there
    // are no title streams or the result is not positive.
    const int64_t unixMs = m_titles->StreamCount() == 0
        ? 0
        : static_cast<int64_t>(frame.m_tssTime.ToUtcMilliseconds()) - static_cast<int64_t>(kUnixEpochArchiveMs);
    if (unixMs > 0) {
        std::string text = m_titles->GetText(static_cast<uint64_t>(unixMs));
        if (!text.empty())
            frame.m_strSubtitles = std::move(text);
    }
    // When enabled, the frame's number and total are replaced by the position asked for and the
    // reader's count.
    if (GetCorrectFrameNumber()) {
        frame.m_nFrameNumber = static_cast<int32_t>(n);
        frame.m_nTotalFrames = static_cast<int32_t>(m_frameCount);
    }
    return true;
}
