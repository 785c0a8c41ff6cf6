/*
 * Indexed frame readers locate frames through an index stored just before a fixed trailer at the
 * end of the file. ReadIndex reads the index length from that trailer, bounds it and reads the
 * index into memory, and DeserializeIndex decodes it. The binary variant decodes it as stored,
 * while the portable variant also rebases the entry times onto the first record's own stamp.
 * Entries hold a time, a file offset and a P-frame flag, and time lookups binary-search them.
 * ReadFrame seeks to an entry's offset and follows a play clock during fast play.
 * IndexedFirstAndLastInstants redoes the same parsing and rebase on a bare file to give the first
 * and last instants without a reader.
 */
#include "archive/files/FramesReaderIndexed.h"

#include "archive/files/FramesReaderFile.h"
#include "archive/files/VideoFileFormat.h"
#include "base/Log.h"
#include "base/RecordTime.h"
#include "base/VideoFrame.h"

#include <boost/archive/archive_exception.hpp>

#include <algorithm>
#include <cmath>
#include <istream>
#include <streambuf>
#include <vector>

namespace {

// 24 × 60 × 60 × 1000 milliseconds.
constexpr int64_t kDayMs = 86400000;

// Read-only stream buffer over a block of bytes that can report its size by
// seeking (the decoders use that to refuse counts the bytes cannot hold).
class ByteViewBuf : public std::streambuf {
public:
    // setg takes non-const pointers; no write path is provided, so the bytes are only read and
    // must outlive the buffer.
    ByteViewBuf(const char* data, size_t size)
    {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        // Only input positions exist; output seeks fail.
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur)
            base = gptr() - eback();
        else if (dir == std::ios_base::end)
            base = egptr() - eback();
        const off_type target = base + off;
        // Targets outside 0..size fail; seeking to the end of 40 bytes reports 40, which is how a
        // decoder learns the size.
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// Local time stamp of an index time (UTC ms since 1970).
TSS LocalTimeOf(uint64_t unixMs)
{
    TSS t;
    // Splits milliseconds into seconds and remainder, e.g. 1500 gives 1 s and 500 ms.
    t.FromTimeT(static_cast<std::time_t>(unixMs / 1000), static_cast<uint32_t>(unixMs % 1000));
    return t;
}

uint64_t NowArchiveMs()
{
    TSS now;
    now.SetLocalNow();
    return now.ToUtcMilliseconds();
}

} // namespace

bool FramesReaderIndexed::ReadIndex(int32_t /*wantedId*/)
{
    // The index is cleared first, so any early return leaves it empty and reports failure.
    ClearIndex();
    if (m_fileLength < static_cast<uint64_t>(kVideoFileTrailerSize))
        return false;
    uint8_t lengthBytes[4];
    m_file.Seek(-kVideoFileTrailerSize, platform::File::end);
    if (m_file.Read(lengthBytes, 4) != 4)
        return false;
    const auto blobLength = static_cast<int32_t>(uint32_t(lengthBytes[0]) | uint32_t(lengthBytes[1]) << 8
                                                 | uint32_t(lengthBytes[2]) << 16 | uint32_t(lengthBytes[3]) << 24);
    // The length must be at least 1, at most kMaxIndexBlobSize, and the index plus the trailer
    // must fit inside the file.
    if (blobLength < 1 || blobLength > kMaxIndexBlobSize
        || static_cast<uint64_t>(blobLength) + kVideoFileTrailerSize > m_fileLength)
        return false;

    std::vector<char> blob(static_cast<size_t>(blobLength));
    // The index lies immediately before the trailer.
    m_file.Seek(-(static_cast<int64_t>(blobLength) + kVideoFileTrailerSize), platform::File::end);
    if (m_file.Read(blob.data(), blob.size()) != blob.size())
        return false;

    ByteViewBuf buf(blob.data(), blob.size());
    std::istream in(&buf);
    try {
        DeserializeIndex(in);
    } catch (const boost::archive::archive_exception& e) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to read info from file %s, cause = %s, error = %d",
                      m_filePath.c_str(), e.what(), static_cast<int>(e.code));
    }
    // The count is capped at the entry count, e.g. trailer 120 with 100 entries gives 100.
    m_frameCount = std::min<uint64_t>(m_frameCount, m_index.size());
    return !m_index.empty();
}

