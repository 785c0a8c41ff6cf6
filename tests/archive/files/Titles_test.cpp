/*
 * Tests the titles store from file name to background worker. One part maps video paths to titles
 * paths and looks up the text in effect at a time. Another saves a chosen time range of a
 * channel's streams as boost's wide XML archive, then loads it back with merging, tolerance of cut
 * files and refusal of damaged or unsafe ones. A third collects the ranges of changed nodes and
 * writes changed titles into every archive file that covers them, with FakeOwner supplying one
 * camera directory and entry paths under a temporary folder. The TitlesManager tests count the
 * threads named "TitlesManager" to see when its one worker starts and ends, and check that Stop
 * and the periodic round both save pending titles.
 */
#include "archive/files/Titles.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/FileOwner.h"
#include "support/TempDir.h"
#include "support/XmlDamage.h"
#include "support/ThreadNames.h"

namespace {

using namespace VindaraFileSystem;
namespace pt = boost::posix_time;

// Parses boost's compact ISO form with optional microseconds; "20220527T100004.999" is 4.999 s
// after 10:00 on 27 May 2022.
TitleTime At(const char* iso) { return pt::from_iso_string(iso); }

// Counts matches, resuming one character past each hit so overlapping matches count too; "<Stream"
// is also found inside every "<Streams".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Only the first "._" in the whole path is rewritten, even when it lies in a folder name, and a
// path without "._" maps to an empty string.
TEST(TitlesTest, FileNames) {
    struct Case {
        const char* video;
        const char* titles;
    } cases[] = {
        {"/a/27-05-22 14/1A2F._05", "/a/27-05-22 14/1A2F.t05"},
        {"/a/1A2F._1F", "/a/1A2F.t1F"},
        {"/a/x._05/1A2F._05", "/a/x.t05/1A2F._05"},  // the first "._" counts
        {"/a/movie.avi", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TitlesFilePathFor(c.video), c.titles) << c.video;
}

// Stream B holds a node at the same instant as A's first, yet the expected text is A's; a time
// before every node gives an empty string.
TEST(TitlesTest, TextInEffectAtATime) {
    ChannelTitles titles;
    EXPECT_EQ(titles.GetText(At("20220527T100000")), "");
    titles.AddText(L"B", At("20220527T100000"), L"b-first");
    titles.AddText(L"A", At("20220527T100000"), L"first");
    titles.AddText(L"A", At("20220527T100005"), L"second \u00e9");
    struct Case {
        const char* time;
        const char* text;
    } cases[] = {
        {"20220527T095959.999999", ""},
        {"20220527T100000", "first"},
        {"20220527T100004.999000", "first"},
        {"20220527T100005", "second \u00e9"},
        {"20230101T000000", "second \u00e9"},
    };
    // The cases sit on the edges: one microsecond before 10:00 gives "", and 10:00:04.999 still
    // gives "first" because "second" begins only at 10:00:05.
    for (const auto& c : cases) EXPECT_EQ(titles.GetText(At(c.time)), c.text) << c.time;
    // The millisecond form reads the same map.
    const uint64_t ms = static_cast<uint64_t>((At("20220527T100004.999") - At("19700101T000000")).total_milliseconds());
    EXPECT_EQ(titles.GetText(ms), "first");
}

// The range is 10:00 to 10:10. The 09:50 node comes before it but is still saved as the text in
// effect at the range's begin. The 10:02:00.25 node is written with six fractional digits, and
// 10:20 lies past the end and is left out.
TEST(TitlesTest, FileRoundTripAndSelection) {
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/1A2F.t05";
    ChannelTitles titles;
    titles.AddText(L"A", At("20220527T095000"), L"nine fifty");
    titles.AddText(L"A", At("20220527T100200.250000"), L"ten o two <&>");
    titles.AddText(L"A", At("20220527T102000"), L"ten twenty");
    titles.AddText(L"Z", At("20220527T120000"), L"later stream");
    ASSERT_TRUE(SaveTitlesFile(titles, path, At("20220527T100000"), At("20220527T101000")));
    const std::string text = gavex_test::ReadFileString(path);
    EXPECT_NE(text.find("<Streams class_id="), std::string::npos) << text;
    EXPECT_NE(text.find("<Timestamp>20220527T095000</Timestamp>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Timestamp>20220527T100200.250000</Timestamp>"), std::string::npos) << text;
    EXPECT_EQ(text.find("ten twenty"), std::string::npos);
    // Stream Z has no node in the range, and is written with Count 0... unless
    // its last node before begin counts; it has none before, so its first is.
    EXPECT_EQ(Count(text, "<Stream"), 3u);  // "Streams" and two "Stream"

    ChannelTitles loaded;
    LoadTitlesFile(loaded, path);
    // Two streams come back, A and Z, though Z is written without nodes in the range.
    ASSERT_EQ(loaded.StreamCount(), 2u);
    const auto a = loaded.FindStream(L"A");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->nodes.size(), 2u);
    EXPECT_EQ(a->nodes.begin()->second.text, L"nine fifty");
    EXPECT_EQ(a->nodes.rbegin()->first, At("20220527T100200.250000"));
    EXPECT_EQ(a->nodes.rbegin()->second.text, L"ten o two <&>");
    // Nodes read from a file are not marked as changed, so loading alone gives nothing to save.
    EXPECT_FALSE(a->nodes.rbegin()->second.changed);
}

// The 10:10:00.000001 node is written and the 10:10:00.000002 node is not, so the loaded stream
// holds "in" and "edge".
TEST(TitlesTest, SelectionEndsOneMicrosecondAfterTheRange) {
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/x.t01";
    ChannelTitles titles;
    titles.AddText(L"A", At("20220527T100000"), L"in");
    titles.AddText(L"A", At("20220527T101000.000001"), L"edge");
    titles.AddText(L"A", At("20220527T101000.000002"), L"out");
    ASSERT_TRUE(SaveTitlesFile(titles, path, At("20220527T100000"), At("20220527T101000")));
    ChannelTitles loaded;
    LoadTitlesFile(loaded, path);
    ASSERT_TRUE(loaded.FindStream(L"A"));
    EXPECT_EQ(loaded.FindStream(L"A")->nodes.size(), 2u);
}

// Loading into a ChannelTitles that already holds nodes merges the two. At 10:00 the file's text
// replaces "in memory", 09:50 stays, and 10:01 is added, giving three nodes.
TEST(TitlesTest, LoadMergesAndToleratesBrokenFiles) {
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/x.t01";
    ChannelTitles source;
    source.AddText(L"A", At("20220527T100000"), L"from file");
    source.AddText(L"A", At("20220527T100100"), L"second");
    ASSERT_TRUE(SaveTitlesFile(source, path, At("20220527T090000"), At("20220527T110000")));

    ChannelTitles target;
    target.AddText(L"A", At("20220527T100000"), L"in memory");
    target.AddText(L"A", At("20220527T095000"), L"older");
    LoadTitlesFile(target, path);
    const auto a = target.FindStream(L"A");
    ASSERT_EQ(a->nodes.size(), 3u);
    EXPECT_EQ(a->nodes.at(At("20220527T100000")).text, L"from file");

    // Missing file: nothing changes. Broken file: what came before the fault stays.
    LoadTitlesFile(target, dir.path() + "/missing.t01");
    // The missing file leaves the one stream A that target already had.
    EXPECT_EQ(target.StreamCount(), 1u);
    const std::string text = gavex_test::ReadFileString(path);
    // The text is cut where a later "<Node>" begins, after the first "<Node" match, so the
    // document stops inside the stream's node list.
    std::ofstream(dir.path() + "/cut.t01", std::ios::binary) << text.substr(0, text.find("<Node>", text.find("<Node")+5));
    ChannelTitles partial;
    LoadTitlesFile(partial, dir.path() + "/cut.t01");
    // A cut file may yield its leading part or nothing, so at most one stream is accepted.
    EXPECT_LE(partial.StreamCount(), 1u);
    std::ofstream(dir.path() + "/junk.t01", std::ios::binary) << "not xml";
    ChannelTitles junk;
    LoadTitlesFile(junk, dir.path() + "/junk.t01");
    EXPECT_EQ(junk.StreamCount(), 0u);
    EXPECT_EQ(junk.GetText(At("20220527T100000")), "");

    // Every stream read, only the closing root tag missing (an interrupted
    // save of another program): ended the process before; now all is kept.
    std::ofstream(dir.path() + "/noroot.t01", std::ios::binary)
        << text.substr(0, text.rfind("</boost_serialization>"));
    ChannelTitles noRoot;
    LoadTitlesFile(noRoot, dir.path() + "/noroot.t01");
    ASSERT_EQ(noRoot.StreamCount(), 1u);
    EXPECT_EQ(noRoot.FindStream(L"A")->nodes.size(), 2u);
    // Unsafe for the archive: refused whole.
    std::string longTag = text;
    // The first "</Node>" becomes an end tag 100000 characters longer.
    longTag.replace(longTag.find("</Node>"), 7, "</Node" + std::string(100000, 'x') + ">");
    std::string withNul = text;
    // A NUL byte is put inside a title's text.
    withNul.insert(withNul.find("from file"), std::string(1, '\0'));
    // A node's time and text swapped (read into each other's fields before),
    // crossed, or opened or closed by the other's tag.
    std::vector<std::string> bad = {longTag, withNul};
    // Each damage kind in kXmlDamages is applied to a node's Timestamp and Text elements, giving
    // one more document to refuse.
    for (const gavex_test::XmlDamage damage : gavex_test::kXmlDamages)
        bad.push_back(gavex_test::DamageXml(text, "Timestamp", "Text", damage));
    for (const std::string& document : bad) {
        std::ofstream(dir.path() + "/bad.t01", std::ios::binary | std::ios::trunc) << document;
        ChannelTitles refused;
        LoadTitlesFile(refused, dir.path() + "/bad.t01");
        // Each of these documents must load nothing at all, not even the streams that come before
        // the damage.
        EXPECT_EQ(refused.StreamCount(), 0u) << document;
    }

    // Reload replaces everything.
    target.Reload(path);
    EXPECT_EQ(target.FindStream(L"A")->nodes.size(), 2u);
}

// Characters that XML 1.0 cannot hold are dropped, and neighbouring characters are kept. These are
// C0 controls other than tab and newline, U+FFFE, U+FFFF, a lone surrogate and values above
// U+10FFFF, while U+007F survives. The stream name "A\x02" loads back as "A".
TEST(TitlesTest, WhatIsSavedLoadsBack) {
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/1A2F.t05";
    const struct {
        std::wstring text;
        std::wstring loaded;  // without the characters XML cannot hold
    } cases[] = {
        {L"plain <&> \"quoted\" 'x'", L"plain <&> \"quoted\" 'x'"},
        {L"tab\tline\nbreak", L"tab\tline\nbreak"},
        {L"caf\u00E9 \U0001F600", L"caf\u00E9 \U0001F600"},
        {std::wstring(L"a\x01" L"b\x1F" L"c\x7F" L"d"), L"ab" L"c\x7F" L"d"},
        {std::wstring(L"e\xFFFE" L"f\xFFFF" L"g"), L"efg"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"h" + static_cast<wchar_t>(0x110000), L"h"},
    };
    // Each case's text is one second after the previous one, so every text gets its own node and
    // the map's order follows the cases, as the check at the end relies on.
    TitleTime at = At("20220527T100000");
    ChannelTitles titles;
    for (const auto& c : cases) {
        titles.AddText(L"A\x02", at, c.text);
        at += pt::seconds(1);
    }
    ASSERT_TRUE(SaveTitlesFile(titles, path, At("20220527T090000"), At("20220527T110000")));
    ChannelTitles loaded;
    LoadTitlesFile(loaded, path);
    const auto stream = loaded.FindStream(L"A");
    ASSERT_TRUE(stream) << gavex_test::ReadFileString(path);
    ASSERT_EQ(stream->nodes.size(), std::size(cases));
    size_t i = 0;
    for (const auto& node : stream->nodes) EXPECT_EQ(node.second.text, cases[i++].loaded) << i;

    // A file declaring another encoding is still read as UTF-8: a control
    // byte in it refuses the file instead of reaching a title.
    std::string other = gavex_test::ReadFileString(path);
    // Only the encoding name in the declaration is changed, so the bytes stay UTF-8.
    other.replace(other.find("UTF-8"), 5, "UTF-7");
    ChannelTitles utf7;
    std::ofstream(dir.path() + "/utf7.t05", std::ios::binary) << other;
    LoadTitlesFile(utf7, dir.path() + "/utf7.t05");
    EXPECT_EQ(utf7.StreamCount(), 1u) << "the declaration alone changes nothing";
    // The "p" of "plain" becomes byte 0x01, which read as UTF-8 is a control character, so the
    // file is refused whole.
    other.replace(other.find("plain"), 1, "\x01");
    std::ofstream(dir.path() + "/utf7.t05", std::ios::binary | std::ios::trunc) << other;
    ChannelTitles control;
    LoadTitlesFile(control, dir.path() + "/utf7.t05");
    EXPECT_EQ(control.StreamCount(), 0u);
}

// The file's bytes as the program has always written them: boost's wide XML
// archive in UTF-8, with characters of two, three and four bytes.
TEST(TitlesTest, SavedBytesAreThoseOfTheFixture) {
    // The fixture holds characters of two, three and four UTF-8 bytes, an escaped "<&>", a node
    // before the range and a second stream. Any change in how the archive writes bytes breaks this
    // equality.
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/1A2F.t05";
    ChannelTitles titles;
    titles.AddText(L"A", At("20220527T095000"), L"caf\u00e9 <&> \u76e3\u8996 \U0001F4F9");
    titles.AddText(L"A", At("20220527T100200.250000"), L"second");
    titles.AddText(L"B", At("20220527T100500"), L"other stream");
    ASSERT_TRUE(SaveTitlesFile(titles, path, At("20220527T100000"), At("20220527T101000")));
    EXPECT_EQ(gavex_test::ReadFileString(path),
              gavex_test::ReadFileString(std::string(GAVEX_SOURCE_DIR) + "/tests/archive/files/data/1A2F.t05"));
}

// A rewrite replaces the file as a whole and keeps its mode and, where the
// process may set it, its owner; no temporary stays beside it.
TEST(TitlesTest, ARewriteKeepsTheFilesModeAndOwner) {
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/1A2F.t05";
    ChannelTitles titles;
    titles.AddText(L"A", At("20220527T100000"), L"first");
    ASSERT_TRUE(SaveTitlesFile(titles, path, At("20220527T100000"), At("20220527T101000")));
    // The mode is set after the first save so that the rewrite has to carry it over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // GiveAway reports whether the file's owner could be changed; the owner is checked only when
    // it was.
    const bool givenAway = gavex_test::GiveAway(path);
    titles.AddText(L"A", At("20220527T100100"), L"second");
    ASSERT_TRUE(SaveTitlesFile(titles, path, At("20220527T100000"), At("20220527T101000")));
    EXPECT_NE(gavex_test::ReadFileString(path).find("second"), std::string::npos);
    gavex_test::ExpectModeAndOwner(path, 0640, givenAway);
    // The folder holds only the titles file, so no temporary file is left beside it.
    EXPECT_EQ(gavex_test::FolderNames(dir.path()), std::vector<std::string>{"1A2F.t05"});
}

TEST(TitlesTest, EmptyChannelFile) {
    gavex_test::TempDir dir{"titles"};
    const std::string path = dir.path() + "/x.t01";
    ChannelTitles empty;
    ASSERT_TRUE(SaveTitlesFile(empty, path, At("20220527T090000"), At("20220527T110000")));
    // A channel without streams still writes a document, with a stream count of zero.
    EXPECT_NE(gavex_test::ReadFileString(path).find("<Count>0</Count>"), std::string::npos);
    ChannelTitles loaded;
    LoadTitlesFile(loaded, path);
    EXPECT_EQ(loaded.StreamCount(), 0u);
    EXPECT_EQ(loaded.GetText(At("20220527T100000")), "");
}

// Each run of changed nodes gives a range from its first node to the next unchanged node, or to
// the given end when the run reaches the last node. Here 10:00 and 10:01 give [10:00, 10:02],
// 10:03 gives [10:03, 10:04], and 10:05 gives [10:05, 11:00].
TEST(TitlesTest, ChangedRanges) {
    TitlesStream stream;
    auto add = [&](const char* t, bool changed) { stream.nodes[At(t)] = TitleNode{L"x", changed}; };
    add("20220527T100000", true);
    add("20220527T100100", true);
    add("20220527T100200", false);
    add("20220527T100300", true);
    add("20220527T100400", false);
    add("20220527T100500", true);
    std::vector<TitleRange> ranges;
    stream.CollectChangedRanges(ranges, At("20220527T110000"));
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].begin, At("20220527T100000"));
    EXPECT_EQ(ranges[0].end, At("20220527T100200"));
    EXPECT_EQ(ranges[1].begin, At("20220527T100300"));
    EXPECT_EQ(ranges[2].end, At("20220527T110000"));
    EXPECT_TRUE(stream.changed);

    // Overlapping ranges of another stream merge.
    TitlesStream other;
    other.nodes[At("20220527T100100")] = TitleNode{L"y", true};
    other.nodes[At("20220527T100330")] = TitleNode{L"y", false};
    other.CollectChangedRanges(ranges, At("20220527T110000"));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].begin, At("20220527T100000"));
    EXPECT_EQ(ranges[0].end, At("20220527T100400"));
}

