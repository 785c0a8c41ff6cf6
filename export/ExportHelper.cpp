#include "export/ExportHelper.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "FSImplementation/OrlekVideoFile.h"
#include "base/Log.h"
#include "export/ExportErrors.h"
#include "export/ExportFiles.h"
#include "export/ExportTask.h"

namespace Storage {

namespace bfs = boost::filesystem;

namespace {

// The companion of an archive file: the first "._" of the extension
// replaced by ".w".
bool CompanionPath(const bfs::path& path, bfs::path& companion)
{
    const std::string ext = path.extension().string();
    const size_t at = ext.find("._");
    if (at == std::string::npos)
        return false;
    std::string replaced = ext;
    replaced.replace(at, 2, ".w");
    companion = path;
    companion.replace_extension(replaced);
    return true;
}

uint64_t RoundUp(uint64_t size, uint64_t cluster)
{
    return cluster == 0 ? size : (size + cluster - 1) / cluster * cluster;
}

// A copy block. The data passes through it twice (read, then written), so
// it stays in the processor's cache at this size, where 1 MiB made a copy
// onto a memory file system about 5 % slower (bench/export); against cp's
// 128 KiB it takes half the calls, each of which costs a switch into the
// kernel and back (about 3 % of a copy onto a memory file system), and a
// cancel is still seen within a block.
constexpr size_t kCopyBlock = size_t(256) << 10;

// The allocation unit a file's size rounds up to on the volume `info` tells.
uint64_t AllocationUnit(const struct statvfs& info)
{
    return info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
}

[[noreturn]] void ThrowFileError(const char* what, const bfs::path& source, const bfs::path& target, int error)
{
    throw bfs::filesystem_error(what, source, target, boost::system::error_code(error, boost::system::system_category()));
}

// A new temporary for `path` from `names` (a failure throws as
// ThrowWriteError). A folder made or found earlier may be gone since:
// another export's clean-up takes a folder it made once it is empty. It is
// made again then.
int NewTemporary(ExportTemporaries& names, ExportHelper& copier, const bfs::path& path, unsigned mode,
                 std::string& temp)
{
    int error = 0;
    int fd = names.Open(path.string(), mode, temp, error);
    for (int again = 0; fd < 0 && error == ENOENT && again < 3; ++again) {
        copier.CreateFolders(path.parent_path());
        fd = names.Open(path.string(), mode, temp, error);
    }
    if (fd < 0)
        ThrowWriteError("Export: cannot create the temporary file", temp, error);
    return fd;
}

// Copies the bytes of `source` into a new temporary beside `destination`
// (made by `names`, its name appended to `temporaries` before a byte is
// written) and flushes them to the disk. A read/write loop works between any
// two file systems, where copy_file_range (boost's copy_file) is refused
// across them. Each block ends with an interruption point. Throws a
// filesystem error with the errno of the call that failed.
void CopyFileData(const bfs::path& source, const bfs::path& destination, std::vector<char>& buffer,
                  ExportTemporaries& names, ExportHelper& copier, std::vector<std::string>& temporaries)
{
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        ThrowFileError("Export copy: cannot open the source", source, destination, errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        ThrowFileError("Export copy: cannot read the source", source, destination, errno);
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The copy takes the source's permissions, as a copied file does.
    std::string temp;
    FileDescriptor out(NewTemporary(names, copier, destination, info.st_mode & 0777, temp));
    temporaries.push_back(temp);
    const bfs::path target(temp);
    uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError("Export copy: cannot read the source", source, target, errno);
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                ThrowFileError("Export copy: cannot write the copy", source, target, errno);
            }
            done += put;
        }
        copied += static_cast<uint64_t>(got);
        boost::this_thread::interruption_point();
    }
    // A source cut while it was read (a recorder freeing space) ends early:
    // the copy would lack what was cut and pass for whole. One still growing
    // is copied as far as it was read. The text gives the size the source
    // has now (what was read may stop short of it, at a block's edge).
    if (copied < static_cast<uint64_t>(info.st_size)) {
        struct stat now {};
        const uint64_t size = ::fstat(in.get(), &now) == 0 ? static_cast<uint64_t>(now.st_size) : copied;
        ThrowFileError(str(boost::format("Export copy: the source was cut from %1% to %2% bytes while it was copied") %
                           info.st_size % size)
                           .c_str(),
                       source, target, ENODATA);
    }
    // Renamed in unflushed, the copy could be found empty or cut short after
    // a crash, under the name of a whole file.
    if (::fdatasync(out.get()) != 0 && errno != EINVAL)
        ThrowFileError("Export copy: cannot flush the copy", source, target, errno);
    if (const int error = out.Close())
        ThrowFileError("Export copy: cannot write the copy", source, target, error);
}

}  // namespace

