/*
 * Reads and writes the fast index, one file per archive folder that lists, per camera, the hours
 * holding recordings. The file is a header (magic, version and creation time, little-endian,
 * zero-padded) followed by fixed entries of a zero byte, a camera id and an hour. SaveFastIndex
 * replaces the file whole, AppendFastIndexEntries adds entries at its end, and LoadFastIndex maps
 * it and merges its entries into a camera-to-hours map. The appender and the loader both refuse a
 * file whose length is not a header plus whole entries, so a cut file stays refused until a full
 * save replaces it.
 */
#include "archive/files/FastIndex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "archive/files/VolumePaths.h"
#include "base/Log.h"
#include "base/ModuleDir.h"
#include "platform/File.h"

namespace {

// The ten bytes a header starts with; LoadFastIndex reads the version as the 8 bytes right after
// them, at offset 10.
constexpr char kMagic[10] = {'F', 'A', 'S', 'T', '_', 'I', 'N', 'D', 'E', 'X'};

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

// Appends the low `bytes` bytes of value, least significant first: 0x1234 with 2 bytes gives 0x34
// then 0x12.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The inverse of PutLe, folding from the last byte down: 0x34 0x12 reads back as 0x1234. The
// caller must have `bytes` readable bytes at p.
uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

uint64_t NowUnixMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Writes all bytes, continuing after partial writes; false when the system
// refuses to take any more.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes no bytes counts as failure too, since retrying it could loop for
        // ever.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string ErrnoText() { return GetSystemErrorMessage(errno); }

// Every writer puts a header and at least one whole entry into the file; any
// other length is a write cut short or bytes left over from another file.
bool IsWholeFastIndexSize(uint64_t size) {
    // Strictly greater, so a header with no entries counts as cut: with header size H and entry
    // size E, H + 2E passes while H and H + 2E - 1 fail.
    return size > kFastIndexHeaderSize && (size - kFastIndexHeaderSize) % kFastIndexEntrySize == 0;
}

}  // namespace

std::string FastIndexPath(const std::string& archiveFolder) {
    return VolumePaths::Join(VolumePaths::ChildNoCase(archiveFolder, "INDEX"), kFastIndexFileName);
}

std::vector<uint8_t> BuildFastIndexHeader(uint64_t createdUnixMs) {
    std::vector<uint8_t> header(kMagic, kMagic + sizeof kMagic);
    PutLe(header, kFastIndexVersion, 8);
    PutLe(header, createdUnixMs, 8);
    // Zeros pad the header after the version and creation time up to kFastIndexHeaderSize.
    header.resize(kFastIndexHeaderSize, 0);
    return header;
}

void AppendFastIndexEntryBytes(std::vector<uint8_t>& out, const FastIndexHourEntry& entry) {
    // A zero byte, then camera and hour as 4-byte unsigned values at offsets 1 and 5; a negative
    // int keeps its bit pattern and LoadFastIndex casts it back.
    out.push_back(0);
    PutLe(out, static_cast<uint32_t>(entry.cameraId), 4);
    PutLe(out, static_cast<uint32_t>(entry.hour), 4);
}

std::vector<size_t> FastIndexChunkSizes(size_t total, int chunkSizeMb) {
    std::vector<size_t> pieces;
    // Megabytes shifted to bytes; zero or a negative size turns chunking off.
    const size_t chunk = chunkSizeMb > 0 ? static_cast<size_t>(chunkSizeMb) << 20 : 0;
    // One piece of the whole total, even when the total is 0.
    if (chunk == 0 || total < chunk) {
        pieces.push_back(total);
        return pieces;
    }
    // Full chunks then the rest: 5 MiB + 100 bytes in 2 MiB chunks gives 2 MiB, 2 MiB and 1 MiB +
    // 100 bytes.
    for (size_t done = 0; done < total; done += chunk) pieces.push_back(std::min(chunk, total - done));
    return pieces;
}

