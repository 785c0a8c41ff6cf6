/*
 * Loads, keeps and writes the application's settings as a Boost XML archive, and finds a video
 * stored inside a portable player's file. Instance builds the single object once, takes the
 * candidate files (beside the executable, then in the data folder) and calls Load. Load reads the
 * first readable candidate after a shape check and a trial read into a scratch object, sets
 * damaged files aside, and writes the file it read back at once. Values sit in two profiles:
 * Stored, what the file holds, and Live, what the running program uses; ApplyStartOptions changes
 * Live and keeps Save from copying it back. Save writes every candidate, leaving out paths whose
 * characters XML cannot hold; title flags and the embedded-video state each have their own mutex.
 */
#include "config/QApplicationSettings.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/posix_time/time_serialize.hpp>
#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "FSImplementation/FSInfo.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "archive/files/XmlArchiveCheck.h"
#include "config/ApplicationTexts.h"
#include "config/QOemSettings.h"
#include "config/StartOptions.h"
#include "base/Log.h"
#include "base/MiniDumper.h"
#include "base/ParentProcess.h"
#include "base/Registry.h"
#include "base/StringConv.h"

// Version 2 is written into every file; serialize reads Antialiasing only from version 2 and
// CamSettings only from version 1, and ReadFile rewrites any later Settings version down to 2.
BOOST_CLASS_VERSION(QApplicationSettings, 2)
BOOST_CLASS_VERSION(Storage::ExportTask, 0)
BOOST_CLASS_VERSION(CameraSettings, 0)
BOOST_CLASS_VERSION(TitleSetting, 0)

namespace {

// The export folder is written with the user's documents folder swapped for this token
// (SaveToFile), and Load swaps the current documents folder back in.
const std::wstring kDocumentsPlaceholder = L"%USER_DOCUMENTS_PATH%";

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again; an empty `from` returns at once, since searching for it would find a match at every
// position and never end. Example: "%A%x" with from "%A%" and to "/d/" gives "/d/x".
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The file holds narrow texts as characters; they go through the wide form
// so that UTF-8 bytes come back unchanged whatever the C locale.
template <class Archive>
void NarrowText(Archive& ar, const char* name, std::string& text)
{
    // On saving, the wide copy is what gets written; on loading, the value read replaces `text`
    // only after the read succeeds.
    std::wstring wide = StringToWString(text);
    ar& boost::serialization::make_nvp(name, wide);
    if constexpr (Archive::is_loading::value)
        text = WStringToString(wide);
}

// The setting is read into a plain T and serialized through that copy, so the archive never
// touches the SettingValue itself; on loading, the value goes back through store().
template <class Archive, class T>
void Whole(Archive& ar, const char* name, SettingValue<T>& value)
{
    T plain = value.load();
    ar& boost::serialization::make_nvp(name, plain);
    if constexpr (Archive::is_loading::value)
        value.store(plain);
}

// The path for a log line, each character XML cannot hold written as its
// code ("\x1B").
std::string ShownPath(const std::wstring& path)
{
    // Example: a path "a" + U+001B + "b" is shown as "a\x1Bb"; every character XML can hold is
    // kept as it is.
    std::wstring shown;
    for (const wchar_t c : path) {
        if (XmlCanHold(c))
            shown.push_back(c);
        else
            shown += (boost::wformat(L"\\x%02X") % static_cast<uint32_t>(c)).str();
    }
    return WStringToString(shown);
}

// A path is stored as it is or not at all. The file leaves out of every
// text the characters XML cannot hold; a path without them names another
// folder (or none), which the next start would open in its place.
bool StorablePath(const std::wstring& path)
{
    return std::all_of(path.begin(), path.end(), XmlCanHold);
}

// A narrow path is stored through its wide form: bytes that are not UTF-8
// would come back as other characters.
bool StorablePath(const std::string& path)
{
    const std::wstring wide = StringToWString(path);
    // Example: bytes that are not valid UTF-8 do not survive the trip to wide and back, so the
    // comparison fails and the path is not stored.
    return WStringToString(wide) == path && StorablePath(wide);
}

// Each mode's list keeps the paths that can be stored, in their order.
std::map<int, std::vector<std::wstring>> StorableFolders(const std::map<int, std::vector<std::wstring>>& folders)
{
    std::map<int, std::vector<std::wstring>> kept;
    for (const auto& [mode, paths] : folders) {
        // A mode whose paths are all dropped still appears, with an empty list, so every mode in
        // the input is written.
        std::vector<std::wstring>& list = kept[mode];
        std::copy_if(paths.begin(), paths.end(), std::back_inserter(list),
                     [](const std::wstring& path) { return StorablePath(path); });
    }
    return kept;
}

// A path-valued element: written as `storable` gives it, read as it is.
template <class Archive, class T, class Storable>
void PathElement(Archive& ar, const char* name, T& value, Storable storable)
{
    // Only a filtered copy is written; the member itself keeps every path, including those that
    // cannot be stored.
    if constexpr (Archive::is_loading::value) {
        ar& boost::serialization::make_nvp(name, value);
    } else {
        T stored = storable(value);
        ar& boost::serialization::make_nvp(name, stored);
    }
}

// An empty location stays empty rather than becoming "/"; "/home/u" becomes "/home/u/" and
// "/home/u/" is left unchanged.
std::wstring WithSlash(QString folder)
{
    if (folder.isEmpty())
        return {};
    if (!folder.endsWith('/'))
        folder += '/';
    return folder.toStdWString();
}

std::string ExecutablePath()
{
    // Without a QCoreApplication the path comes from /proc/self/exe; if that link cannot be read,
    // the result is an empty string.
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationFilePath().toStdString();
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

}  // namespace

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, Storage::ExportTask& task, unsigned /*version*/)
{
    // Channel ids are written in wide form and converted back only when loading, as NarrowText
    // does for single strings.
    std::vector<std::wstring> ids = StringVectorToWStringVector(task.ChannelIds);
    ar& make_nvp("ChannelIds", ids);
    if constexpr (Archive::is_loading::value)
        task.ChannelIds = WStringVectorToStringVector(ids);
    ar& make_nvp("FromTime", task.FromTime);
    ar& make_nvp("ToTime", task.ToTime);
    NarrowText(ar, "PrefixFileName", task.PrefixFileName);
    NarrowText(ar, "OutputContainer", task.OutputContainer);
}