TSS FramesReaderIndexed::GetFrameTime(uint64_t n)
{
    // Positions past the index give a default time stamp.
    if (n >= m_index.size())
        return TSS{};
    return LocalTimeOf(m_index[n].time);
}

int64_t FramesReaderIndexed::ResetPlayClock()
{
    // Fast play measures elapsed time from this start.
    m_playClockStart = NowArchiveMs();
    return static_cast<int64_t>(m_playClockStart);
}

FramesIndex::const_iterator FramesReaderIndexed::FindEntry(const TSS& time) const
{
    // A time of the repeated autumn hour names two instants: the file tells
    // which one its caller means, the one nearer its frames (the later one
    // for a file begun after the clocks went back, also just past its last
    // frame).
    const LocalTimeOccurrences at = UtcOccurrencesOf(time);
    // The two occurrences differ only for an ambiguous local time; distance is 0 inside the file's
    // span, and a tie keeps the first. E.g. span 1000..2000 with candidates 500 and 2500 keeps
    // 500.
    uint64_t archiveMs = at.first;
    if (at.second != at.first && !m_index.empty()) {
        const uint64_t front = m_index.front().time + kUnixEpochArchiveMs;
        const uint64_t back = m_index.back().time + kUnixEpochArchiveMs;
        const auto distance = [front, back](uint64_t t) {
            return t < front ? front - t : t > back ? t - back : 0;
        };
        if (distance(at.second) < distance(at.first))
            archiveMs = at.second;
    }
    // Times before 1970 clamp to key 0.
    const uint64_t key = archiveMs > kUnixEpochArchiveMs ? archiveMs - kUnixEpochArchiveMs : 0;
    // Requires entries sorted by time; yields the first entry at or after the key.
    return std::lower_bound(m_index.begin(), m_index.end(), key,
                            [](const FramesIndexEntry& e, uint64_t k) { return e.time < k; });
}

int64_t FramesReaderIndexed::ReadFrameAtTime(VideoFrame& frame, const TSS& time, bool needPFrame, bool withData)
{
    if (m_frameCount == 0)
        return -1;
    const auto e = FindEntry(time);
    // A time past the last entry reads the last frame. An entry position at or beyond the count
    // returns that position without reading.
    uint64_t n = m_frameCount - 1;
    if (e != m_index.end())
        n = std::min<uint64_t>(static_cast<uint64_t>(e - m_index.begin()), m_frameCount);
    if (n < m_frameCount)
        return ReadFrame(frame, n, needPFrame, withData, 1.0, false);
    return static_cast<int64_t>(n);
}

RecordInterval FramesReaderIndexed::GetRecordInterval(const TSS& time, bool beginOnly)
{
    if (!time.IsValidDate()) {
        if (m_frameCount == 0)
            return {};
        // An invalid date asks for the whole file's span.
        return {GetFrameTime(0), GetFrameTime(m_frameCount - 1)};
    }
    const auto e = FindEntry(time);
    TSS dayAfter;
    // Finding the entry for one day later bounds the day's entries. When that is the end, e2 - 1
    // is the last entry.
    dayAfter.FromUtcMilliseconds(time.ToUtcMilliseconds() + kDayMs);
    const auto e2 = FindEntry(dayAfter);
    // No entry in [time, time + 1 day): the day holds no frames.
    if (e == m_index.end() || e == e2)
        return {};
    RecordInterval interval;
    interval.begin = LocalTimeOf(e->time);
    if (beginOnly)
        return interval;
    interval.end = LocalTimeOf((e2 - 1)->time);
    return interval;
}