// An archive engine with one camera directory and files under a folder.
class FakeOwner : public ITitlesOwner {
public:
    // Only camera 0 has a directory; any other camera gets nullptr.
    explicit FakeOwner(std::string folder) : m_folder(std::move(folder)), m_dir(std::make_shared<Dir>()) {}
    std::shared_ptr<Dir> GetCameraDir(int camera) override { return camera == 0 ? m_dir : nullptr; }
    // File 1 with letter 't' gives "<folder>/1.t00".
    std::string GetEntryFilePath(int, const DirEntry& entry, char letter) override {
        return m_folder + "/" + std::to_string(entry.fileId) + "." + letter + "00";
    }
    void AddFile(uint32_t id, const char* begin, const char* end) {
        DirEntry e;
        e.fileId = id;
        e.begin = Ms(At(begin));
        e.end = Ms(At(end));
        m_dir->AddEntry(e);
    }
    // Milliseconds since the Unix epoch, the unit DirEntry's begin and end are set in.
    static uint64_t Ms(const TitleTime& t) {
        return static_cast<uint64_t>((t - At("19700101T000000")).total_milliseconds());
    }
    std::string m_folder;
    std::shared_ptr<Dir> m_dir;
};

// File 1 spans 10:00 to 10:10, file 2 spans 10:10:00.001 to 10:20 and file 3 spans 11:00 to 11:10.
// "one" at 10:05 falls in file 1 and "two" at 10:15 falls in file 2.
TEST(TitlesTest, SaveChangedWritesTheFilesThatCoverChanges) {
    gavex_test::TempDir dir{"titles"};
    FakeOwner owner(dir.path());
    owner.AddFile(1, "20220527T100000", "20220527T101000");
    owner.AddFile(2, "20220527T101000.001", "20220527T102000");
    owner.AddFile(3, "20220527T110000", "20220527T111000");
    ChannelTitles titles(0);
    titles.AddText(L"A", At("20220527T100500"), L"one");
    titles.AddText(L"A", At("20220527T101500"), L"two");
    titles.SaveChanged(owner, At("20220527T130000"));

    EXPECT_NE(gavex_test::ReadFileString(dir.path() + "/1.t00").find("one"), std::string::npos);
    const std::string second = gavex_test::ReadFileString(dir.path() + "/2.t00");
    // The file receives the title in effect at its begin as well.
    EXPECT_NE(second.find("one"), std::string::npos);
    EXPECT_NE(second.find("two"), std::string::npos);
    // The last change is still in effect up to now, so the later file gets it too.
    EXPECT_NE(gavex_test::ReadFileString(dir.path() + "/3.t00").find("two"), std::string::npos);
    // Every covering file was written, so no node stays marked as changed.
    EXPECT_FALSE(titles.HasChanges());
    // keepFrom is the end of file 3 (the file in effect 5 minutes before now
    // ended earlier); no node is later, so nothing is dropped yet.
    EXPECT_EQ(titles.FindStream(L"A")->nodes.size(), 2u);

    // A node after keepFrom lets the older ones go, but "two" is still in
    // effect at keepFrom, and the new node (in no file yet) stays changed.
    titles.AddText(L"A", At("20220527T120000"), L"three");
    titles.SaveChanged(owner, At("20220527T130000"));
    const auto a = titles.FindStream(L"A");
    // "one" is dropped; "two" stays as the text in effect at keepFrom, and "three" stays beside
    // it.
    ASSERT_EQ(a->nodes.size(), 2u);
    EXPECT_EQ(a->nodes.begin()->second.text, L"two");
    EXPECT_TRUE(titles.HasChanges());
}