template <class Archive>
void serialize(Archive& ar, CameraSettings& camera, unsigned /*version*/)
{
    ar& make_nvp("Lens", camera.Lens);
    ar& make_nvp("Pos", camera.Pos);
    ar& make_nvp("Display", camera.Display);
    ar& make_nvp("Rotation", camera.Rotation);
}

template <class Archive>
void serialize(Archive& ar, TitleSetting& title, unsigned /*version*/)
{
    ar& make_nvp("Enabled", title.Enabled);
}

}  // namespace boost::serialization

namespace {
// Set while Load writes a file back: the values just read are kept rather
// than refreshed from a live profile that still holds its defaults.
thread_local bool t_keepOpenedValues = false;
}  // namespace

// The archive reads elements in the order they are written, so this sequence is the file's layout:
// an element may only be added in a new class version, behind a version test like those below.
template <class Archive>
void QApplicationSettings::serialize(Archive& ar, unsigned version)
{
    using boost::serialization::make_nvp;
    constexpr bool loading = Archive::is_loading::value;
    Whole(ar, "PlayCycle", PlayCycle);
    PathElement(ar, "VideoFolders", Stored.VideoFolders, StorableFolders);
    ar& make_nvp("Channels", Stored.Channels);
    Whole(ar, "WindowLeft", WindowLeft);
    Whole(ar, "WindowTop", WindowTop);
    Whole(ar, "WindowWidth", WindowWidth);
    Whole(ar, "WindowHeight", WindowHeight);
    Whole(ar, "State", State);
    Whole(ar, "Debug", Debug);
    Whole(ar, "SourceMode", Stored.SourceMode);
    Whole(ar, "VideoSequenceItemViewMode", VideoSequenceItemViewMode);
    Whole(ar, "SkipFrames", SkipFrames);
    Whole(ar, "Render", Render);
    // Files of version 0 or 1 have no Antialiasing element, and the member then keeps its current
    // value.
    if (version >= 2)
        Whole(ar, "Antialiasing", Antialiasing);
    // Left empty, the folder reads back as the default one.
    PathElement(ar, "ExportFolder", Stored.ExportFolder,
                [](const std::wstring& folder) { return StorablePath(folder) ? folder : std::wstring(); });
    ar& make_nvp("ExportTasks", Stored.ExportTasks);
    Whole(ar, "LastPosition", Stored.LastPosition);
    Whole(ar, "Deinterlacing", Deinterlacing);
    Whole(ar, "Watermark", Watermark);
    ar& make_nvp("Layout", Stored.Layout);
    Whole(ar, "TopMost", Stored.TopMost);
    Whole(ar, "SingleAppInstance", Stored.SingleAppInstance);
    Whole(ar, "ShowTitles", Stored.ShowTitles);
    Whole(ar, "ShowTracks", Stored.ShowTracks);
    Whole(ar, "ExportVideo", Stored.ExportVideo);
    Whole(ar, "SourceNativeVideo", Stored.SourceNativeVideo);
    Whole(ar, "SoundVolume", SoundVolume);
    Whole(ar, "RememberVideoSource", RememberVideoSource);
    // Applied after reading and before writing: a file holding 150 yields 100 and -5 yields 0, and
    // an out-of-range value is also clamped in the object before it is saved.
    SoundVolume = std::clamp<int32_t>(SoundVolume, 0, 100);
    // The remembered source names the live list whole: stored only when
    // every path of it is (a path that does not convert would otherwise
    // come back as another).
    bool sourceStorable = true;
    // On a normal save, the position and the joined source paths are copied from Live, so the next
    // start can resume where this run ended; the write-back in Load skips this and keeps the
    // values the file held.
    if (!loading && !t_keepOpenedValues) {
        LastOpenedPosition = Live.LastPosition.load();
        LastOpenedSource = GetSourcePaths();
        const std::vector<std::wstring>& paths = Live.VideoFolders[Live.SourceMode];
        sourceStorable = std::all_of(paths.begin(), paths.end(), [](const std::wstring& p) { return StorablePath(p); });
    }
    Whole(ar, "LastOpenedPosition", LastOpenedPosition);
    // One value naming the whole source: kept whole, or left empty.
    if constexpr (loading) {
        NarrowText(ar, "LastOpenedSource", LastOpenedSource);
    } else {
        // Example: if any live folder of the current mode has a character XML cannot hold, an
        // empty source is written even though LastOpenedSource itself is kept in memory.
        std::string source = sourceStorable && StorablePath(LastOpenedSource) ? LastOpenedSource : std::string();
        NarrowText(ar, "LastOpenedSource", source);
    }
    ar& make_nvp("AppTitle", AppTitle);
    {
        // The titles table is shared with GetTitleEnabled and SetTitleEnabled, so it is serialized
        // only while its mutex is held.
        std::lock_guard<std::mutex> lock(m_titlesLock);
        ar& make_nvp("TitlesSettings", m_titlesSettings);
    }
    if (version >= 1)
        ar& make_nvp("CamSettings", Stored.CamSettings);
    Whole(ar, "FrameBufferForDecode", Stored.FrameBufferForDecode);
}