int64_t FramesReaderIndexed::ReadFrame(VideoFrame& frame, uint64_t n, bool needPFrame, bool withData, double speed,
                                       bool backward)
{
    // Both the trailer count and the index size bound valid positions; positions beyond them clamp
    // to the last.
    const uint64_t count = std::min<uint64_t>(m_frameCount, m_index.size());
    if (count == 0)
        return -1;
    if (n >= count)
        n = count - 1;

    // The clock is only needed to start or follow fast play.
    const uint64_t nowMs = (n == 0 || speed > 2.0) ? NowArchiveMs() : 0;
    if (n == 0)
        m_playClockStart = nowMs;

    // Entry times on the play clock's scale (UTC milliseconds since 1601).
    auto clockMs = [this](uint64_t i) { return static_cast<int64_t>(m_index[i].time + kUnixEpochArchiveMs); };
    bool forwardFastPlay = false;
    if (speed > 2.0) {
        // Elapsed time is scaled by speed and rounded, e.g. 1000 ms at speed 4 advances 4000 ms;
        // forward play jumps to the last P frame after n that lies before the first entry time
        // plus that advance.
        const uint64_t elapsed = nowMs - m_playClockStart;
        const auto advance = static_cast<int64_t>(std::floor(static_cast<double>(elapsed) * speed + 0.5));
        if (!backward) {
            forwardFastPlay = true;
            const int64_t target = clockMs(0) + advance;
            for (uint64_t i = n + 1; i < count && clockMs(i) < target; ++i) {
                if (m_index[i].pFrame)
                    n = i;
            }
        } else {
            // Backward play counts back from the last entry. Once the target falls before the
            // first entry, it restarts at 0 with a new clock. Otherwise it takes the nearest
            // earlier P frame before the target, and n stays unchanged if there is none.
            const int64_t target = clockMs(count - 1) - advance;
            if (clockMs(0) > target) {
                n = 0;
                m_playClockStart = nowMs;
            } else {
                for (uint64_t i = n; i-- > 0;) {
                    if (clockMs(i) < target && m_index[i].pFrame) {
                        n = i;
                        break;
                    }
                }
            }
        }
    }

    // Walks back to the nearest P frame. If even position 0 is not one, the error is logged and
    // frame 0 is still read.
    if (needPFrame && !m_index[n].pFrame) {
        while (n > 0 && !m_index[n].pFrame)
            --n;
        if (!m_index[n].pFrame)
            QOR_LOG_ERROR(getDefaultDebugInstance(), "First frame is not PFrame. File: %s", m_filePath.c_str());
    }

    if (!SeekTo(m_index[n].offset) || !ReadFrameRecord(frame, n, withData))
        return -1;
    // The index tells the frame's instant, which its local stamp cannot in
    // the hour repeated when the clocks go back.
    frame.m_llTime = static_cast<int64_t>(m_index[n].time);

    // During forward fast play, count - 1 is returned when no P frame follows, so the caller sees
    // the last position.
    if (forwardFastPlay) {
        for (uint64_t i = n + 1; i < count; ++i) {
            if (m_index[i].pFrame)
                return static_cast<int64_t>(n);
        }
        return static_cast<int64_t>(count - 1);
    }
    return static_cast<int64_t>(n);
}

void FramesReaderIndexedSimple::DeserializeIndex(std::istream& in)
{
    LoadFramesIndexBinary(in, m_index);
}

void FramesReaderIndexedPortable::DeserializeIndex(std::istream& in)
{
    LoadFramesIndexPortable(in, m_index);
    // Rebasing needs the loaded entries, so it follows the load.
    RebaseIndex();
}

