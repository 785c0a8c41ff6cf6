#include "archive/files/ArchiveSettings.h"


#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/split_member.hpp>

#include "archive/files/VolumePaths.h"
#include "archive/files/XmlArchiveCheck.h"
#include "platform/File.h"

namespace {

// What the file's "info" element holds. Loading inserts the channels as soon
// as the "channels" element was read, so that a fault further on (a missing
// closing tag) leaves them in place.
struct SettingsRecord {
    std::map<int32_t, ChannelInfo>* target = nullptr;
    std::vector<ChannelInfo> channels;

    template <class Archive>
    void save(Archive& ar, const unsigned int /*version*/) const {
        ar << BOOST_SERIALIZATION_NVP(channels);
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int version) {
        CheckRecordVersion<Archive>(version);
        ar >> BOOST_SERIALIZATION_NVP(channels);
        for (auto& channel : channels) target->emplace(channel.id, channel);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

constexpr size_t kMaxSettingsBytes = Settings::kMaxFileBytes;


}  // namespace

BOOST_CLASS_VERSION(SettingsRecord, 0)

ChannelInfo::ChannelInfo(int32_t channelId) : id(channelId), name(std::to_wstring(channelId)) {}

void Settings::Save(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Written beside the target and renamed over it, so an interrupted save
    // never leaves a file cut short in place of the old one.
    const std::string temp = platform::File::TemporaryPathBeside(path);
    try {
        std::wostringstream document;
        SettingsRecord record;
        {
            boost::archive::xml_woarchive archive(document);
            record.channels.reserve(m_channels.size());
            for (const auto& channel : m_channels) record.channels.push_back(channel.second);
            const SettingsRecord& info = record;
            archive << boost::serialization::make_nvp("info", info);
        }
        // A channel's name is stored without characters XML cannot hold.
        const std::string bytes = XmlArchiveFileBytes(document.str());
        // The system's error goes with the failure: a caller tells a full
        // disk from other failures by it.
        errno = 0;
        std::ofstream stream(temp, std::ios::out | std::ios::trunc | std::ios::binary);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.close();
        if (!stream)
            throw std::system_error(errno != 0 ? errno : EIO, std::system_category(), "Writing " + path + " failed");
        if (std::rename(temp.c_str(), path.c_str()) != 0)
            throw std::system_error(errno, std::system_category(), "Renaming " + temp + " failed");
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

void Settings::Load(const std::string& path) {
    std::string bytes;
    if (!ReadXmlArchiveFile(path, kMaxSettingsBytes, bytes))
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                                path.c_str());
    LoadBytes(bytes, path);
}

void Settings::LoadBytes(const std::string& bytes, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const XmlArchiveCheck check = CheckXmlArchive(
        bytes, "info", kMaxSettingsBytes,
        {"channels", "count", "item_version", "item", "id", "name", "titles", "SyncedTime", "SyncedSourceId",
         "SyncedSourceType", "RotateAngle", "font_name", "font_size", "font_color", "x", "y", "w", "h", "title_name",
         "title_id"});
    if (check == XmlArchiveCheck::Unsafe)
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                                path.c_str());
    std::wistringstream stream(XmlArchiveWideText(bytes));
    CheckedXmlWIArchive archive(stream);
    SettingsRecord record;
    record.target = &m_channels;
    archive >> boost::serialization::make_nvp("info", record);
    // Thrown while the archive lives, so that its destructor does not check
    // the closing tags of a damaged file (and end the process doing so).
    if (check == XmlArchiveCheck::Damaged)
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                                path.c_str());
}

ChannelInfo& Settings::GetChannel(int32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_channels.find(id);
    if (it == m_channels.end()) it = m_channels.emplace(id, ChannelInfo(id)).first;
    return it->second;
}

ChannelInfo Settings::GetChannelInfo(int32_t id) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_channels.find(id);
    return it == m_channels.end() ? ChannelInfo(id) : it->second;
}

void Settings::RemoveChannel(int32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_channels.erase(id);
}

std::vector<int32_t> Settings::GetChannelIds() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<int32_t> ids;
    for (const auto& channel : m_channels) ids.push_back(channel.first);
    return ids;
}

size_t Settings::GetChannelCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_channels.size();
}

std::string ArchiveSettingsPath(const std::string& folder) {
    return VolumePaths::ChildNoCase(folder, kArchiveSettingsFileName);
}
