#include "export/SourceSettings.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "export/ExportFiles.h"

namespace Storage {

SourceSettings& SourceSettings::Instance()
{
    static SourceSettings* const cache = new SourceSettings;  // never destroyed: exports may run at exit
    return *cache;
}

std::optional<struct stat> SourceSettings::LoadInto(const std::string& path, Settings& settings)
{
    struct stat before {};
    const bool known = ::stat(path.c_str(), &before) == 0;
    if (known) {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto entry = m_entries.find(path);
        if (entry != m_entries.end() && SameVersion(entry->second.version, before)) {
            Merge(entry->second.channels, settings);
            return before;
        }
    }
    Settings loaded;
    loaded.Load(path);
    std::map<int32_t, ChannelInfo> channels;
    for (const int32_t id : loaded.GetChannelIds())
        channels.emplace(id, loaded.GetChannelInfo(id));
    Merge(channels, settings);
    struct stat after {};
    if (!known || ::stat(path.c_str(), &after) != 0 || !SameVersion(before, after))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    m_entries[path] = Entry{after, std::move(channels), {}};
    return after;
}

void SourceSettings::Save(const std::string& path, const struct stat& version, const Settings& settings,
                          const std::string& temp)
{
    const std::vector<int32_t> kept = settings.GetChannelIds();
    std::optional<std::string> saved;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto entry = m_entries.find(path);
        if (entry != m_entries.end() && SameVersion(entry->second.version, version)) {
            const auto bytes = entry->second.saved.find(kept);
            if (bytes != entry->second.saved.end())
                saved = bytes->second;
        }
    }
    if (saved) {
        WriteNewFile(temp, *saved);
        return;
    }
    settings.Save(temp);
    std::ifstream stream(temp, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof())
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    const auto entry = m_entries.find(path);
    if (entry == m_entries.end() || !SameVersion(entry->second.version, version))
        return;
    if (entry->second.saved.size() >= kMaxSaved)
        entry->second.saved.clear();
    entry->second.saved[kept] = std::move(bytes);
}

bool SourceSettings::SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void SourceSettings::Merge(const std::map<int32_t, ChannelInfo>& channels, Settings& settings)
{
    const std::vector<int32_t> present = settings.GetChannelIds();
    for (const auto& [id, info] : channels)
        if (std::find(present.begin(), present.end(), id) == present.end())
            settings.GetChannel(id) = info;
}

}  // namespace Storage
