#include "export/StandingCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>

#include "export/ExportFiles.h"

namespace Storage {

namespace {

// A compare block: two of them stay in the processor's cache beside the
// kernel's copy into them, as the copier's block does.
constexpr size_t kCompareBlock = size_t(256) << 10;
// The stretch looked at before a byte that is neither is asked for: a file
// of other bytes is left within its first one.
constexpr size_t kScanStep = 4096;
// Every archive file ends with its frame count (int32) and close flag (a
// byte); a file without its frame index has them right after its last
// frame record.
constexpr size_t kClosingBytes = 5;
constexpr uint32_t kMostFrames = 100000;

// Whether the five bytes are a frame count and close flag a file may end
// with: 1 to 100000 frames, the flag 0 or 1.
bool IsFileClosing(const char* bytes)
{
    uint32_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = (count << 8) | static_cast<unsigned char>(bytes[i]);
    const auto flag = static_cast<unsigned char>(bytes[4]);
    return count >= 1 && count <= kMostFrames && flag <= 1;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on an
// error.
ssize_t ReadFull(int fd, char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Whether each of the `size` bytes of `there` is zero or the byte of `from`
// at its place. The loops hold no branch, so that they run on vectors.
bool ZeroOrEqual(const char* there, const char* from, size_t size)
{
    for (size_t at = 0; at < size; at += kScanStep) {
        const size_t end = std::min(size, at + kScanStep);
        unsigned other = 0;
        for (size_t i = at; i < end; ++i)
            other |= static_cast<unsigned>(there[i] != 0) & static_cast<unsigned>(there[i] != from[i]);
        if (other != 0)
            return false;
    }
    return true;
}

bool AllZero(const char* data, size_t size)
{
    for (size_t at = 0; at < size; at += kScanStep) {
        const size_t end = std::min(size, at + kScanStep);
        unsigned other = 0;
        for (size_t i = at; i < end; ++i)
            other |= static_cast<unsigned>(data[i] != 0);
        if (other != 0)
            return false;
    }
    return true;
}

}  // namespace

NameStamp StampOf(const std::string& path) noexcept
{
    NameStamp stamp;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            stamp.error = errno;
        return stamp;
    }
    stamp.there = true;
    stamp.regular = S_ISREG(info.st_mode);
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return stamp;
}

Standing CoveredBy(const std::string& source, const std::string& standing)
{
    FileDescriptor there(::open(standing.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (there.get() < 0 || ::fstat(there.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Standing::Another;
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sourceInfo {};
    if (from.get() < 0 || ::fstat(from.get(), &sourceInfo) != 0)
        return Standing::Another;
    (void)::posix_fadvise(there.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    (void)::posix_fadvise(from.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // What stands is read as far as it was when looked at.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t closingAt = size >= kClosingBytes ? size - kClosingBytes : size;
    std::vector<char> held(kCompareBlock), copied(kCompareBlock);
    bool same = sourceInfo.st_size == info.st_size;  // every byte so far the source's
    bool sourceEnded = false;
    // Its last bytes, and the source's at their offsets where it has them.
    char closing[kClosingBytes] = {}, sourceClosing[kClosingBytes] = {};
    size_t closingRead = 0, sourceClosingRead = 0;
    for (uint64_t at = 0; at < size;) {
        const ssize_t got =
            ReadFull(there.get(), held.data(), static_cast<size_t>(std::min<uint64_t>(kCompareBlock, size - at)));
        if (got < 0)
            return Standing::Another;
        if (got == 0)
            break;  // cut meanwhile: what was read is judged
        ssize_t have = 0;
        if (!sourceEnded) {
            have = ReadFull(from.get(), copied.data(), static_cast<size_t>(got));
            if (have < 0)
                return Standing::Another;
            sourceEnded = have < got;
        }
        const size_t body =
            static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(got), closingAt > at ? closingAt - at : 0));
        const size_t common = std::min(body, static_cast<size_t>(have));
        if (std::memcmp(held.data(), copied.data(), common) != 0) {
            same = false;
            if (!ZeroOrEqual(held.data(), copied.data(), common))
                return Standing::Another;
        }
        if (body > common && !AllZero(held.data() + common, body - common))
            return Standing::Another;
        for (size_t i = body; i < static_cast<size_t>(got); ++i) {
            if (i < static_cast<size_t>(have))
                sourceClosing[sourceClosingRead++] = copied[i];
            closing[closingRead++] = held[i];
        }
        at += static_cast<uint64_t>(got);
        boost::this_thread::interruption_point();
    }
    bool closingCovered = true;
    for (size_t i = 0; i < closingRead; ++i) {
        const bool equal = i < sourceClosingRead && closing[i] == sourceClosing[i];
        same = same && equal;
        closingCovered = closingCovered && (equal || closing[i] == 0);
    }
    if (closingCovered)
        return same ? Standing::Same : Standing::Part;
    // A file closed without its frame index ends its records with the frame
    // count and the close flag, where the source's frames go on: those five
    // bytes tell only how far it was written.
    return closingRead == kClosingBytes && IsFileClosing(closing) ? Standing::Part : Standing::Another;
}

StandingJudge::StandingJudge(std::string source, std::string sourceSound)
    : m_source(std::move(source)), m_sound(std::move(sourceSound))
{
}

Standing StandingJudge::Judge(const std::string& name, const std::string& sound, NameStamp& stamp,
                              Standing* soundStanding) const
{
    if (soundStanding != nullptr)
        *soundStanding = Standing::Free;
    stamp = StampOf(name);
    if (stamp.error != 0)
        return Standing::Another;
    // A sound without its video: the copy would be played with it.
    if (!stamp.there)
        return MayStand(sound) ? Standing::Another : Standing::Free;
    if (!stamp.regular)
        return Standing::Another;
    const Standing video = CoveredBy(m_source, name);
    if (video == Standing::Another || !MayStand(sound))
        return video;
    if (m_sound.empty())
        return video == Standing::Same ? Standing::Same : Standing::Another;
    const Standing heard = CoveredBy(m_sound, sound);
    if (heard == Standing::Another)
        return Standing::Another;
    if (soundStanding != nullptr)
        *soundStanding = heard;
    return video;
}

}  // namespace Storage
