/*
 * Keeps one cache entry per settings path, holding the file's exact bytes, the channel records
 * parsed from them and the files saved from them. LoadInto reads the file, then checks under the
 * lock whether the cached bytes match; on a match it merges the cached records, otherwise it
 * parses outside the lock and stores a fresh entry. Save looks up output cached under the same
 * path, bytes and kept ids and writes it into `temp`; otherwise it runs Settings::Save, reads
 * `temp` back and caches what it wrote.
 */
#include "export/SourceSettings.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/path.hpp>

#include "archive/files/XmlArchiveCheck.h"
#include "export/ExportFiles.h"

namespace Storage {

std::string ReadSettingsFile(const std::string& path)
{
    std::string bytes;
    const int error = ReadWholeFile(path, Settings::kMaxFileBytes, bytes);
    // EFBIG is what ReadWholeFile reports past kMaxFileBytes; it becomes the archive error
    // Settings::Load gives for such a file.
    if (error == EFBIG)
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, path.c_str());
    if (error != 0)
        throw boost::filesystem::filesystem_error(
            "Export: cannot read the file", boost::filesystem::path(path),
            boost::system::error_code(error, boost::system::system_category()));
    return bytes;
}

SourceSettings& SourceSettings::Instance()
{
    static SourceSettings* const cache = new SourceSettings;  // never destroyed: exports may run at exit
    return *cache;
}

std::string SourceSettings::LoadInto(const std::string& path, Settings& settings)
{
    std::string bytes = ReadSettingsFile(path);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto entry = m_entries.find(path);
        // A hit needs identical bytes, so any change in content, even at the same size, parses
        // again.
        if (entry != m_entries.end() && entry->second.bytes == bytes) {
            Merge(entry->second.channels, settings);
            return bytes;
        }
    }
    // Parsing runs without the lock: two threads loading the same path may both parse, and the
    // later store wins.
    Settings loaded;
    loaded.LoadBytes(bytes, path);
    std::map<int32_t, ChannelInfo> channels;
    for (const int32_t id : loaded.GetChannelIds())
        channels.emplace(id, loaded.GetChannelInfo(id));
    Merge(channels, settings);
    std::lock_guard<std::mutex> lock(m_lock);
    // At 16 entries every entry is dropped, not just one.
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    // A new entry starts with no saved files, since they came from other bytes.
    m_entries[path] = Entry{bytes, std::move(channels), {}};
    return bytes;
}

void SourceSettings::Save(const std::string& path, const std::string& bytes, const Settings& settings,
                          const std::string& temp)
{
    const std::vector<int32_t> kept = settings.GetChannelIds();
    std::optional<std::string> saved;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto entry = m_entries.find(path);
        if (entry != m_entries.end() && entry->second.bytes == bytes) {
            const auto written = entry->second.saved.find(kept);
            if (written != entry->second.saved.end())
                saved = written->second;
        }
    }
    if (saved) {
        WriteNewFile(temp, *saved);
        return;
    }
    settings.Save(temp);
    std::ifstream stream(temp, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A failed read-back leaves `temp` as written but caches nothing.
    if (!stream.good() && !stream.eof())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto entry = m_entries.find(path);
    // Another load may have replaced the entry meanwhile; output saved from older bytes is not
    // cached under the new ones.
    if (entry == m_entries.end() || entry->second.bytes != bytes)
        return;
    if (entry->second.saved.size() >= kMaxSaved)
        entry->second.saved.clear();
    entry->second.saved[kept] = std::move(written);
}

void SourceSettings::Merge(const std::map<int32_t, ChannelInfo>& channels, Settings& settings)
{
    const std::vector<int32_t> present = settings.GetChannelIds();
    for (const auto& [id, info] : channels)
        if (std::find(present.begin(), present.end(), id) == present.end())
            settings.GetChannel(id) = info;
}

}  // namespace Storage