// The OEM flag picks source mode 1 when all video sources are shown, and mode 2 otherwise.
SettingsProfile::SettingsProfile() : SourceMode(QOemSettings::Instance().ShowAllVideoSource ? 1 : 2) {}

void SettingsProfile::SetChannels(const std::vector<std::wstring>& channels)
{
    Channels = channels;
    // Camera settings whose key is not among the new channels are erased, so the map only ever
    // holds entries for listed channels; duplicates in `channels` are kept as given.
    for (auto it = CamSettings.begin(); it != CamSettings.end();) {
        if (std::find(Channels.begin(), Channels.end(), it->first) == Channels.end())
            it = CamSettings.erase(it);
        else
            ++it;
    }
}

QApplicationSettings::QApplicationSettings() : DecoderThreadCount(ReadDecoderThreadCount()) {}

int32_t QApplicationSettings::ReadDecoderThreadCount()
{
    // Computed once per process: a missing key, a failed read or a value of zero or below all give
    // 1.
    static const int32_t count = [] {
        RegistryKey key("SOFTWARE\\QOR\\Vindara\\Video", false, RegistryKey::kRead);
        const int32_t value = key.IsOpen() ? key.ReadInt("FFTHREADCOUNT", 1) : 1;
        return value > 0 ? value : 1;
    }();
    return count;
}