TEST(TitlesTest, AFailedWriteLosesNothing) {
    gavex_test::TempDir dir{"titles"};
    // The entry paths point into a folder that does not exist, so every write fails.
    FakeOwner owner(dir.path() + "/missing-folder");
    owner.AddFile(1, "20220527T100000", "20220527T101000");
    ChannelTitles titles(0);
    titles.AddText(L"A", At("20220527T100500"), L"one");
    titles.AddText(L"A", At("20220527T100600"), L"two");
    titles.SaveChanged(owner, At("20220527T130000"));
    // After the failed round the changes stay pending and no node is dropped.
    EXPECT_TRUE(titles.HasChanges());
    EXPECT_EQ(titles.FindStream(L"A")->nodes.size(), 2u);

    // An existing file survives a failed rewrite untouched.
    gavex_test::TempDir good{"titles"};
    const std::string path = good.path() + "/1.t00";
    std::ofstream(path) << "previous";
    ::chmod(good.path().c_str(), 0555);
    // The folder is read-only, so a new file cannot be created in it for a whole-file replacement;
    // the checks below run only when the process really cannot write.
    const bool writable = ::access(good.path().c_str(), W_OK) == 0;  // root writes anyway
    const bool saved = SaveTitlesFile(titles, path, At("20220527T100000"), At("20220527T101000"));
    ::chmod(good.path().c_str(), 0755);
    if (!writable) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(gavex_test::ReadFileString(path), "previous");
    }

    // Once the folder exists the titles are written and settled.
    ::mkdir((dir.path() + "/missing-folder").c_str(), 0755);
    titles.SaveChanged(owner, At("20220527T130000"));
    EXPECT_FALSE(titles.HasChanges());
    EXPECT_NE(gavex_test::ReadFileString(dir.path() + "/missing-folder/1.t00").find("two"), std::string::npos);
}