bool RecordingNameParts(const bfs::path& path, uint32_t& number, std::string& extension)
{
    if (GetArchiveFileCameraId(path.string()) == -1)
        return false;
    const std::string name = path.filename().string();
    const size_t dot = name.find('.');
    if (dot == 0 || dot > 8 || dot == std::string::npos)
        return false;
    for (size_t i = 0; i < dot; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    number = static_cast<uint32_t>(std::strtoul(name.substr(0, dot).c_str(), nullptr, 16));
    extension = name.substr(dot);
    return true;
}

namespace {

// How many numbers a copy whose name is taken tries before it gives up.
constexpr uint32_t kNumbersTried = 65536;

// The statfs type of the file system a path lies on (its nearest existing
// folder's); 0 when it cannot be told.
int64_t FileSystemType(const bfs::path& path)
{
    struct statfs info {};
    return ::statfs(ExistingAncestor(path).c_str(), &info) == 0 ? static_cast<int64_t>(info.f_type) : 0;
}

}  // namespace

uint64_t LargestFileSize(int64_t fileSystemType)
{
    // FAT keeps a file's size in 32 bits.
    return fileSystemType == MSDOS_SUPER_MAGIC ? 0xFFFFFFFFull : UINT64_MAX;
}

bfs::path ExistingAncestor(const bfs::path& path)
{
    // absolute() asks for the working folder even when the path needs none.
    bfs::path p = path.is_absolute() ? path : bfs::absolute(path);
    boost::system::error_code ec;
    while (!p.empty() && !bfs::exists(p, ec))
        p = p.parent_path();
    return p.empty() ? bfs::path("/") : p;
}

uint64_t AvailableSpace(const bfs::path& path)
{
    return bfs::space(ExistingAncestor(path)).available;
}

void ExportHelper::AddFile(const bfs::path& source, const bfs::path& destination)
{
    copyPairs.emplace_back(source, destination);
    bfs::path sourceCompanion, destinationCompanion;
    if (CompanionPath(source, sourceCompanion) && CompanionPath(destination, destinationCompanion)) {
        boost::system::error_code ec;
        if (bfs::exists(sourceCompanion, ec))
            copyPairs.emplace_back(sourceCompanion, destinationCompanion);
    }
}

void ExportHelper::CreateFolders(const bfs::path& folder)
{
    const std::vector<std::string> made = m_task.CreateFolders(folder.string());
    createdFolders.insert(createdFolders.end(), made.begin(), made.end());
}

uint64_t ExportHelper::getClusterSize(const bfs::path& path)
{
    struct statvfs info {};
    if (::statvfs(ExistingAncestor(path).c_str(), &info) != 0)
        throw bfs::filesystem_error("getClusterSize: GetDiskFreeSpace failed", path,
                                    boost::system::error_code(errno, boost::system::system_category()));
    return AllocationUnit(info);
}

// How one pair is copied, decided before anything is written.
struct ExportHelper::CopyPlan {
    std::string target;                  // the name the copy takes
    bool recording = false;              // an archive video file (RecordingNameParts)
    uint32_t number = 0;                 // of the target, for a recording
    std::string extension;               // of the target, for a recording
    int sound = -1;                      // its companion's pair, for a recording
    Standing standing = Standing::Free;  // what the target held when judged
    NameStamp stamp;                     // what the target showed then
    bool write = true;                   // false: the target holds the source's bytes
    uint64_t freed = 0;                  // the size of the file the copy replaces or is
    std::string temp;                    // the copy, once written
};

namespace {

// The name of number `number` with `extension` in `folder`.
std::string NumberedName(const bfs::path& folder, uint32_t number, const std::string& extension)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%" PRIX32, number);
    return (folder / (hex + extension)).string();
}

std::string CompanionName(const std::string& path)
{
    bfs::path companion;
    CompanionPath(path, companion);
    return companion.string();
}

}  // namespace