std::optional<IndexedFrameInstants> IndexedFirstAndLastInstants(const FramesReaderFile& file, uint64_t firstOffset,
                                                                uint64_t firstEnd, const TSS& firstTime,
                                                                int32_t firstBias)
{
    try {
        const uint64_t length = file.GetLength();
        if (length < static_cast<uint64_t>(kVideoFileTrailerSize))
            return std::nullopt;
        // One read of up to 4096 bytes holds the trailer and, when small enough, the index too;
        // shorter files are read whole.
        char tail[4096];
        const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(length, sizeof tail));
        if (file.ReadAt(length - tailSize, tail, tailSize) != tailSize)
            return std::nullopt;
        const auto* end = reinterpret_cast<const uint8_t*>(tail + tailSize);
        const IndexTrailer trailer = IndexTrailer::Parse(end - kVideoFileTrailerSize);
        if (!trailer.IsValidFor(static_cast<int64_t>(length)))
            return std::nullopt;
        const std::optional<int> key = ReaderKeyForStoredType(trailer.storedType);
        if (!key)
            return std::nullopt;
        // The count and flag are the file's last bytes, inside the trailer just parsed.
        const uint8_t* countAndFlag = end - kCountAndFlagSize;
        const uint64_t count = uint32_t(countAndFlag[0]) | uint32_t(countAndFlag[1]) << 8
            | uint32_t(countAndFlag[2]) << 16 | uint32_t(countAndFlag[3]) << 24;
        if (!IsValidFileTrailer(count, countAndFlag[4]))
            return std::nullopt;
        const int32_t blobLength = trailer.blobLength;
        if (blobLength < 1 || blobLength > kMaxIndexBlobSize)
            return std::nullopt;

        const size_t blobSize = static_cast<size_t>(blobLength);
        std::vector<char> farBlob;
        const char* blob = nullptr;
        // E.g. tail 4096 bytes and index 3000 bytes are served from the buffer when 3000 plus the
        // trailer size fits; otherwise a second read is made.
        if (blobSize + kVideoFileTrailerSize <= tailSize) {
            blob = tail + tailSize - kVideoFileTrailerSize - blobSize;
        } else {
            farBlob.resize(blobSize);
            if (file.ReadAt(length - kVideoFileTrailerSize - blobSize, farBlob.data(), blobSize) != blobSize)
                return std::nullopt;
            blob = farBlob.data();
        }
        ByteViewBuf buf(blob, blobSize);
        std::istream in(&buf);
        FramesIndex index;
        if (*key == kReaderIndexedPortable)
            LoadFramesIndexPortable(in, index);
        else
            LoadFramesIndexBinary(in, index);
        if (index.empty())
            return std::nullopt;
        // The last instant is the entry at min(count, entries) - 1, e.g. count 50 with 60 entries
        // gives entry 49.
        IndexedFrameInstants instants{index.front().time, index[std::min<uint64_t>(count, index.size()) - 1].time};

        if (*key == kReaderIndexedPortable) {
            // The rebase the portable reader makes, from the same record.
            if (index.front().offset != firstOffset || firstEnd > length - kCountAndFlagSize)
                return std::nullopt;
            // Both instants shift by the same delta the portable reader applies to its whole
            // index.
            const uint64_t frameArchiveMs
                = RecordedArchiveMs(firstTime, firstBias, index.front().time + kUnixEpochArchiveMs);
            if (frameArchiveMs >= kUnixEpochArchiveMs) {
                const int64_t delta = static_cast<int64_t>(frameArchiveMs - kUnixEpochArchiveMs)
                    - static_cast<int64_t>(index.front().time);
                instants.first = static_cast<uint64_t>(static_cast<int64_t>(instants.first) + delta);
                instants.last = static_cast<uint64_t>(static_cast<int64_t>(instants.last) + delta);
            }
        }
        return instants;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<TSS> IndexedLastFrameTime(const FramesReaderFile& file, uint64_t firstOffset, uint64_t firstEnd,
                                        const TSS& firstTime, int32_t firstBias)
{
    const std::optional<IndexedFrameInstants> instants
        = IndexedFirstAndLastInstants(file, firstOffset, firstEnd, firstTime, firstBias);
    if (!instants)
        return std::nullopt;
    try {
        // A failure converting the instant also gives no result.
        return LocalTimeOf(instants->last);
    } catch (...) {
        return std::nullopt;
    }
}

// Reads the first entry's record without data and converts its stamp and bias into an instant,
// using the stored first time as a hint. Then it shifts every entry by the difference. E.g. stored
// 1000 and recorded 4600 add 3600 to every time, keeping offsets and flags.
void FramesReaderIndexedPortable::RebaseIndex()
{
    if (m_index.empty())
        return;
    // The record the first entry points to (the data start for every file
    // this system writes, with or without the id header). When it cannot be
    // read there is nothing to rebase onto and the index stays as stored.
    VideoFramePtr first(new VideoFrame(), false);
    // RecordedArchiveMs then works from the stamp with no offset applied.
    first->m_nBias = 0; // stays 0 when the record stores no bias
    if (!SeekTo(m_index.front().offset) || !ReadFrameRecord(*first, 0, false))
        return;
    const uint64_t frameArchiveMs
        = RecordedArchiveMs(first->m_tssTime, first->m_nBias, m_index.front().time + kUnixEpochArchiveMs);
    if (frameArchiveMs < kUnixEpochArchiveMs)
        return; // time stamp the zone conversion rejected
    const int64_t delta = static_cast<int64_t>(frameArchiveMs - kUnixEpochArchiveMs)
        - static_cast<int64_t>(m_index.front().time);
    // A zero shift leaves the entries untouched.
    if (delta == 0)
        return;
    for (auto& e : m_index)
        e = FramesIndexEntry(static_cast<uint64_t>(static_cast<int64_t>(e.time) + delta), e.offset, e.pFrame);
}