QApplicationSettings& QApplicationSettings::Instance()
{
    // The lambda runs only on the first call, so candidate files are set and Load runs exactly
    // once; C++ static initialization keeps concurrent first calls from loading twice.
    static QApplicationSettings* settings = [] {
        static QApplicationSettings object;
        object.CandidateFiles = DefaultCandidates();
        object.Load();
        return &object;
    }();
    return *settings;
}

std::vector<std::wstring> QApplicationSettings::DefaultCandidates()
{
    std::vector<std::wstring> candidates;
    const QString exe = QString::fromStdString(ExecutablePath());
    const QFileInfo info(exe);
    QString first = exe;
    // The extension is cut only when the last dot lies after the last slash: "/opt/app/player.bin"
    // gives "/opt/app/player.xml", while "/opt/v1.2/player" gives "/opt/v1.2/player.xml".
    const int dot = first.lastIndexOf('.');
    if (dot > first.lastIndexOf('/'))
        first.truncate(dot);
    candidates.push_back((first + ".xml").toStdWString());

    // Building the candidates also points minidumps at the data folder and creates that folder; a
    // failure to create it is ignored.
    const std::wstring dataFolder = (boost::wformat(L"%1%/%2%") % GetDataLocation() % DataSubfolder()).str();
    const std::string dumps = WStringToString(dataFolder);
    getDefaultDebugInstance()->Message("Path for minidumps: %s", dumps.c_str());
    SetMiniDumpDirectory(dumps.c_str());
    boost::system::error_code error;
    boost::filesystem::create_directories(boost::filesystem::path(dumps), error);
    // QFileInfo::baseName stops at the first dot, so an executable "player.bin" gives "player.xml"
    // in the data folder.
    candidates.push_back(
        (boost::wformat(L"%1%/%2%.%3%") % dataFolder % info.baseName().toStdWString() % L"xml").str());
    return candidates;
}