uint64_t ExportHelper::RequiredSpace() const
{
    if (copyPairs.empty())
        return 0;
    const std::vector<uint64_t> sizes = SourceSizes();
    return RequiredSpace(sizes, Decide(), getClusterSize(copyPairs.front().second.parent_path()));
}

std::vector<uint64_t> ExportHelper::SourceSizes() const
{
    std::vector<uint64_t> sizes;
    sizes.reserve(copyPairs.size());
    for (const auto& pair : copyPairs)
        sizes.push_back(bfs::file_size(pair.first));
    return sizes;
}

std::vector<ExportHelper::CopyPlan> ExportHelper::Decide() const
{
    std::vector<CopyPlan> plans(copyPairs.size());
    // A destination folder that is not there holds nothing; it is asked
    // once, not once for each of its files. Folders are told apart by their
    // spelling (a path's ordering walks its elements).
    std::map<std::string, bool> folderThere;
    // The names earlier recordings of the task take: a later one never takes
    // them too, so that it is neither judged against what its copy would
    // replace nor, once placed, walked on past its copy.
    std::set<std::string> taken;
    for (size_t i = 0; i < copyPairs.size(); ++i) {
        const auto& [source, destination] = copyPairs[i];
        CopyPlan& plan = plans[i];
        plan.target = destination.string();
        const bfs::path parent = destination.parent_path();
        auto folder = folderThere.find(parent.native());
        if (folder == folderThere.end()) {
            boost::system::error_code ec;
            folder = folderThere.emplace(parent.native(), bfs::is_directory(parent, ec)).first;
        }
        plan.recording = RecordingNameParts(destination, plan.number, plan.extension);
        if (!plan.recording) {
            // Any other file replaces what stands under its name.
            if (folder->second) {
                plan.stamp = StampOf(plan.target);
                plan.freed = plan.stamp.regular ? plan.stamp.size : 0;
            }
            continue;
        }
        // Its companion's pair, when there is one, comes next.
        bfs::path sourceSound;
        if (i + 1 < copyPairs.size() && copyPairs[i + 1].second.native() == CompanionName(plan.target) &&
            CompanionPath(source, sourceSound) && copyPairs[i + 1].first == sourceSound)
            plan.sound = static_cast<int>(i + 1);
        Standing heard = Standing::Free;  // what the sound's name held
        if (folder->second) {
            const StandingJudge judge(source.string(),
                                      plan.sound >= 0 ? copyPairs[i + 1].first.string() : std::string());
            uint32_t number = plan.number;
            bool found = false;
            for (uint32_t tried = 0; tried < kNumbersTried && !found; ++tried, ++number) {
                const std::string candidate = tried == 0 ? plan.target : NumberedName(parent, number, plan.extension);
                NameStamp stamp;
                const Standing standing = taken.count(candidate) != 0
                                              ? Standing::Another
                                              : judge.Judge(candidate, CompanionName(candidate), stamp, &heard);
                if (standing != Standing::Another) {
                    plan.target = candidate;
                    plan.number = number;
                    plan.standing = standing;
                    plan.stamp = stamp;
                    found = true;
                }
                if (number == UINT32_MAX)
                    break;
            }
            if (!found)
                ThrowFileError("Export copy: no free name for the copy in its folder", source, destination, EEXIST);
        }
        taken.insert(plan.target);
        plan.write = plan.standing != Standing::Same;
        if (plan.standing != Standing::Free)
            plan.freed = plan.stamp.size;
        if (plan.sound < 0)
            continue;
        // The sound follows its video: beside a free number nothing stands;
        // beside the recording or what its copy replaces stands its own
        // sound, whole or in part, or none.
        CopyPlan& sound = plans[++i];
        sound.target = CompanionName(plan.target);
        if (plan.standing != Standing::Free) {
            sound.stamp = StampOf(sound.target);
            sound.freed = sound.stamp.regular ? sound.stamp.size : 0;
            sound.write = heard != Standing::Same;
        }
    }
    return plans;
}

