#include "export/StandingCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <boost/thread/thread.hpp>

#include "archive/fs/Reindex.h"
#include "export/ExportFiles.h"

namespace Storage {

namespace {

// A compare block: two of them stay in the processor's cache beside the
// kernel's copy into them, as the copier's block does.
constexpr size_t kCompareBlock = size_t(256) << 10;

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

StandingJudge::StandingJudge(std::string source, uint64_t sourceSize, ListedBegin listedBegin)
    : m_source(std::move(source)), m_sourceSize(sourceSize), m_listedBegin(std::move(listedBegin))
{
}

StandingJudge::Facts StandingJudge::FactsOf(const std::string& path)
{
    Facts facts;
    facts.readable = ReadIndexedInstants(path, facts.first, facts.last, facts.whole);
    if (!facts.whole)
        facts.last = 0;
    return facts;
}

const StandingJudge::Facts& StandingJudge::SourceFacts()
{
    if (!m_facts)
        m_facts = FactsOf(m_source);
    return *m_facts;
}

Standing StandingJudge::Judge(const std::string& name, const std::string& sound, NameStamp& stamp)
{
    stamp = StampOf(name);
    if (stamp.error != 0)
        return Standing::Another;
    if (!stamp.there)
        return MayStand(sound) ? Standing::Another : Standing::Free;
    if (!stamp.regular)
        return Standing::Another;
    // A name an export claimed and was killed before it renamed its copy
    // over: no recording.
    if (stamp.size == 0)
        return Standing::Part;
    const Facts& source = SourceFacts();
    const Facts there = FactsOf(name);
    if (stamp.size == m_sourceSize && there.readable == source.readable && there.whole == source.whole &&
        there.first == source.first && there.last == source.last)
        return SameContents(m_source, name) ? Standing::Same : Standing::Another;
    // A whole file of other bytes or times is another recording (another
    // recorder numbers its files alike); so is anything larger than the
    // source, which holds more than the copy would.
    if (there.whole || stamp.size > m_sourceSize || !source.readable)
        return Standing::Another;
    if (there.readable) {
        if (there.first != source.first)
            return Standing::Another;
        // Its frames are read through only where the source's last is known
        // from its index: a source still being written would be read twice.
        uint64_t last = 0;
        if (source.whole && ReadLastReadableInstant(name, last) && last > source.last)
            return Standing::Another;
        return Standing::Part;
    }
    // Nothing readable (zeroed, as an unclean unmount leaves a file): the
    // index an earlier export wrote beside it tells which recording it was.
    const std::optional<uint64_t> listed = m_listedBegin ? m_listedBegin(name) : std::nullopt;
    if (!listed)
        return Standing::Another;
    if (*listed == source.first)
        return Standing::Part;
    // An index of another clock lists the source's recording at its own
    // begin, and so does its copy.
    const std::optional<uint64_t> sourceListed = m_listedBegin(m_source);
    return sourceListed && *sourceListed == *listed ? Standing::Part : Standing::Another;
}

bool SameContents(const std::string& a, const std::string& b)
{
    FileDescriptor first(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat one {}, two {};
    if (first.get() < 0 || second.get() < 0 || ::fstat(first.get(), &one) != 0 || ::fstat(second.get(), &two) != 0 ||
        !S_ISREG(one.st_mode) || !S_ISREG(two.st_mode) || one.st_size != two.st_size)
        return false;
    (void)::posix_fadvise(first.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    (void)::posix_fadvise(second.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> x(kCompareBlock), y(kCompareBlock);
    for (;;) {
        const ssize_t gotX = ReadFull(first.get(), x.data(), kCompareBlock);
        const ssize_t gotY = ReadFull(second.get(), y.data(), kCompareBlock);
        if (gotX < 0 || gotX != gotY || std::memcmp(x.data(), y.data(), static_cast<size_t>(gotX)) != 0)
            return false;
        if (static_cast<size_t>(gotX) < kCompareBlock)
            return true;
        boost::this_thread::interruption_point();
    }
}

}  // namespace Storage