namespace {

// A settings file holds a few hundred values: far below this.
constexpr size_t kMaxSettingsFileBytes = 16u << 20;

// The file could not be opened or read: it is left where it is.
struct SettingsFileNotRead : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::wstring Trimmed(const std::wstring& text)
{
    // Strips spaces, tabs, CR and LF from both ends; text made only of these gives an empty
    // string.
    const size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

void ReadSettingsText(const std::wstring& text, QApplicationSettings& settings)
{
    std::wistringstream stream(text);
    CheckedXmlWIArchive archive(stream);
    archive >> boost::serialization::make_nvp("Settings", settings);
    // The archive reads its closing tag in its destructor, where running
    // out of text throws and so ends the process: a file cut short after
    // its last value is refused here, while an exception still unwinds.
    const std::streamoff at = stream.tellg();
    // After the read, only whitespace and the archive's closing tag may remain; a failed tellg
    // (negative) counts as a file cut short.
    if (at < 0 || Trimmed(text.substr(static_cast<size_t>(at))) != L"</boost_serialization>")
        throw std::runtime_error("the file ends before its closing tag");
}

}  // namespace

void QApplicationSettings::ReadFile(const std::wstring& path)
{
    // Opening or reading failures throw SettingsFileNotRead, which Load treats as "no file here"
    // and does not set aside; every other exception marks the file as damaged.
    std::ifstream file(WStringToString(path), std::ios::binary);
    if (!file)
        throw SettingsFileNotRead("cannot open " + WStringToString(path));
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw SettingsFileNotRead("cannot read " + WStringToString(path));
    // The file may have been edited or damaged: the archive reads only sound
    // XML shaped as the program writes it.
    switch (CheckXmlArchive(bytes, "Settings", kMaxSettingsFileBytes)) {
    case XmlArchiveCheck::Sound:
        break;
    case XmlArchiveCheck::Damaged:
        throw std::runtime_error("the file is cut short or not shaped as a settings file");
    case XmlArchiveCheck::Unsafe:
        throw std::runtime_error("the file is not well-formed XML or is too large");
    }
    // Only after the check passes is the byte text turned into the wide text the archive reads.
    std::wstring text = XmlArchiveWideText(bytes);
    // A file of a later version is read like the current one: the archive
    // itself refuses class versions it does not know.
    static const std::wregex later(LR"((<Settings class_id="0" tracking_level="0" version=")(\d+)("))");
    std::wsmatch match;
    // Example: a file saying version="3" is read as version="2"; version="2" or lower is left as
    // it is.
    if (std::regex_search(text, match, later) && std::stoul(match[2].str()) > 2)
        text.replace(static_cast<size_t>(match.position(2)), static_cast<size_t>(match.length(2)), L"2");
    // Read whole into a scratch object first: a file that fails part way
    // leaves none of its values behind. The second reading of the same text
    // cannot fail.
    {
        QApplicationSettings scratch;
        ReadSettingsText(text, scratch);
    }
    ReadSettingsText(text, *this);
}

void QApplicationSettings::Load()
{
    // Candidates are tried in order, and the loop stops at the first file that is both read and
    // written back; a file read but not written lets the next candidate be read over the values
    // already taken.
    for (const std::wstring& path : CandidateFiles) {
        try {
            ReadFile(path);
        } catch (const SettingsFileNotRead&) {
            continue;
        } catch (const std::exception& e) {
            // A damaged file would fail at every start: it is set aside
            // (kept for a look) and the next candidate or the defaults serve.
            const std::string damaged = WStringToString(path);
            const std::string aside = damaged + ".bad";
            // Renaming fails, for example, in a folder without write access; either way a note is
            // kept in LoadNotes and the loop moves on.
            if (std::rename(damaged.c_str(), aside.c_str()) == 0)
                LoadNotes.push_back((boost::format("Settings file '%1%' does not load (%2%); set aside as '%3%'.") %
                                     damaged % e.what() % aside)
                                        .str());
            else
                LoadNotes.push_back(
                    (boost::format("Settings file '%1%' does not load (%2%) and cannot be set aside.") % damaged %
                     e.what())
                        .str());
            continue;
        }
        // Writing back at once puts the file into the current version's shape; the flag keeps
        // serialize from replacing the opened source and position with Live, which still holds
        // defaults at this point.
        t_keepOpenedValues = true;
        const bool written = SaveToFile(path);
        t_keepOpenedValues = false;
        if (written)
            break;
    }
    // An empty folder (no file, or one whose path was not storable) becomes "<documents>/<data
    // subfolder>Export/Screenshots/" once the placeholder is expanded below.
    if (Stored.ExportFolder.empty())
        Stored.ExportFolder = (boost::wformat(L"%1%/%2%") % kDocumentsPlaceholder % ScreenshotsSubfolder()).str();
    ReplaceAll(Stored.ExportFolder, kDocumentsPlaceholder, GetDocumentsLocation());
    // Live starts as a copy of the loaded profile; SaveLiveValues lets Save copy Live back until
    // ApplyStartOptions clears it.
    Live = Stored;
    SaveLiveValues = true;
}

void QApplicationSettings::Save()
{
    // With start options applied, Stored stays as loaded, so a source given on the command line is
    // not written as the remembered folders.
    if (SaveLiveValues)
        Stored = Live;
    // These warnings only report paths left out; the filtering itself happens in serialize through
    // StorableFolders and the export-folder lambda.
    std::vector<std::wstring> unsaved;
    for (const auto& [mode, paths] : Stored.VideoFolders)
        std::copy_if(paths.begin(), paths.end(), std::back_inserter(unsaved),
                     [](const std::wstring& path) { return !StorablePath(path); });
    std::wstring exportFolder = Stored.ExportFolder;
    ReplaceAll(exportFolder, GetDocumentsLocation(), kDocumentsPlaceholder);
    if (!StorablePath(exportFolder))
        unsaved.push_back(Stored.ExportFolder);
    for (const std::wstring& path : unsaved)
        getDefaultDebugInstance()->Warning(
            "The path '%s' holds characters the settings file cannot hold: it is not remembered",
            ShownPath(path).c_str());
    // Unlike Load, which stops at the first file written, every candidate is written and a failure
    // on one does not stop the rest.
    for (const std::wstring& path : CandidateFiles)
        SaveToFile(path);
}

bool QApplicationSettings::SaveToFile(const std::wstring& path)
{
    // Stored.ExportFolder itself keeps the placeholder from here on, not just the written copy;
    // Load is what expands it again.
    ReplaceAll(Stored.ExportFolder, GetDocumentsLocation(), kDocumentsPlaceholder);
    return SaveXmlWArchiveFile(WStringToString(path), [this](boost::archive::xml_woarchive& archive) {
        archive << boost::serialization::make_nvp("Settings", *this);
    });
}

void QApplicationSettings::ApplyStartOptions(const StartOptions& options)
{
    if (!options.source.empty()) {
        // A type outside 0..2 leaves the previous mode, and the paths then go into that mode's
        // list.
        const std::vector<std::string> paths = Storage::FSInfo::splitPaths(options.source);
        if (!paths.empty()) {
            // A path that cannot be examined keeps the previous mode.
            const Storage::FileSystemType type = Storage::GetFileSystemType(paths.front());
            const int mode = static_cast<int>(type);
            if (mode >= 0 && mode <= 2)
                Live.SourceMode = mode;
        }
        // The list is replaced even when splitting yields no paths, leaving the mode with an empty
        // list.
        Live.VideoFolders[Live.SourceMode] = StringVectorToWStringVector(paths);
        Live.SetChannels(StringVectorToWStringVector(options.channels));
        // From here on, Save writes Stored as loaded rather than these command-line values.
        SaveLiveValues = false;
        // With no time given, the position is resumed only when the source string equals the one
        // last opened exactly; any other source starts at 0.
        if (options.time.is_special()) {
            Live.LastPosition = options.source == LastOpenedSource ? LastOpenedPosition.load() : 0;
        } else {
            const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
            // Milliseconds since 1970-01-01: a start time of 1970-01-01 00:00:01 gives 1000.
            Live.LastPosition = static_cast<uint64_t>((options.time - epoch).total_microseconds() / 1000);
        }
    }
    if (!options.destination.empty()) {
        Live.ExportFolder = StringToWString(options.destination);
        // A destination replaces every queued export with this single task, at row 0, over the
        // given channels and time range.
        Storage::ExportTask task;
        task.row = 0;
        task.ChannelIds = options.channels;
        task.FromTime = options.from;
        task.ToTime = options.to;
        Live.ExportTasks = {task};
    }
    // Each of these options is -1 when not given and leaves the setting as it is; 1 turns it on
    // and any other value off.
    if (options.topmost != -1)
        Live.TopMost = options.topmost == 1;
    if (options.single != -1)
        Live.SingleAppInstance = options.single == 1;
    if (options.titles != -1)
        Live.ShowTitles = options.titles == 1;
}

std::string QApplicationSettings::GetSourcePaths()
{
    // Joins only the current mode's list; operator[] adds an empty list for a mode not yet
    // present.
    return Storage::FSInfo::joinPaths(WStringVectorToStringVector(Live.VideoFolders[Live.SourceMode]));
}

std::vector<TitleSetting>& QApplicationSettings::Entry(int channel, int title, bool defaultValue)
{
    // The caller must hold m_titlesLock. The table grows on demand: for channel 2 and title 3 on
    // an empty table, rows 0..2 are added and row 2 gets four entries, each set to defaultValue;
    // existing entries are never changed here.
    if (channel < 0 || title < 0)
        throw std::out_of_range("negative channel or title index");
    if (m_titlesSettings.size() <= static_cast<size_t>(channel))
        m_titlesSettings.resize(static_cast<size_t>(channel) + 1);
    std::vector<TitleSetting>& row = m_titlesSettings[static_cast<size_t>(channel)];
    if (row.size() <= static_cast<size_t>(title))
        row.resize(static_cast<size_t>(title) + 1, TitleSetting{defaultValue});
    return row;
}

bool QApplicationSettings::GetTitleEnabled(int channel, int title, bool defaultValue)
{
    std::lock_guard<std::mutex> lock(m_titlesLock);
    // Reading an unknown title adds it with the default, so it is kept and saved like a title that
    // was set.
    return Entry(channel, title, defaultValue)[static_cast<size_t>(title)].Enabled;
}

void QApplicationSettings::SetTitleEnabled(int channel, int title, bool enabled)
{
    std::lock_guard<std::mutex> lock(m_titlesLock);
    Entry(channel, title, enabled)[static_cast<size_t>(title)].Enabled = enabled;
}

std::vector<std::vector<TitleSetting>> QApplicationSettings::GetTitlesSettings() const
{
    std::lock_guard<std::mutex> lock(m_titlesLock);
    // Returns a copy taken under the lock, so callers can read it without holding the mutex.
    return m_titlesSettings;
}

void QApplicationSettings::SetTitlesSettings(std::vector<std::vector<TitleSetting>> settings)
{
    std::lock_guard<std::mutex> lock(m_titlesLock);
    m_titlesSettings = std::move(settings);
}

// --- portable players ---

bool QApplicationSettings::FileContainVideo(const std::string& path, int64_t& offset, EmbeddedVideoKey& key,
                                            bool /*pathIsAnsi: narrow paths are UTF-8 here*/)
{
    // On every failure path the offset stays 0 and the key all zero, which callers read as "no
    // video".
    offset = 0;
    key.fill(0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            const int64_t fileSize = st.st_size;
            // Only the first min(file size, search window) bytes are mapped and searched for the
            // marker.
            const size_t window = static_cast<size_t>(std::min<int64_t>(fileSize, kEmbeddedVideoSearchWindow));
            void* mapped = ::mmap(nullptr, window, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                const auto* bytes = static_cast<const uint8_t*>(mapped);
                // The first whole marker in the window; a later one would end
                // still nearer the file's end, so only the first can be
                // followed by its key.
                const void* found = ::memmem(bytes, window, kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize);
                if (found != nullptr) {
                    // i is the index of the marker's last byte; the key begins at i + 1 and the
                    // video 17 bytes past i. Example: an 8-byte marker at 100 gives i = 107 and
                    // offset 124.
                    const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes) +
                                     kEmbeddedVideoMarkerSize - 1;
                    const int64_t end = static_cast<int64_t>(i);
                    // The file must reach past offset, so a marker with no video after it is not
                    // reported.
                    if (end + 17 < fileSize) {
                        // A key beyond the mapped window is read from the file.
                        if (i + 17 <= window) {
                            std::memcpy(key.data(), bytes + i + 1, key.size());
                            offset = end + 17;
                        } else if (::pread(fd, key.data(), key.size(), end + 1) ==
                                   static_cast<ssize_t>(key.size())) {
                            offset = end + 17;
                        } else {
                            key.fill(0);
                        }
                    }
                }
                ::munmap(mapped, window);
            }
        }
        ::close(fd);
    }
    // Only a positive offset counts as found; the result is also logged either way.
    if (offset > 0)
        qDebug().noquote() << QString::fromStdString(
            (boost::format("File '%1%' contains video at %2%") % path % offset).str());
    else
        qDebug().noquote() << QString::fromStdString((boost::format("File '%1%' does not contain video") % path).str());
    return offset > 0;
}