uint64_t ExportHelper::RequiredSpace(const std::vector<uint64_t>& sourceSizes, const std::vector<CopyPlan>& plans,
                                     uint64_t cluster) const
{
    uint64_t required = 0xA00000;
    for (size_t i = 0; i < copyPairs.size(); ++i) {
        required += RoundUp(sourceSizes[i], cluster);
        const uint64_t existing = RoundUp(plans[i].freed, cluster);
        required = required > existing ? required - existing : 0;
    }
    return required;
}

void ExportHelper::Copy(const Storage::ExportTask& task)
{
    DropRepeatedPairs();
    std::vector<CopyPlan> plans;
    try {
        if (!copyPairs.empty()) {
            // Each source is asked its size once, for the space and the file
            // system's limit. What stands under each name is judged
            // before the space is counted, and nothing is written before both.
            const std::vector<uint64_t> sizes = SourceSizes();
            plans = Decide();
            const bfs::path volume = ExistingAncestor(copyPairs.front().second.parent_path());
            struct statvfs info {};
            if (::statvfs(volume.c_str(), &info) != 0)
                ThrowFileError("Export copy: cannot read the free space", volume, copyPairs.front().second, errno);
            if (static_cast<uint64_t>(info.f_bavail) * info.f_frsize <
                RequiredSpace(sizes, plans, AllocationUnit(info)))
                ThrowDiskFull("disk is full");
            CheckFilesFit(sizes);
        }
    } catch (...) {
        Clear();
        throw;
    }
    std::vector<std::pair<std::string, std::string>> markers;  // temporary -> its final name
    std::vector<std::string> temporaries;
    ExportTemporaries names;
    std::map<std::string, std::string> placedNames;
    std::vector<std::string> finals;  // the names the task's files stand under
    try {
        std::vector<char> buffer;
        std::string madeFolder;
        const auto write = [&](size_t i) {
            // A folder made or found for the previous file is there: a copy
            // into a folder removed since fails at its open.
            const bfs::path folder = bfs::path(plans[i].target).parent_path();
            if (folder.native() != madeFolder) {
                CreateFolders(folder);
                madeFolder = folder.native();
            }
            buffer.resize(kCopyBlock);
            CopyFileData(copyPairs[i].first, plans[i].target, buffer, names, *this, temporaries);
            plans[i].temp = temporaries.back();
        };
        if (!copyPairs.empty()) {
            const double step = 70.0 / static_cast<double>(copyPairs.size());
            for (size_t i = 0; i < copyPairs.size(); ++i) {
                if (plans[i].write)
                    write(i);
                else
                    names.RemoveLeftovers(bfs::path(plans[i].target).parent_path().string());
                const int channel = GetArchiveFileCameraId(copyPairs[i].first.string());
                if (channel != -1)
                    channelSet.insert(channel);
                (*this)(step, task);
            }
        }
        if (!filesToCreate.empty()) {
            const double step = 2.0 / static_cast<double>(filesToCreate.size());
            for (const std::string& file : filesToCreate) {
                CreateFolders(bfs::path(file).parent_path());
                std::string temp;
                int fd = -1;
                try {
                    fd = NewTemporary(names, *this, file, 0666, temp);
                } catch (const bfs::filesystem_error&) {
                    // A marker that cannot be created is passed over.
                }
                if (fd >= 0) {
                    temporaries.push_back(temp);
                    FileDescriptor created(fd);
                    // Empty, but its name must last as the copies' do.
                    if (::fsync(created.get()) != 0 && errno != EINVAL)
                        ThrowWriteError("Export: cannot flush the marker file", temp, errno);
                    if (const int error = created.Close())
                        ThrowWriteError("Export: cannot flush the marker file", temp, error);
                    markers.emplace_back(temp, file);
                    createdFiles.push_back(file);
                }
                (*this)(step, task);
            }
        }
        std::vector<std::string> changed = createdFolders;
        for (size_t i = 0; i < copyPairs.size(); ++i) {
            CopyPlan& plan = plans[i];
            if (plan.recording) {
                std::optional<std::string> name = PlaceRecording(plans, i, plan.sound);
                if (!name) {
                    // The name the copy was found under changed since: the
                    // copy is written after all, and placed as judged anew.
                    if (plan.temp.empty())
                        write(i);
                    if (plan.sound >= 0 && plans[static_cast<size_t>(plan.sound)].temp.empty())
                        write(static_cast<size_t>(plan.sound));
                    name = PlaceRecording(plans, i, plan.sound);
                }
                placedNames[copyPairs[i].first.string()] = *name;
                finals.push_back(plan.target);
                if (!plan.temp.empty())
                    changed.push_back(plan.target);
                if (plan.sound >= 0) {
                    // The next pair, placed with its video.
                    const CopyPlan& companion = plans[++i];
                    finals.push_back(companion.target);
                    if (!companion.temp.empty())
                        changed.push_back(companion.target);
                }
                continue;
            }
            m_task.Place(plan.temp, plan.target, &placed);
            finals.push_back(plan.target);
            changed.push_back(plan.target);
        }
        for (const auto& [temp, final] : markers) {
            m_task.Place(temp, final, &placed);
            finals.push_back(final);
            changed.push_back(final);
        }
        for (const std::string& file : filesToRemove) {
            boost::system::error_code ec;
            if (bfs::remove(file, ec))
                changed.push_back(file);
        }
        // What the task reports as written stays on the disk.
        FlushFolders(changed);
    } catch (const bfs::filesystem_error& e) {
        CleanUp(temporaries, names);
        Clear();
        // A full disk is told as the space check tells it, whichever call met it.
        if (IsDiskFullErrno(e.code().value()))
            ThrowDiskFull("disk is full");
        throw;
    } catch (...) {
        CleanUp(temporaries, names);
        Clear();
        throw;
    }
    // A file the task found holding its copy is the task's too: a batch
    // that removes it again (an earlier task placed it) takes this task's
    // copy with it.
    for (const std::string& final : finals)
        m_writtenBy[final].insert(task.row);
    for (auto& [source, name] : placedNames)
        m_placedNames[source] = std::move(name);
    placed.Take(m_task);
    Clear();
}