void SaveFastIndex(const std::string& archiveFolder, const std::vector<FastIndexHourEntry>& entries,
                   int chunkSizeMb) {
    // An empty list is saved by removing the file, since a header alone would not pass
    // IsWholeFastIndexSize.
    if (entries.empty()) {
        DeleteFastIndex(archiveFolder);
        return;
    }
    const std::string path = FastIndexPath(archiveFolder);
    const std::vector<uint8_t> header = BuildFastIndexHeader(NowUnixMs());
    std::vector<uint8_t> block;
    block.reserve(entries.size() * kFastIndexEntrySize);
    for (const auto& e : entries) AppendFastIndexEntryBytes(block, e);

    // Replaced whole or not at all, and flushed even when new: a file cut on
    // an entry's edge reads as a whole one that lists fewer hours, and every
    // start would hide the others. A failed save leaves the old file.
    enum class Part { header, entries, file } part = Part::file;
    platform::FileException openError(platform::FileException::none, 0, path);
    try {
        const bool saved = platform::File::ReplaceWhole(
            path,
            [&](platform::File& file) {
                part = Part::header;
                file.Write(header.data(), header.size());
                part = Part::entries;
                size_t offset = 0;
                for (size_t piece : FastIndexChunkSizes(block.size(), chunkSizeMb)) {
                    file.Write(block.data() + offset, piece);
                    offset += piece;
                }
                part = Part::file;
            },
            platform::File::ReplaceFlush::always, &openError);
        // Failure reported without an exception: the OS code comes from what ReplaceWhole left in
        // openError.
        if (!saved)
            QOR_LOG_ERROR(Log(),
                          "[FS][INDEX][FASTINDEX][SAVE][ERROR] Failed to save fast index file: \"%s\". error code: %s",
                          path.c_str(), GetSystemErrorMessage(static_cast<int>(openError.m_lOsError)).c_str());
    } catch (const platform::FileException& ex) {
        const std::string error = GetSystemErrorMessage(static_cast<int>(ex.m_lOsError));
        switch (part) {
        case Part::header:
            QOR_LOG_ERROR(Log(), "[FS][INDEX][FASTINDEX][SAVE][ERROR] WriteFile header - '%s', %s", path.c_str(),
                          error.c_str());
            break;
        case Part::entries:
            // The stray '%' belongs to the log text.
            QOR_LOG_ERROR(Log(), "[FS][INDEX][FASTINDEX][SAVE][ERROR] WriteFile HourEntry data - '%s%%, %s",
                          path.c_str(), error.c_str());
            break;
        case Part::file:
            QOR_LOG_ERROR(Log(),
                          "[FS][INDEX][FASTINDEX][SAVE][ERROR] Failed to save fast index file: \"%s\". error code: %s",
                          path.c_str(), error.c_str());
            break;
        }
    }
}

bool AppendFastIndexEntry(const std::string& archiveFolder, const FastIndexHourEntry& entry) {
    return AppendFastIndexEntries(archiveFolder, std::vector<FastIndexHourEntry>{entry});
}