void QApplicationSettings::SetParentPathForCheck(std::string path)
{
    std::lock_guard<std::mutex> lock(m_embeddedLock);
    m_parentPathOverride = std::move(path);
    m_hasParentPathOverride = true;
    // Clearing the checked flag makes the next GetEmbeddedVideo scan the new path instead of
    // returning the cached result.
    m_embeddedChecked = false;
}

bool QApplicationSettings::GetEmbeddedVideo(int64_t& offset, EmbeddedVideoKey& key, const std::string& executable)
{
    std::lock_guard<std::mutex> lock(m_embeddedLock);
    // The scan runs once and its result is cached until SetParentPathForCheck; later calls only
    // copy the cached offset and key.
    if (!m_embeddedChecked) {
        std::string path = m_hasParentPathOverride ? m_parentPathOverride : GetParentProcessPath();
        if (!executable.empty())
            path = ResolvePortablePath(path, executable);
        m_embeddedPath.clear();
        if (path.empty()) {
            m_embeddedOffset = 0;
            m_embeddedKey.fill(0);
        } else if (FileContainVideo(path, m_embeddedOffset, m_embeddedKey, !executable.empty())) {
            m_embeddedPath = path;
        }
        m_embeddedChecked = true;
    }
    offset = m_embeddedOffset;
    key = m_embeddedKey;
    // A file with no video leaves offset 0 and a zero key, because FileContainVideo zeroes them
    // before looking.
    return m_embeddedOffset != 0;
}