std::optional<std::string> ExportHelper::PlaceRecording(std::vector<CopyPlan>& plans, size_t video, int sound)
{
    CopyPlan& plan = plans[video];
    CopyPlan* const companion = sound >= 0 ? &plans[static_cast<size_t>(sound)] : nullptr;
    const auto& [source, destination] = copyPairs[video];
    const bfs::path folder = bfs::path(plan.target).parent_path();
    // Exports of this machine never act on a name between another's look at
    // it and its rename.
    const ExportFolderLock lock = ExportFolderLock::Of(plan.target);
    std::optional<StandingJudge> judge;
    uint32_t number = plan.number;
    for (uint32_t tried = 0; tried < kNumbersTried; ++tried, ++number) {
        const std::string candidate = tried == 0 ? plan.target : NumberedName(folder, number, plan.extension);
        const std::string soundName = CompanionName(candidate);
        Standing standing = plan.standing;
        const bool asJudged =
            tried == 0 && StampOf(candidate) == plan.stamp &&
            (plan.standing == Standing::Free ? !MayStand(soundName)
                                             : companion == nullptr || !companion->temp.empty() ||
                                                   StampOf(companion->target) == companion->stamp);
        if (!asJudged) {
            // Another export placed or took away a file there since it was
            // judged, or the judged name was taken meanwhile.
            if (plan.temp.empty() || (companion != nullptr && companion->temp.empty()))
                return std::nullopt;
            if (!judge)
                judge.emplace(source.string(), companion != nullptr
                                                   ? copyPairs[static_cast<size_t>(sound)].first.string()
                                                   : std::string());
            NameStamp stamp;
            standing = judge->Judge(candidate, soundName, stamp);
        }
        bool took = true;
        if (standing == Standing::Another)
            took = false;
        else if (standing == Standing::Free)
            took = m_task.Place(plan.temp, candidate, &placed, [] { return false; });
        else if (!plan.temp.empty())
            m_task.Place(plan.temp, candidate, &placed);
        if (took) {
            plan.target = candidate;
            if (companion != nullptr) {
                companion->target = soundName;
                if (!companion->temp.empty())
                    m_task.Place(companion->temp, soundName, &placed);
            }
            return candidate;
        }
        if (number == UINT32_MAX)
            break;
    }
    ThrowFileError("Export copy: no free name for the copy in its folder", source, destination, EEXIST);
}