bool AppendFastIndexEntries(const std::string& archiveFolder, const std::vector<FastIndexHourEntry>& entries) {
    const std::string path = FastIndexPath(archiveFolder);
    // With O_APPEND each write lands at the current end, even if the file grew after the size was
    // read.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        Log()->Message("[FS][INDEX][FASTINDEX] Failed to open \"%s\". Error code: %s.", path.c_str(),
                       ErrnoText().c_str());
        return false;
    }
    // The end offset is the current length; 0 means a new or empty file that still needs its
    // header.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        Log()->Message("[FS][INDEX][FASTINDEX] Failed to read file size \"%s\".", path.c_str());
        ::close(fd);
        return false;
    }
    // Entries added to a cut file could make it pass for a whole one that
    // lacks what was cut off: it stays as the loader refuses it until it is
    // saved whole again.
    if (size != 0 && !IsWholeFastIndexSize(static_cast<uint64_t>(size))) {
        Log()->Message("[FS][INDEX][FASTINDEX] \"%s\" is cut short: no entry is added to it.", path.c_str());
        ::close(fd);
        return false;
    }
    bool ok = true;
    if (size == 0) {
        const std::vector<uint8_t> header = BuildFastIndexHeader(NowUnixMs());
        // When the header fails no entries follow; whatever part of it reached the file fails the
        // length check on later appends and loads.
        if (!WriteAll(fd, header.data(), header.size())) {
            Log()->Message("[FS][INDEX][FASTINDEX] Failed to save header to \"%s\".", path.c_str());
            ok = false;
        }
    }
    if (ok) {
        std::vector<uint8_t> bytes;
        for (const FastIndexHourEntry& entry : entries) AppendFastIndexEntryBytes(bytes, entry);
        if (!WriteAll(fd, bytes.data(), bytes.size())) {
            Log()->Message("[FS][INDEX][FASTINDEX] Failed to add entry to \"%s\".", path.c_str());
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

bool LoadFastIndex(const std::string& archiveFolder, uint64_t& fileSize, FastIndexMap& hours) {
    // Reset first so every failure path reports 0; on success it holds the file's length.
    fileSize = 0;
    const std::string path = FastIndexPath(archiveFolder);
    auto failOpen = [&] {
        QOR_LOG_ERROR(Log(), "[FS][INDEX][FASTINDEX][LOAD][ERROR] Failed to load fast index file \"%s\", error code: %s.",
                      path.c_str(), ErrnoText().c_str());
        return false;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failOpen();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // fstat succeeding on a file that is not regular leaves errno as it was; EINVAL gives the
        // log a code when that was 0.
        if (errno == 0) errno = EINVAL;
        ::close(fd);
        return failOpen();
    }
    const size_t size = static_cast<size_t>(st.st_size);
    const uint8_t* data = nullptr;
    void* mapped = MAP_FAILED;
    // An empty file is not mapped: data stays null, and the header check below fails on the size
    // before memcmp would read it.
    if (size > 0) {
        mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            ::close(fd);
            return failOpen();
        }
        data = static_cast<const uint8_t*>(mapped);
    }
    ::close(fd);
    fileSize = size;

    bool ok = size >= kFastIndexHeaderSize && std::memcmp(data, kMagic, sizeof kMagic) == 0 &&
              GetLe(data + 10, 8) == kFastIndexVersion;
    if (!ok) {
        QOR_LOG_ERROR(Log(), "[FS][INDEX][FASTINDEX][HEADER][ERROR] Failed to check header for fast index file \"%s\".",
                      path.c_str());
    } else if (!IsWholeFastIndexSize(size)) {
        // A file cut short lists only some of the hours: the index files
        // give them all.
        ok = false;
        QOR_LOG_ERROR(Log(),
                      "[FS][INDEX][FASTINDEX][LOAD][ERROR] Fast index file \"%s\" is cut short: %zu bytes after its "
                      "header are not one or more whole entries.",
                      path.c_str(), size - kFastIndexHeaderSize);
    } else {
        // Entries are merged into `hours`, which is never cleared: cameras already there keep
        // their hours and a repeated hour collapses in the set. Nothing is added when the header
        // or length check fails.
        for (size_t offset = kFastIndexHeaderSize; offset + kFastIndexEntrySize <= size; offset += kFastIndexEntrySize) {
            const int32_t camera = static_cast<int32_t>(static_cast<uint32_t>(GetLe(data + offset + 1, 4)));
            const int32_t hour = static_cast<int32_t>(static_cast<uint32_t>(GetLe(data + offset + 5, 4)));
            hours[camera].insert(hour);
        }
    }
    if (mapped != MAP_FAILED) ::munmap(mapped, size);
    return ok;
}

bool DeleteFastIndex(const std::string& archiveFolder) {
    const std::string path = FastIndexPath(archiveFolder);
    // A missing file is logged and returned as a failure like any other unlink error.
    if (::unlink(path.c_str()) == 0) {
        Log()->Message("[FS][INDEX][FASTINDEX][DELETE] File \"%s\" removed.", path.c_str());
        return true;
    }
    QOR_LOG_ERROR(Log(), "[FS][INDEX][FASTINDEX][DELETE][ERROR] Failed to delete fast index file: \"%s\", error code: %s.",
                  path.c_str(), ErrnoText().c_str());
    return false;
}
