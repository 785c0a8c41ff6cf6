/*
 * Writes test archive trees to disk and reads their index files back. ArchiveTree collects index
 * records per local hour folder as Add creates placeholder archive files. WriteIndexes then
 * encodes each hour's list through EncodeIdxFile, so records only reach disk for Add calls made
 * before it. BuildSyntheticArchive drives several trees at once, and ReadIdxRecords and
 * FolderListing inspect the result.
 */
#include "support/ArchiveTree.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    // Little-endian: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::tm LocalTm(int64_t unixMs) {
    std::time_t t = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::vector<uint8_t> EncodeIdxFile(uint32_t version, const std::vector<IdxRecord>& records) {
    std::vector<uint8_t> out;
    Put32(out, version);
    for (const auto& r : records) {
        Put32(out, r.beginS);
        Put32(out, r.endS);
        Put32(out, r.fileId);
        out.push_back(r.volume);
        // Record sizes: 15 bytes in 0xAAFF (no millisecond parts, 2-byte camera), 25 in 0xAB01,
        // and 23 for any other version, which gets the millisecond parts and a 2-byte camera.
        if (version != 0xAAFF) {
            Put32(out, r.beginMsPart);
            Put32(out, r.endMsPart);
        }
        if (version == 0xAB01) {
            Put32(out, r.camera);
        } else {
            out.push_back(static_cast<uint8_t>(r.camera));
            out.push_back(static_cast<uint8_t>(r.camera >> 8));
        }
    }
    return out;
}

std::string LocalHourFolder(int64_t unixMs) {
    const std::tm tm = LocalTm(unixMs);
    char buf[32];
    // tm_year counts from 1900, so % 100 keeps two digits: 26 October 2024, 14:xx local, gives
    // "26-10-24 14".
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d %02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour);
    return buf;
}

std::string LocalIndexName(int64_t unixMs) {
    const std::tm tm = LocalTm(unixMs);
    char buf[32];
    // Same fields without separators, the name WriteIndexes derives from the folder name:
    // "26102414".
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour);
    return buf;
}

std::string ArchiveFileName(int camera, uint32_t fileId) {
    char buf[48];
    if (camera <= 99)
        std::snprintf(buf, sizeof buf, "%X._%02d", fileId, camera);
    else
        std::snprintf(buf, sizeof buf, "%X._%02X", fileId, camera + 60);
    return buf;
}

int64_t LocalUnixMs(int year, int month, int day, int hour, int minute, int second, int ms) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm)) * 1000 + ms;
}

void MakeFolders(const std::string& path) {
    std::error_code ec;
    // Errors are ignored here; a folder that could not be made surfaces when WriteFileBytes fails
    // to write the file in it.
    std::filesystem::create_directories(path, ec);
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    MakeFolders(std::filesystem::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

ArchiveTree::ArchiveTree(std::string root, bool videoFolder) : m_root(std::move(root)), m_videoFolder(videoFolder) {
    // Made up front so a tree with no records still has its INDEX and PROTECTED folders.
    MakeFolders(IndexFolder());
    MakeFolders(ArchiveFolder() + "/PROTECTED");
}

std::string ArchiveTree::ArchiveFolder() const { return m_videoFolder ? m_root + "/VIDEO" : m_root; }

void ArchiveTree::Add(const TreeRecord& r) { Add(r, r.beginMs); }

void ArchiveTree::Add(const TreeRecord& r, int64_t folderMs) {
    const std::string folder = LocalHourFolder(folderMs);
    // A one-byte file; the record's times are kept only in the index.
    WriteFileBytes(ArchiveFolder() + "/" + folder + "/" + ArchiveFileName(r.camera, r.fileId), {0x00});
    IdxRecord idx;
    // Seconds and remainder: 1729990800123 ms becomes beginS 1729990800 and beginMsPart 123.
    idx.beginS = static_cast<uint32_t>(r.beginMs / 1000);
    idx.endS = static_cast<uint32_t>(r.endMs / 1000);
    idx.fileId = r.fileId;
    idx.beginMsPart = static_cast<uint32_t>(r.beginMs % 1000);
    idx.endMsPart = static_cast<uint32_t>(r.endMs % 1000);
    idx.camera = static_cast<uint32_t>(r.camera);
    m_hours[folder].push_back(idx);
}

void ArchiveTree::WriteIndexes(uint32_t version, uint8_t volumeByte) {
    for (auto& hour : m_hours) {
        std::string name;
        for (char c : hour.first)
            if (c != '-' && c != ' ') name += c;
        // Overwrites the stored records, so a later call with another volume byte rewrites them
        // all.
        for (auto& r : hour.second) r.volume = volumeByte;
        WriteFileBytes(IndexFolder() + "/" + name + ".idx", EncodeIdxFile(version, hour.second));
    }
}

size_t ArchiveTree::RecordCount() const {
    size_t n = 0;
    for (const auto& hour : m_hours) n += hour.second.size();
    return n;
}

size_t BuildSyntheticArchive(const std::vector<std::string>& drives, int cameras, int days, int filesPerHour,
                             int year, int month, int day) {
    std::vector<ArchiveTree> trees;
    for (const auto& d : drives) trees.emplace_back(d);
    const int64_t start = LocalUnixMs(year, month, day, 0);
    const int64_t fileMs = 3600000 / filesPerHour;
    uint32_t fileId = 1;
    size_t total = 0;
    for (int h = 0; h < days * 24; ++h) {
        // Hour h goes to drive h modulo the number of drives.
        ArchiveTree& tree = trees[static_cast<size_t>(h) % trees.size()];
        // Hours advance in absolute time from local midnight, so across a clock change the local
        // hour folders follow the clock rather than h.
        const int64_t hourStart = start + int64_t(h) * 3600000;
        for (int c = 1; c <= cameras; ++c)
            for (int f = 0; f < filesPerHour; ++f) {
                // Each camera begins 10 ms after the one before; ending 100 ms short of fileMs
                // leaves a gap before the camera's next file.
                const int64_t begin = hourStart + f * fileMs + c * 10;
                tree.Add({c, fileId++, begin, begin + fileMs - 100});
                ++total;
            }
    }
    // The volume byte is the drive's position in drives.
    for (size_t v = 0; v < trees.size(); ++v) trees[v].WriteIndexes(0xAB01, static_cast<uint8_t>(v));
    return total;
}

std::vector<IndexRecord> ReadIdxRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&bytes](size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
    };
    std::vector<IndexRecord> records;
    // A missing or unreadable file yields no bytes and so no records.
    if (bytes.size() < 4 || word(0) != 0xAB01) return records;
    // Offsets in a 25-byte record: 0 begin seconds, 8 file id, 13 begin ms part, 21 camera; a
    // trailing partial record is skipped.
    for (size_t at = 4; at + 25 <= bytes.size(); at += 25)
        records.emplace_back(word(at + 21), word(at + 8), int64_t(word(at)) * 1000 + word(at + 13));
    return records;
}

std::vector<std::string> FolderListing(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that is missing or fails to list ends the loop early, keeping what was collected so
    // far.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testsupport