void ExportHelper::EndBatch()
{
    placed.Forget();
    m_placedNames.clear();
    channelSet.clear();
    m_writtenBy.clear();
}

std::vector<int32_t> ExportHelper::RowsOf(const std::vector<std::string>& files) const
{
    std::set<int32_t> rows;
    for (const std::string& file : files) {
        const auto writers = m_writtenBy.find(file);
        if (writers != m_writtenBy.end())
            rows.insert(writers->second.begin(), writers->second.end());
    }
    return std::vector<int32_t>(rows.begin(), rows.end());
}

void ExportHelper::DropRepeatedPairs()
{
    // Compared by their spelling: a path's ordering walks its elements, which
    // costs more than the copy's bookkeeping is worth.
    std::unordered_set<std::string> seen;
    std::vector<std::pair<bfs::path, bfs::path>> kept;
    kept.reserve(copyPairs.size());
    for (auto& pair : copyPairs)
        if (seen.insert(pair.first.native() + '\0' + pair.second.native()).second)
            kept.push_back(std::move(pair));
    copyPairs = std::move(kept);
}

void ExportHelper::CheckFilesFit(const std::vector<uint64_t>& sourceSizes) const
{
    std::map<std::string, uint64_t> largest;  // by destination folder, as spelt
    for (size_t i = 0; i < copyPairs.size(); ++i) {
        const auto& [source, destination] = copyPairs[i];
        const bfs::path folder = destination.parent_path();
        auto limit = largest.find(folder.native());
        if (limit == largest.end())
            limit = largest.emplace(folder.native(), LargestFileSize(FileSystemType(folder))).first;
        if (sourceSizes[i] > limit->second)
            ThrowFileError("The file is larger than the 4 GiB a FAT file system can hold", source, destination, EFBIG);
    }
}

void ExportHelper::CleanUp(const std::vector<std::string>& temporaries, ExportTemporaries& names)
{
    for (const std::string& temp : temporaries) {
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
            QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to remove files after export failure: %s",
                          (temp + ": " + std::strerror(errno)).c_str());
    }
    // Their lock files go before the folders, which are removed only empty.
    names.Release();
    m_task.Remove();
}

void ExportHelper::Clear()
{
    copyPairs.clear();
    filesToCreate.clear();
    filesToRemove.clear();
    createdFiles.clear();
    createdFolders.clear();
    m_task.Forget();
}

}  // namespace Storage