EmbeddedVideoKey QApplicationSettings::GetEmbeddedVideoKey()
{
    std::lock_guard<std::mutex> lock(m_embeddedLock);
    return m_embeddedKey;
}

std::string QApplicationSettings::GetEmbeddedVideoPath()
{
    std::lock_guard<std::mutex> lock(m_embeddedLock);
    return m_embeddedPath;
}

std::string ResolvePortablePath(const std::string& parentPath, const std::string& executable)
{
    // An absolute executable is used as given.
    if (QFileInfo(QString::fromStdString(executable)).isAbsolute())
        return executable;
    const QString parentName = QFileInfo(QString::fromUtf8(parentPath.c_str())).fileName();
    static const QStringList shells = {"cmd.exe", "sh", "bash", "dash", "zsh", "ksh", "fish", "tcsh", "csh"};
    // Started from a shell, a relative executable is taken from the current working directory
    // rather than beside the shell.
    if (shells.contains(parentName))
        return QFileInfo(QString::fromLocal8Bit(executable.c_str())).absoluteFilePath().toLocal8Bit().toStdString();
    const size_t slash = parentPath.find_last_of('/');
    // Otherwise the executable is taken as a sibling of the parent: parent "/opt/app/launcher" and
    // executable "player" give "/opt/app/player"; a parent path without a slash is returned
    // unchanged.
    if (slash != std::string::npos)
        return parentPath.substr(0, slash) + "/" + executable;
    return parentPath;
}

