// The settings file: every element round trip, older versions, the clamps,
// loading with its write-back, and the command line's overrides.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "base/StringConv.h"
#include "support/FileOwner.h"
#include "support/FileSizeCap.h"
#include "support/TempDir.h"
#include "support/XmlDamage.h"

using gavex_test::ReadFileString;
using gavex_test::TempDir;
using gavex_test::WriteFileString;
namespace pt = boost::posix_time;

namespace {

const char* const kElements[] = {
    "PlayCycle", "VideoFolders", "Channels", "WindowLeft", "WindowTop", "WindowWidth", "WindowHeight",
    "State", "Debug", "SourceMode", "VideoSequenceItemViewMode", "SkipFrames", "Render", "Antialiasing",
    "ExportFolder", "ExportTasks", "LastPosition", "Deinterlacing", "Watermark", "Layout", "TopMost",
    "SingleAppInstance", "ShowTitles", "ShowTracks", "ExportVideo", "SourceNativeVideo", "SoundVolume",
    "RememberVideoSource", "LastOpenedPosition", "LastOpenedSource", "AppTitle", "TitlesSettings",
    "CamSettings", "FrameBufferForDecode"};

// Every stored value away from its default.
void FillEveryValue(QApplicationSettings& s)
{
    s.PlayCycle = true;
    s.Debug = true;
    s.SkipFrames = false;
    s.Render = 0;
    s.Deinterlacing = true;
    s.Antialiasing = false;
    s.Watermark = false;
    s.State = 2;
    s.WindowLeft = 11;
    s.WindowTop = 12;
    s.WindowWidth = 800;
    s.WindowHeight = 600;
    s.VideoSequenceItemViewMode = 0;
    s.SoundVolume = 42;
    s.RememberVideoSource = false;
    s.AppTitle = L"Überwachung";
    s.SetTitlesSettings({{}, {TitleSetting{false}, TitleSetting{true}}});
    SettingsProfile& p = s.Live;
    p.VideoFolders[1] = {L"/media/archive one", L"/mnt/zwei"};
    p.VideoFolders[3] = {L"/home/u/clips"};
    p.SourceMode = 1;
    p.Channels = {L"1", L"7"};
    p.ExportFolder = L"/srv/export/";
    p.SourceNativeVideo = true;
    p.FrameBufferForDecode = 3;
    Storage::ExportTask task;
    task.row = 0;
    task.ChannelIds = {"1", "7"};
    task.FromTime = pt::time_from_string("2024-02-29 23:59:58.250");
    task.ToTime = pt::time_from_string("2024-03-01 00:10:00");
    task.PrefixFileName = "night";
    task.OutputContainer = "mkv";
    p.ExportTasks = {task, Storage::ExportTask{}};
    p.Layout = {3, 0, 1};
    p.TopMost = true;
    p.SingleAppInstance = false;
    p.ShowTitles = false;
    p.ShowTracks = false;
    p.ExportVideo = true;
    p.LastPosition = 1709251198250ull;
    p.CamSettings[L"7"] = CameraSettings{1, 2, 3, 270, QRectF()};
}

void ExpectSameStored(QApplicationSettings& a, QApplicationSettings& b)
{
    EXPECT_EQ(a.PlayCycle, b.PlayCycle);
    EXPECT_EQ(a.Debug, b.Debug);
    EXPECT_EQ(a.SkipFrames, b.SkipFrames);
    EXPECT_EQ(a.Render, b.Render);
    EXPECT_EQ(a.Deinterlacing, b.Deinterlacing);
    EXPECT_EQ(a.Antialiasing, b.Antialiasing);
    EXPECT_EQ(a.Watermark, b.Watermark);
    EXPECT_EQ(a.State, b.State);
    EXPECT_EQ(a.WindowLeft, b.WindowLeft);
    EXPECT_EQ(a.WindowTop, b.WindowTop);
    EXPECT_EQ(a.WindowWidth, b.WindowWidth);
    EXPECT_EQ(a.WindowHeight, b.WindowHeight);
    EXPECT_EQ(a.VideoSequenceItemViewMode, b.VideoSequenceItemViewMode);
    EXPECT_EQ(a.SoundVolume, b.SoundVolume);
    EXPECT_EQ(a.RememberVideoSource, b.RememberVideoSource);
    EXPECT_EQ(a.LastOpenedPosition, b.LastOpenedPosition);
    EXPECT_EQ(a.LastOpenedSource, b.LastOpenedSource);
    EXPECT_EQ(a.AppTitle, b.AppTitle);
    EXPECT_EQ(a.GetTitlesSettings(), b.GetTitlesSettings());
    const SettingsProfile& p = a.Stored;
    const SettingsProfile& q = b.Stored;
    EXPECT_EQ(p.VideoFolders, q.VideoFolders);
    EXPECT_EQ(p.SourceMode, q.SourceMode);
    EXPECT_EQ(p.Channels, q.Channels);
    EXPECT_EQ(p.ExportFolder, q.ExportFolder);
    EXPECT_EQ(p.SourceNativeVideo, q.SourceNativeVideo);
    EXPECT_EQ(p.FrameBufferForDecode, q.FrameBufferForDecode);
    EXPECT_EQ(p.ExportTasks, q.ExportTasks);
    EXPECT_EQ(p.Layout, q.Layout);
    EXPECT_EQ(p.TopMost, q.TopMost);
    EXPECT_EQ(p.SingleAppInstance, q.SingleAppInstance);
    EXPECT_EQ(p.ShowTitles, q.ShowTitles);
    EXPECT_EQ(p.ShowTracks, q.ShowTracks);
    EXPECT_EQ(p.ExportVideo, q.ExportVideo);
    EXPECT_EQ(p.LastPosition, q.LastPosition);
    ASSERT_EQ(p.CamSettings.size(), q.CamSettings.size());
    for (const auto& [id, cam] : p.CamSettings) {
        const CameraSettings& other = q.CamSettings.at(id);
        EXPECT_EQ(std::tie(cam.Lens, cam.Pos, cam.Display, cam.Rotation),
                  std::tie(other.Lens, other.Pos, other.Display, other.Rotation));
    }
}

// A saved file with its class version changed and some elements removed.
std::string Edited(std::string text, int version, const std::vector<std::string>& drop)
{
    text = std::regex_replace(text, std::regex(R"((<Settings [^>]*version=")2("))"), "$01" + std::to_string(version) + "$2");
    for (const std::string& name : drop)
        text = std::regex_replace(text, std::regex("<" + name + "[ >][\\s\\S]*?</" + name + ">\\s*"), "");
    return text;
}

size_t ElementAt(const std::string& text, const std::string& name, size_t from = 0)
{
    const size_t open = text.find("<" + name + ">", from);
    const size_t attributes = text.find("<" + name + " ", from);
    return std::min(open, attributes);
}

std::wstring Wide(const std::string& path)
{
    return std::wstring(path.begin(), path.end());
}

TEST(SettingsFile, EveryElementRoundTripsInOrder)
{
    TempDir dir("settings");
    const std::string path = dir / "player.xml";
    QApplicationSettings written;
    FillEveryValue(written);
    written.CandidateFiles = {Wide(path)};
    written.Save();
    const std::string text = ReadFileString(path);
    ASSERT_NE(text.find("<!DOCTYPE boost_serialization>"), std::string::npos);
    ASSERT_NE(text.find("<Settings class_id=\"0\" tracking_level=\"0\" version=\"2\">"), std::string::npos) << text;
    size_t at = 0;
    for (const char* name : kElements) {
        const size_t found = ElementAt(text, name, at);
        ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
        at = found;
    }
    // The refreshed values are the live ones of the moment of saving.
    EXPECT_EQ(written.LastOpenedSource, "/media/archive one|/mnt/zwei");
    EXPECT_EQ(written.LastOpenedPosition, 1709251198250ull);

    QApplicationSettings read;
    read.CandidateFiles = {Wide(path)};
    read.Load();
    ExpectSameStored(written, read);
    EXPECT_EQ(read.Live.VideoFolders, read.Stored.VideoFolders);
    EXPECT_TRUE(read.SaveLiveValues);
    // The write-back of loading keeps the remembered source and position.
    EXPECT_EQ(read.LastOpenedSource, "/media/archive one|/mnt/zwei");
    EXPECT_EQ(ReadFileString(path), text);
}

// The file's bytes as the program has always written them: boost's wide XML
// archive in UTF-8, characters of two, three and four bytes included.
TEST(SettingsFile, SavedBytesAreThoseOfTheFixture)
{
    TempDir dir("settings");
    QApplicationSettings written;
    FillEveryValue(written);
    written.AppTitle = L"\u00dcberwachung \u76e3\u8996 \U0001F4F9";
    written.CandidateFiles = {Wide(dir / "player.xml")};
    written.Save();
    EXPECT_EQ(ReadFileString(dir / "player.xml"),
              ReadFileString(std::string(GAVEX_SOURCE_DIR) + "/tests/config/data/every-value.xml"));
}

// A save replaces the file as a whole, and the replacement keeps the file's
// mode (a file the user keeps private stays so) and, where the process may
// set it, its owner; no temporary stays beside it.
TEST(SettingsFile, ASaveKeepsTheFilesModeAndOwner)
{
    TempDir dir("settings");
    const std::string path = dir / "player.xml";
    QApplicationSettings s;
    ASSERT_TRUE(s.SaveToFile(Wide(path)));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const bool givenAway = gavex_test::GiveAway(path);
    s.Render = 0;
    ASSERT_TRUE(s.SaveToFile(Wide(path)));
    EXPECT_NE(ReadFileString(path).find("<Render>0</Render>"), std::string::npos);
    gavex_test::ExpectModeAndOwner(path, 0600, givenAway);
    EXPECT_EQ(gavex_test::FolderNames(dir.path()), std::vector<std::string>{"player.xml"});
}

TEST(SettingsFile, OlderVersionsLackTheirLaterElements)
{
    TempDir dir("settings");
    QApplicationSettings written;
    FillEveryValue(written);
    written.CandidateFiles = {Wide(dir / "full.xml")};
    written.Save();
    const std::string full = ReadFileString(dir / "full.xml");
    const struct {
        int version;
        std::vector<std::string> drop;
        bool antialiasingRead;
        bool camerasRead;
    } cases[] = {
        {3, {}, true, true},  // a later version reads like the current one
        {2, {}, true, true},
        {1, {"Antialiasing"}, false, true},
        {0, {"Antialiasing", "CamSettings"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string path = dir / ("v" + std::to_string(c.version) + ".xml");
        WriteFileString(path, Edited(full, c.version, c.drop));
        QApplicationSettings read;
        read.ReadFile(Wide(path));
        EXPECT_EQ(read.Antialiasing, !c.antialiasingRead) << "false when read, the default true otherwise";
        EXPECT_EQ(read.Stored.CamSettings.size(), c.camerasRead ? 1u : 0u);
        EXPECT_EQ(read.Stored.FrameBufferForDecode, 3) << "the last element is read in every version";
        EXPECT_EQ(read.Stored.ExportTasks, written.Stored.ExportTasks);
    }
    // A file of version 2 with an element missing is not readable.
    WriteFileString(dir / "broken.xml", Edited(full, 2, {"Antialiasing"}));
    QApplicationSettings broken;
    EXPECT_THROW(broken.ReadFile(Wide(dir / "broken.xml")), std::exception);
}

TEST(SettingsFile, SoundVolumeIsClampedOnReading)
{
    TempDir dir("settings");
    QApplicationSettings written;
    written.CandidateFiles = {Wide(dir / "s.xml")};
    for (const auto& [stored, expected] : {std::pair{150, 100}, std::pair{-5, 0}, std::pair{70, 70}}) {
        written.SoundVolume = stored;
        ASSERT_TRUE(written.SaveToFile(Wide(dir / "s.xml")));
        // The written value is the unclamped one.
        EXPECT_NE(ReadFileString(dir / "s.xml").find("<SoundVolume>" + std::to_string(stored) + "</SoundVolume>"),
                  std::string::npos);
        QApplicationSettings read;
        read.ReadFile(Wide(dir / "s.xml"));
        EXPECT_EQ(read.SoundVolume, expected) << stored;
    }
}

TEST(SettingsFile, LoadTakesTheFirstCandidateThatReadsAndWritesBack)
{
    TempDir dir("settings");
    QApplicationSettings written;
    written.Render = 0;
    ASSERT_TRUE(written.SaveToFile(Wide(dir / "second.xml")));
    WriteFileString(dir / "first.xml", "<not a settings file>");

    QApplicationSettings read;
    read.CandidateFiles = {Wide(dir / "first.xml"), Wide(dir / "second.xml")};
    read.Load();
    EXPECT_EQ(read.Render, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "first.xml"));
    EXPECT_EQ(ReadFileString(dir / "first.xml.bad"), "<not a settings file>") << "a file that does not load is set aside";
    // The default export folder: the documents folder, a doubled "/" and the
    // screenshots subfolder; the file keeps the placeholder.
    const std::wstring documents = GetDocumentsLocation();
    EXPECT_EQ(read.Stored.ExportFolder, documents + L"/GavexSoft/GavexPlayer/Export/Screenshots/");
    EXPECT_EQ(read.Live.ExportFolder, read.Stored.ExportFolder);
    read.Save();
    EXPECT_NE(ReadFileString(dir / "second.xml")
                  .find("<ExportFolder>%USER_DOCUMENTS_PATH%/GavexSoft/GavexPlayer/Export/Screenshots/</ExportFolder>"),
              std::string::npos);
    // No temporary file stays behind.
    EXPECT_EQ(gavex_test::FolderNames(dir.path()),
              (std::vector<std::string>{"first.xml", "first.xml.bad", "second.xml"}));

    // A file that cannot be written over (no new byte can be written) stays
    // unchanged, with no temporary beside it, and its values are still taken.
    TempDir locked("settings");
    ASSERT_TRUE(written.SaveToFile(Wide(locked / "ro.xml")));
    const std::string before = ReadFileString(locked / "ro.xml");
    QApplicationSettings readOnly;
    readOnly.Render = 1;
    bool saved = true;
    {
        const testsupport::FileSizeCap cap(16);
        ASSERT_TRUE(cap.Set());
        saved = readOnly.SaveToFile(Wide(locked / "ro.xml"));
        readOnly.CandidateFiles = {Wide(locked / "ro.xml")};
        readOnly.Load();
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(readOnly.Render, 0);
    EXPECT_EQ(ReadFileString(locked / "ro.xml"), before);
    EXPECT_EQ(gavex_test::FolderNames(locked.path()), std::vector<std::string>{"ro.xml"});
}

// A damaged file must neither end the process nor fail every later start:
// it is set aside and none of its values are taken.
TEST(SettingsFile, ADamagedFileIsSetAsideAndDefaultsServe)
{
    TempDir dir("settings");
    QApplicationSettings written;
    FillEveryValue(written);
    ASSERT_TRUE(written.SaveToFile(Wide(dir / "full.xml")));
    const std::string full = ReadFileString(dir / "full.xml");
    const size_t lastLine = full.rfind('\n', full.size() - 2) + 1;
    ASSERT_EQ(full.substr(lastLine), "</boost_serialization>\n");
    struct Case {
        std::string name;
        std::string text;
    };
    std::vector<Case> cases = {
        {"last line lost", full.substr(0, lastLine)},
        {"closing tag cut", full.substr(0, full.size() - 4)},
        {"cut in the middle", full.substr(0, full.size() / 2)},
        {"an element's text damaged", std::regex_replace(full, std::regex("<Render>0</Render>"), "<Render>zero</Render>")},
        {"not XML", "\x01\xff<<"},
        {"empty", ""},
        // The archive compared it with "Render" past that name's end before.
        {"end tag of 100000 characters",
         std::regex_replace(full, std::regex("</Render>"), "</Render" + std::string(100000, 'r') + ">")},
    };
    // Two values swapped, crossed, or opened or closed by the other's tag
    // (an element opened as another was read before).
    for (const gavex_test::XmlDamage damage : gavex_test::kXmlDamages)
        cases.push_back({gavex_test::XmlDamageName(damage, "WindowLeft", "WindowTop"),
                         gavex_test::DamageXml(full, "WindowLeft", "WindowTop", damage)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "player.xml";
        WriteFileString(path, c.text);
        QApplicationSettings read;
        read.CandidateFiles = {Wide(path), Wide(dir / "missing.xml")};
        read.Load();
        EXPECT_EQ(read.Render, 1);
        EXPECT_TRUE(read.PlayCycle == false && read.SoundVolume == 100 && read.AppTitle.empty())
            << "no value of the damaged file is taken";
        EXPECT_TRUE(read.Stored.VideoFolders.empty());
        EXPECT_TRUE(read.Live.Layout.empty());
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written at start";
        EXPECT_EQ(ReadFileString(path + ".bad"), c.text);
        ASSERT_EQ(read.LoadNotes.size(), 1u);
        EXPECT_EQ(read.LoadNotes[0].rfind("Settings file '" + path + "' does not load (", 0), 0u) << read.LoadNotes[0];
        EXPECT_NE(read.LoadNotes[0].find("set aside as '" + path + ".bad'"), std::string::npos) << read.LoadNotes[0];
        EXPECT_FALSE(std::filesystem::exists(dir / "missing.xml.bad")) << "a missing file is no damaged one";
        // The next start finds no damaged file, and a save writes a good one.
        read.Render = 0;
        ASSERT_TRUE(read.SaveToFile(Wide(path)));
        QApplicationSettings again;
        again.CandidateFiles = {Wide(path)};
        again.Load();
        EXPECT_EQ(again.Render, 0);
        std::filesystem::remove(path);
    }
    // The file's values are not taken part way either when ReadFile throws.
    WriteFileString(dir / "half.xml", full.substr(0, full.size() / 2));
    QApplicationSettings partly;
    EXPECT_THROW(partly.ReadFile(Wide(dir / "half.xml")), std::exception);
    EXPECT_FALSE(partly.PlayCycle);
    EXPECT_TRUE(partly.Stored.VideoFolders.empty());
}

// A text holding one character, and what the file keeps of it.
struct TextCase {
    std::string name;
    std::wstring text;
    std::wstring kept;
    bool narrowToo = true;  // a narrow (UTF-8) setting can hold it as well
};

// XML holds tab, line feed and carriage return of the C0 controls, and the
// code points from blank on but the surrogates, U+FFFE and U+FFFF; what it
// cannot hold is left out of the saved value, the rest is kept exactly.
std::vector<TextCase> TextCases()
{
    std::vector<TextCase> cases;
    for (wchar_t c = 0; c < 0x20; ++c) {
        const std::wstring text = std::wstring(L"a") + c + L"b";
        const bool held = c == 0x09 || c == 0x0A || c == 0x0D;
        cases.push_back({"C0 " + std::to_string(c), text, held ? text : L"ab"});
    }
    for (const wchar_t c : {L'\x7F', L'\x80', L'\x85', L'\x9F', L'\xFFFD', L'\xFFFC'})
        cases.push_back({"held " + std::to_string(c), std::wstring(L"a") + c + L"b", std::wstring(L"a") + c + L"b"});
    for (const wchar_t c : {L'\xFFFE', L'\xFFFF'})
        cases.push_back({"noncharacter " + std::to_string(c), std::wstring(L"a") + c + L"b", L"ab"});
    // A narrow text holds no surrogate: it is UTF-8.
    for (const wchar_t c : {L'\xD800', L'\xDBFF', L'\xDC00', L'\xDFFF'})
        cases.push_back({"lone surrogate " + std::to_string(c), std::wstring(L"a") + c + L"b", L"ab", false});
    cases.push_back({"beyond the BMP", L"\U0001F4F9 \U00010000 \U0010FFFF", L"\U0001F4F9 \U00010000 \U0010FFFF"});
    cases.push_back({"XML specials", L"&<>\"' &amp; &#27; ]]>", L"&<>\"' &amp; &#27; ]]>"});
    cases.push_back({"blanks around", L" \t\r\n x \r\n\t ", L" \t\r\n x \r\n\t "});
    cases.push_back({"nothing left", L"\x1B\x01\xFFFF", L""});
    cases.push_back({"a path with ESC", L"/media/usb/\x1B[31mred\x1B[0m/clips", L"/media/usb/[31mred[0m/clips"});
    return cases;
}

// Every text setting but the paths holds the case's text at the close; the
// next start reads the file back (and writes it back) and keeps every value:
// the characters XML holds exactly, the others left out. No file is set
// aside.
TEST(SettingsFile, EveryTextSettingKeepsWhatXmlCanHold)
{
    TempDir dir("settings");
    const std::string path = dir / "player.xml";
    for (const TextCase& c : TextCases()) {
        SCOPED_TRACE(c.name);
        const std::string narrow = c.narrowToo ? WStringToString(c.text) : "plain";
        const std::string narrowKept = c.narrowToo ? WStringToString(c.kept) : "plain";
        QApplicationSettings written;
        written.CandidateFiles = {Wide(path)};
        written.AppTitle = c.text;
        SettingsProfile& p = written.Live;
        p.Channels = {c.text};
        p.CamSettings[c.text] = CameraSettings{1, 2, 3, 90, QRectF()};
        Storage::ExportTask task;
        task.ChannelIds = {narrow, "2"};
        task.PrefixFileName = narrow;
        task.OutputContainer = narrow;
        p.ExportTasks = {task};
        written.Save();

        QApplicationSettings read;
        read.CandidateFiles = {Wide(path)};
        read.Load();
        EXPECT_TRUE(read.LoadNotes.empty()) << read.LoadNotes.front();
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
        const SettingsProfile& q = read.Stored;
        EXPECT_EQ(read.AppTitle, c.kept) << "AppTitle";
        EXPECT_EQ(q.Channels, std::vector<std::wstring>{c.kept}) << "Channels";
        ASSERT_EQ(q.CamSettings.size(), 1u);
        EXPECT_EQ(q.CamSettings.begin()->first, c.kept) << "CamSettings";
        EXPECT_EQ(q.CamSettings.begin()->second.Rotation, 90);
        ASSERT_EQ(q.ExportTasks.size(), 1u);
        EXPECT_EQ(q.ExportTasks[0].ChannelIds, (std::vector<std::string>{narrowKept, "2"})) << "ChannelIds";
        EXPECT_EQ(q.ExportTasks[0].PrefixFileName, narrowKept) << "PrefixFileName";
        EXPECT_EQ(q.ExportTasks[0].OutputContainer, narrowKept) << "OutputContainer";
    }
}

// A path setting, and how a test sets and reads it.
struct PathSetting {
    const char* name;
    // Gives the live profile the path (and a storable one beside it).
    std::function<void(QApplicationSettings&, const std::wstring&)> set;
    // The paths the loaded settings hold for the setting.
    std::function<std::vector<std::wstring>(const QApplicationSettings&)> read;
    // What is read when the path was stored, and when it was left out.
    std::function<std::vector<std::wstring>(const std::wstring&)> kept;
    std::vector<std::wstring> leftOut;
};

std::vector<PathSetting> PathSettings()
{
    const std::wstring other = L"/media/other";
    const std::wstring defaultFolder = GetDocumentsLocation() + L"/" + ScreenshotsSubfolder();
    return {
        {"the last source",
         [=](QApplicationSettings& s, const std::wstring& path) {
             s.Live.SourceMode = 2;
             s.Live.VideoFolders[2] = {other, path};
         },
         [](const QApplicationSettings& s) {
             return std::vector<std::wstring>{StringToWString(s.LastOpenedSource)};
         },
         [=](const std::wstring& path) { return std::vector<std::wstring>{other + L"|" + path}; },
         // The remembered source names the list whole: with a path left
         // out it is another source, so none is remembered.
         {L""}},
        {"the source list of the current mode",
         [=](QApplicationSettings& s, const std::wstring& path) {
             s.Live.SourceMode = 2;
             s.Live.VideoFolders[2] = {other, path};
         },
         [](const QApplicationSettings& s) { return s.Stored.VideoFolders.at(2); },
         [=](const std::wstring& path) { return std::vector<std::wstring>{other, path}; },
         {other}},
        {"the source list of another mode",
         [=](QApplicationSettings& s, const std::wstring& path) {
             s.Live.SourceMode = 2;
             s.Live.VideoFolders[0] = {path, other};
             s.Live.VideoFolders[2] = {other};
         },
         [](const QApplicationSettings& s) { return s.Stored.VideoFolders.at(0); },
         [=](const std::wstring& path) { return std::vector<std::wstring>{path, other}; },
         {other}},
        {"the export folder",
         [](QApplicationSettings& s, const std::wstring& path) { s.Live.ExportFolder = path; },
         [](const QApplicationSettings& s) { return std::vector<std::wstring>{s.Stored.ExportFolder}; },
         [](const std::wstring& path) { return std::vector<std::wstring>{path}; },
         // Read back as the default folder, as a file without one is.
         {defaultFolder}},
    };
}

// A path is saved as it is or not at all: one that holds a character XML
// cannot hold would come back as another path (the next start then opens
// another folder, or reports a folder that does not exist). It is left out
// of the file, every other setting kept; the file reads back whole.
TEST(SettingsFile, APathIsSavedAsItIsOrNotAtAll)
{
    TempDir dir("settings");
    const std::string file = dir / "player.xml";
    const struct {
        const char* what;
        std::wstring path;
        bool storable;
    } paths[] = {
        {"ESC", L"/media/usb/a\x1B[1mb/clip.avi", false},
        {"ESC at the end", L"/media/usb/ab\x1B", false},
        {"a C0 control", L"/media/usb/a\x01" L"b", false},
        {"U+FFFE", L"/media/usb/a\xFFFE" L"b", false},
        {"U+FFFF", L"/media/usb/a\xFFFF" L"b", false},
        {"a lone surrogate", L"/media/usb/a\xD800" L"b", false},
        {"a tab, which XML holds", L"/media/usb/a\tb", true},
        {"a line feed, which XML holds", L"/media/usb/a\nb", true},
        {"beyond the BMP", L"/media/usb/\U0001F4F9/clip.avi", true},
        {"XML specials", L"/media/a&b <c> \"d\" 'e'", true},
    };
    for (const PathSetting& setting : PathSettings()) {
        for (const auto& c : paths) {
            SCOPED_TRACE(std::string(setting.name) + ", " + c.what);
            QApplicationSettings written;
            written.CandidateFiles = {Wide(file)};
            written.AppTitle = L"kept";
            written.SoundVolume = 42;
            written.Live.Channels = {L"1", L"2"};
            written.Live.LastPosition = 1709251198250ull;
            setting.set(written, c.path);
            written.Save();
            ASSERT_TRUE(std::filesystem::exists(file));

            QApplicationSettings read;
            read.CandidateFiles = {Wide(file)};
            read.Load();
            EXPECT_TRUE(read.LoadNotes.empty()) << read.LoadNotes.front();
            EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
            EXPECT_EQ(setting.read(read), c.storable ? setting.kept(c.path) : setting.leftOut);
            EXPECT_EQ(read.AppTitle, L"kept");
            EXPECT_EQ(read.SoundVolume, 42);
            EXPECT_EQ(read.Stored.Channels, (std::vector<std::wstring>{L"1", L"2"}));
            EXPECT_EQ(read.Stored.LastPosition, 1709251198250ull);
            EXPECT_EQ(read.Stored.SourceMode, 2);
        }
    }
}

TEST(SettingsFile, StartOptionsOverrideTheLiveProfile)
{
    TempDir dir("settings");
    WriteFileString(dir / "clip.mkv", "x");
    QApplicationSettings s;
    s.Live.CamSettings[L"5"] = CameraSettings{1, 1, 1, 90, QRectF()};
    s.Live.CamSettings[L"2"] = CameraSettings{};
    s.LastOpenedSource = dir / "clip.mkv";
    s.LastOpenedPosition = 777;

    StartOptions options;
    options.source = dir / "clip.mkv";
    options.channels = {"2", "3"};
    s.ApplyStartOptions(options);
    EXPECT_EQ(s.Live.SourceMode, 2) << "an existing file";
    EXPECT_EQ(s.Live.VideoFolders[2], std::vector<std::wstring>{Wide(dir / "clip.mkv")});
    EXPECT_EQ(s.Live.Channels, (std::vector<std::wstring>{L"2", L"3"}));
    EXPECT_EQ(s.Live.CamSettings.count(L"5"), 0u) << "a camera no longer listed loses its settings";
    EXPECT_EQ(s.Live.CamSettings.count(L"2"), 1u);
    EXPECT_FALSE(s.SaveLiveValues);
    EXPECT_EQ(s.Live.LastPosition, 777u) << "the remembered source resumes";
    EXPECT_EQ(s.GetSourcePaths(), dir / "clip.mkv");

    options.source = dir.path();
    s.ApplyStartOptions(options);
    EXPECT_EQ(s.Live.SourceMode, 1) << "a folder without an archive";
    EXPECT_EQ(s.Live.LastPosition, 0u) << "another source starts at 0";
    options.time = pt::time_from_string("2012-03-05 10:15:00.123");
    s.ApplyStartOptions(options);
    EXPECT_EQ(s.Live.LastPosition, 1330942500123ull);

    // Switches: -1 leaves the setting, 0 and 1 set it.
    EXPECT_TRUE(s.Live.SingleAppInstance);
    StartOptions switches;
    switches.topmost = 1;
    switches.single = 0;
    s.ApplyStartOptions(switches);
    EXPECT_TRUE(s.Live.TopMost);
    EXPECT_FALSE(s.Live.SingleAppInstance);
    EXPECT_TRUE(s.Live.ShowTitles);

    // A destination is the export folder and one task of the options.
    StartOptions exporting;
    exporting.destination = "/srv/out";
    exporting.channels = {"4"};
    exporting.from = pt::time_from_string("2012-03-05 10:00:00");
    exporting.to = pt::time_from_string("2012-03-05 11:00:00");
    s.ApplyStartOptions(exporting);
    EXPECT_EQ(s.Live.ExportFolder, L"/srv/out");
    ASSERT_EQ(s.Live.ExportTasks.size(), 1u);
    EXPECT_EQ(s.Live.ExportTasks[0].ChannelIds, std::vector<std::string>{"4"});
    EXPECT_EQ(s.Live.ExportTasks[0].FromTime, exporting.from);
    EXPECT_EQ(s.Live.ExportTasks[0].ToTime, exporting.to);
    EXPECT_TRUE(s.Live.ExportTasks[0].OutputContainer.empty());
}

}  // namespace