TEST(TitlesTest, NoDirectoryLeavesChangesPending) {
    gavex_test::TempDir dir{"titles"};
    FakeOwner owner(dir.path());
    // SaveChanged finds no directory to place the titles in, so nothing is written and the changes
    // stay pending.
    ChannelTitles titles(5);  // the owner has no directory for camera 5
    titles.AddText(L"A", At("20220527T100500"), L"one");
    titles.SaveChanged(owner, At("20220527T130000"));
    EXPECT_TRUE(titles.HasChanges());
}

using gavex_test::CountThreadsNamed;

// The named worker appears within a few seconds (it names itself once running).
bool WaitForThreadsNamed(const std::string& name, int count) {
    // 500 tries 10 ms apart wait about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (CountThreadsNamed(name) == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The worker is created by the first GetChannelTitles call, and the same channel number returns
// the same shared object. A second channel adds no thread. After Stop, channels are still handed
// out, but no worker starts.
TEST(TitlesManagerTest, WorkerStartsWithTheFirstChannelAndNotAfterStop) {
    gavex_test::TempDir dir{"titles"};
    FakeOwner owner(dir.path());
    const int before = CountThreadsNamed("TitlesManager");
    {
        // A 20 ms period with no channel asked for must still start no thread.
        TitlesManager unused(&owner, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(CountThreadsNamed("TitlesManager"), before) << "a manager without titles runs no worker";
    }
    TitlesManager manager(&owner, 3600 * 1000);
    auto first = manager.GetChannelTitles(3);
    EXPECT_TRUE(WaitForThreadsNamed("TitlesManager", before + 1));
    EXPECT_EQ(manager.GetChannelTitles(3), first);
    manager.GetChannelTitles(4);
    EXPECT_EQ(CountThreadsNamed("TitlesManager"), before + 1) << "one worker for every channel";
    manager.Stop();
    EXPECT_TRUE(WaitForThreadsNamed("TitlesManager", before));
    manager.GetChannelTitles(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(CountThreadsNamed("TitlesManager"), before) << "a stopped manager starts no worker";
}

TEST(TitlesManagerTest, PendingTitlesAreSavedOnStop) {
    gavex_test::TempDir dir{"titles"};
    FakeOwner owner(dir.path());
    // The file spans 20 to 10 minutes before the current UTC time, so a node 15 minutes back falls
    // inside it.
    const auto now = pt::microsec_clock::universal_time();
    const std::string begin = pt::to_iso_string(now - pt::minutes(20));
    const std::string end = pt::to_iso_string(now - pt::minutes(10));
    owner.AddFile(1, begin.c_str(), end.c_str());
    {
        TitlesManager manager(&owner, 3600 * 1000);  // no periodic round during the test
        auto channel = manager.GetChannelTitles();
        // Calling GetChannelTitles without an argument gives channel 0.
        EXPECT_EQ(channel, manager.GetChannelTitles(0));
        channel->AddText(L"A", now - pt::minutes(15), L"pending");
        manager.Stop();
        // Stop saves the pending changes before it returns.
        EXPECT_FALSE(channel->HasChanges());
        manager.Stop();  // a second stop does nothing
    }
    EXPECT_NE(gavex_test::ReadFileString(dir.path() + "/1.t00").find("pending"), std::string::npos);
}

TEST(TitlesManagerTest, WorkerSavesPeriodically) {
    gavex_test::TempDir dir{"titles"};
    FakeOwner owner(dir.path());
    const auto now = pt::microsec_clock::universal_time();
    const std::string begin = pt::to_iso_string(now - pt::minutes(20));
    const std::string end = pt::to_iso_string(now - pt::minutes(10));
    owner.AddFile(1, begin.c_str(), end.c_str());
    // A 20 ms period; the loop below waits up to 20 s for a round to save the node.
    TitlesManager manager(&owner, 20);
    auto channel = manager.GetChannelTitles();
    channel->AddText(L"A", now - pt::minutes(15), L"periodic");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (channel->HasChanges() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(channel->HasChanges());
    EXPECT_NE(gavex_test::ReadFileString(dir.path() + "/1.t00").find("periodic"), std::string::npos);
    manager.Stop();
}

}  // namespace