bool ExtractEmbeddedVideo(const std::string& sourcePath, int64_t offset, const std::string& destination)
{
    // Offset 0 means no video was found, so nothing is extracted.
    if (offset <= 0 || destination.empty())
        return false;
    const QFileInfo sourceInfo(QString::fromStdString(sourcePath));
    // A relative destination is placed beside the portable player.
    QFileInfo target(QString::fromStdString(destination));
    if (target.isRelative())
        target = QFileInfo(QDir(sourceInfo.absolutePath()), QString::fromStdString(destination));
    const std::string targetPath = target.absoluteFilePath().toStdString();
    // Writing over the player file itself is refused, by comparing resolved real paths.
    if (QFileInfo(QString::fromStdString(targetPath)).canonicalFilePath() == sourceInfo.canonicalFilePath())
        return false;
    std::FILE* source = std::fopen(sourcePath.c_str(), "rb");
    if (source == nullptr)
        return false;
    if (fseeko(source, offset, SEEK_SET) != 0) {
        std::fclose(source);
        return false;
    }
    // Data goes to "<target>.part" and is renamed only once every byte is written, so a failed
    // copy never leaves a partial file under the target name.
    const std::string temporary = targetPath + ".part";
    std::FILE* output = std::fopen(temporary.c_str(), "wb");
    if (output == nullptr) {
        std::fclose(source);
        return false;
    }
    // The copy runs in 5 MiB chunks (5 x 1024 x 1024 bytes) from the offset to the end of the
    // file.
    std::vector<char> buffer(5242880);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), source);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, output) != got) {
            ok = false;
            break;
        }
        // A short read ends the loop: at end of file the copy succeeds, and on a read error it
        // fails.
        if (got < buffer.size()) {
            ok = std::ferror(source) == 0;
            break;
        }
    }
    std::fclose(source);
    if (std::fclose(output) != 0)
        ok = false;
    // Any failure, including a failed close or rename, removes the temporary file.
    if (ok && std::rename(temporary.c_str(), targetPath.c_str()) != 0)
        ok = false;
    if (!ok)
        std::remove(temporary.c_str());
    return ok;
}

// --- folders ---

std::wstring GetDataLocation()
{
    // Like GetDocumentsLocation, this ends in "/" unless Qt gives no location, in which case it is
    // empty.
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

std::wstring GetDocumentsLocation()
{
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

std::wstring DataSubfolder()
{
    return CompanyProductPath().toStdWString() + L"/";
}

// Relative to the data location: "<company/product>/Export/", with Screenshots below it.
std::wstring ExportSubfolder()
{
    return DataSubfolder() + L"Export/";
}

std::wstring ScreenshotsSubfolder()
{
    return ExportSubfolder() + L"Screenshots/";
}
