// The records of ordinary media files made by the ffmpeg tool: placed by
// their file name, or described by a recinfo text in their "comment" (plain
// XML or Base64), and the conversions of recinfo values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include <boost/lexical_cast.hpp>

#include "MediaTestSupport.h"
#include "archive/files/ArchiveSettings.h"
#include "media/FFmpegSource.h"
#include "media/MediaFileRecord.h"
#include "media/MediaFileVideoSource.h"
#include "platform/Panomorph.h"
#include "platform/TextCodec.h"
#include "platform/TimeZone.h"
#include "render/D3DRendererDevice.h"
#include "render/Dewarper.h"
#include "support/ArchiveTree.h"
#include "support/MediaFiles.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"

using gavex_test::TempDir;

namespace {

constexpr int64_t kItemStart = 1577934245000;  // 2020-01-02 03:04:05 UTC
constexpr int64_t kLaterItem = 1577934600000;  // 2020-01-02 03:10:00 UTC

// A zone without summer time, so that "now" has the same offset all year.
class FixedZone {
public:
    // Saves whether TZ was set and its text before replacing it, so the destructor can put back
    // exactly what was there. tzset() runs before platform::tz::Reload() so that the C library's
    // local time changes first, and the platform's zone data is then reloaded as well.
    FixedZone()
    {
        const char* old = std::getenv("TZ");
        m_old = old ? old : "";
        m_had = old != nullptr;
        setenv("TZ", "Etc/GMT-3", 1);  // UTC+3
        tzset();
        platform::tz::Reload();
    }
    // When TZ was unset before, it is removed again rather than set to an empty string. The same
    // tzset() and Reload() pair then brings local time back for the tests that follow.
    ~FixedZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        platform::tz::Reload();
    }

private:
    // The previous TZ text; it means something only when m_had is true.
    std::string m_old;
    bool m_had = false;
};

// Builds one recinfo record item: its stream titles and its start and end texts, in the
// ParseRecInfoTime format with '.' before the milliseconds.
VindaraFileSystem::RecordItem Item(std::vector<std::string> streams, std::string start, std::string end)
{
    VindaraFileSystem::RecordItem item;
    item.streams = std::move(streams);
    item.start = std::move(start);
    item.end = std::move(end);
    return item;
}

// Two cameras, two good items for the first and one for the second; an item
// whose time does not parse, one without a known video stream and one that
// ends before it starts are skipped.
VindaraFileSystem::AviFileData TwoCameras(const std::string& zone)
{
    // The zone is stored as text: ParseTimeZoneOffset later reads it as minutes and turns it into
    // the records' timeShift in seconds.
    VindaraFileSystem::AviFileData data;
    data.time_zone = zone;
    VindaraFileSystem::AviCamData front;
    front.id = "1";
    front.name = "Front";
    front.video = {"v1"};
    front.audio = {"a1"};
    // kFront expects these as "s1,s2,": the record lists its text streams ordered, and the item's
    // repeated s2 appears once.
    front.text = {"s2", "s1"};
    TITLES::TitleSettings title;
    title.title_id = "s2";
    title.font_size = 20;
    front.titles = {title};
    // Only the first two items become records. The first runs from 03-04-05 to 03-04-06.500, so it
    // lasts 1500 ms; the second lasts 1000 ms. The next three are dropped for the reasons given
    // above.
    front.records = {
        Item({"s2", "v1", "a1", "s1", "s2"}, "2020-01-02T03-04-05", "2020-01-02T03-04-06.500"),
        Item({"v1"}, "2020-01-02T03-10-00", "2020-01-02T03-10-01"),
        Item({"v1"}, "2020-01-02T03-20-00", "not a time"),
        Item({"x"}, "2020-01-02T03-30-00", "2020-01-02T03-31-00"),
        Item({"v1"}, "2020-01-02T03-40-00", "2020-01-02T03-39-00"),
    };
    // The lens code is stored as its type number: ParseLensType gives 4 for "A8TRT", the last
    // field of kFront.
    front.settings.lens = "A8TRT";
    front.settings.position = 2;
    front.settings.display = 1;
    front.settings.x = 0.25;
    front.settings.w = 0.5;
    VindaraFileSystem::AviCamData back;
    back.name = "Hof \xC3\xBC";  // no id: the name stands for it
    back.video = {"v2"};
    // Starts 200 ms after the front's first item and ends at 03-04-07, so it lasts 1800 ms. It
    // overlaps that item, which the merged archive periods below depend on.
    back.records = {Item({"v2"}, "2020-01-02T03-04-05.200", "2020-01-02T03-04-07")};
    data.camera = {front, back};
    return data;
}

// One record as a line: id, name, start, length, video, audio, text streams,
// hasAudio, time shift, lens.
std::string Describe(const MediaFileRecord& r)
{
    // Fields are joined by '|'. The bool hasAudio prints as 1 or 0, and an empty stream title
    // leaves an empty field.
    std::ostringstream out;
    out << platform::WideToUtf8(r.id) << "|" << platform::WideToUtf8(r.name) << "|" << r.start << "+" << r.length
        << "|" << r.videoStreamTitle << "|" << r.audioStreamTitle << "|";
    for (const std::string& t : r.textStreams)
        out << t << ",";
    out << "|" << r.hasAudio << "|" << r.timeShift << "|" << r.camera.lens;
    return out.str();
}

// Each interval is written as "start+length " with a trailing space, so an empty list gives an
// empty string.
std::string Periods(const utils::IntervalList& list)
{
    std::ostringstream out;
    for (const auto& p : list)
        out << p.start << "+" << p.length << " ";
    return out.str();
}

// FiveCharacters is only "<?xml" and Broken is a recinfo cut off inside its first tag. Both cases
// expect the record the file name alone gives.
enum class Comment { None, Xml, Base64, FiveCharacters, Broken };

struct RecordCase {
    const char* name;
    const char* file;  // its base name is the caller's name
    Comment comment;
    bool audio;
    std::vector<std::string> records;  // Describe() of each record
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c)
{
    return out << c.name;
}

// Traced: start kItemStart, length 1500. The streams are v1, a1 and s1,s2, and hasAudio is 1
// because the item lists a1. The shift is 7200 for zone "120" on this UTC+3 computer, and the lens
// type is 4.
const std::string kFront = "1|Front|1577934245000+1500|v1|a1|s1,s2,|1|7200|4";
const std::string kFrontLater = "1|Front|1577934600000+1000|v1|||0|7200|4";  // no audio in this item
const std::string kBack = "Hof \xC3\xBC|Hof \xC3\xBC|1577934245200+1800|v2|||0|7200|0";

// In the file-name cases the time is read as local UTC+3: 2019-03-04 05:06:07.089 local is
// 1551665167089 UTC. The length 2000 is the two-second file, and hasAudio follows whether a sound
// stream was written. A name that does not match, such as "clip", gives start 0 and keeps the
// whole base name.
const RecordCase kRecordCases[] = {
    {"name MKV with audio", "Cam 1 2019-03-04 05-06-07_089.mkv", Comment::None, true,
     {"Cam 1|Cam 1|1551665167089+2000||||1|0|0"}},
    {"name MP4, text after the fraction", "Cam 1 2019-03-04 05-06-07_089 part2.mp4", Comment::None, false,
     {"Cam 1|Cam 1|1551665167089+2000||||0|0|0"}},
    {"name AVI not matching", "clip.avi", Comment::None, true, {"clip|clip|0+2000||||1|0|0"}},
    {"five-character comment", "Yard 2019-03-04 05-06-07_089.mkv", Comment::FiveCharacters, false,
     {"Yard|Yard|1551665167089+2000||||0|0|0"}},
    {"broken recinfo", "Yard 2019-03-04 05-06-07_089.avi", Comment::Broken, false,
     {"Yard|Yard|1551665167089+2000||||0|0|0"}},
    {"recinfo XML in MKV", "export.mkv", Comment::Xml, true, {kFront, kFrontLater, kBack}},
    {"recinfo Base64 in MKV", "export.mkv", Comment::Base64, true, {kFront, kFrontLater, kBack}},
    {"recinfo XML in MP4", "export.mp4", Comment::Xml, false, {kFront, kFrontLater, kBack}},
    {"recinfo Base64 in AVI", "export.avi", Comment::Base64, true, {kFront, kFrontLater, kBack}},
};

// m_zone is declared first, so UTC+3 holds before the temporary directory is made and is restored
// only after it is removed.
class MediaFileRecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    FixedZone m_zone;
    TempDir m_dir{"records"};
};

TEST_P(MediaFileRecordTest, RecordsOfTheFile)
{
    const RecordCase& c = GetParam();
    // Two seconds of video; the name-placed records' length of 2000 comes from this.
    std::vector<std::string> args = gavex_test::TestVideoInput(2);
    if (c.audio) {
        const auto audio = gavex_test::TestAudioInput(2);
        args.insert(args.end(), audio.begin(), audio.end());
        // Both inputs are mapped so the file gets the sound stream as well; without this ffmpeg
        // would keep only its default choice of streams.
        args.insert(args.end(), {"-map", "0", "-map", "1", "-c:a", "pcm_s16le"});
    }
    args.insert(args.end(), {"-c:v", "mpeg4"});
    // Time zone 120 minutes east, the computer 180: a shift of 2 hours.
    const std::string xml = gavex_test::RecInfoXml(TwoCameras("120"));
    switch (c.comment) {
    case Comment::None: break;
    case Comment::Xml: args.insert(args.end(), {"-metadata", "comment=" + xml}); break;
    case Comment::Base64: args.insert(args.end(), {"-metadata", "comment=" + gavex_test::Base64Encode(xml)}); break;
    // A comment that short cannot hold a recinfo, so reading falls back to the file name.
    case Comment::FiveCharacters: args.insert(args.end(), {"-metadata", "comment=<?xml"}); break;
    case Comment::Broken: args.insert(args.end(), {"-metadata", "comment=<?xml version=\"1.0\"?><recinfo"}); break;
    }
    const std::string path = m_dir / c.file;
    args.push_back(path);
    ASSERT_TRUE(gavex_test::RunFfmpeg(args));

    MediaFileRecord file;
    file.path = path;
    // Everything after the last dot is cut off. The record's id and name come from this base name,
    // as "clip" shows.
    const std::string base = std::string(c.file).substr(0, std::string(c.file).rfind('.'));
    file.name = platform::Utf8ToWide(base);
    // Set only to check that every record made from the file copies it.
    file.isSigned = true;
    filters::FFmpegVideoSource source;
    std::vector<MediaFileRecord> records;
    filters::ReadMediaFileRecords(source, file, records);
    std::vector<std::string> got;
    for (const MediaFileRecord& r : records) {
        got.push_back(Describe(r));
        EXPECT_EQ(r.path, path);
        EXPECT_TRUE(r.isSigned);
    }
    EXPECT_EQ(got, c.records);
    // The source stays open after the records are read.
    EXPECT_TRUE(source.IsOpen());

    if (c.comment == Comment::Xml || c.comment == Comment::Base64) {
        // The front's first item (kItemStart, 1500 ms) and the back's item (kItemStart+200, 1800
        // ms, ending at +2000) overlap and merge into kItemStart+2000. The later item stays a
        // period of its own. In continuous time the periods lie end to end: 0+2000, then
        // 2000+1000.
        ASSERT_EQ(records.size(), 3u);
        // The file's periods, shared by every record: the overlapping items
        // merge, the later one stays apart.
        for (const MediaFileRecord& r : records) {
            EXPECT_EQ(Periods(r.converter.GetArchivePeriods()),
                      std::to_string(kItemStart) + "+2000 " + std::to_string(kLaterItem) + "+1000 ");
            EXPECT_EQ(Periods(r.converter.GetContinuousPeriods()), "0+2000 2000+1000 ");
        }
        ASSERT_EQ(records[0].titleSettings.size(), 1u);
        EXPECT_EQ(records[0].titleSettings[0]->font_size, 20u);
        EXPECT_EQ(records[0].camera.position, 2);
        EXPECT_EQ(records[0].camera.display, 1);
        EXPECT_EQ(records[0].camera.x, 0.25);
        EXPECT_EQ(records[0].camera.w, 0.5);
    } else if (!records.empty()) {
        EXPECT_EQ(Periods(records[0].converter.GetArchivePeriods()),
                  std::to_string(records[0].start) + "+" + std::to_string(records[0].length) + " ");
        EXPECT_EQ(Periods(records[0].converter.GetContinuousPeriods()),
                  "0+" + std::to_string(records[0].length) + " ");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MediaFileRecordTest, ::testing::ValuesIn(kRecordCases));

TEST(MediaFileRecords, FileThatDoesNotOpenGivesNoRecord)
{
    TempDir dir("records");
    const std::string path = dir / "noise.mkv";
    // The bytes are filled so that the file cannot be opened as media; reading then adds nothing
    // to the list.
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    gavex_test::WriteFileString(path, noise);
    MediaFileRecord file;
    file.path = path;
    file.name = L"noise";
    filters::FFmpegVideoSource source;
    std::vector<MediaFileRecord> records;
    filters::ReadMediaFileRecords(source, file, records);
    EXPECT_TRUE(records.empty());
}

TEST(MediaFileRecords, ItemsWithAnOverflowingTimeOrZoneAreRefused)
{
    FixedZone zone;
    const struct {
        const char* zone;
        int32_t shift;  // an unusable zone leaves the recording in this computer's
    } zones[] = {{"120", 7200}, {"99999999", 0}, {"-2147483648", 0}, {"2147483647", 0}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        VindaraFileSystem::AviFileData data = TwoCameras(z.zone);
        auto& items = data.camera[0].records;
        // Three more items whose millisecond fractions are out of range or overflow. The expected
        // list is the same three records as without them, so every one of them is refused.
        items.push_back(Item({"v1"}, "2020-01-02T04-00-00", "2020-01-02T04-00-01.99999999999999999"));
        items.push_back(Item({"v1"}, "2020-01-02T04-10-00.9223372036854775807", "2020-01-02T04-10-01"));
        items.push_back(Item({"v1"}, "2020-01-02T04-20-00.1000", "2020-01-02T04-20-01"));
        MediaFileRecord file;
        file.path = "/nowhere/export.mkv";
        std::vector<MediaFileRecord> records;
        // Reads the recinfo text directly without opening any media file, so the path only has to
        // be copied into the records.
        filters::ReadRecInfoRecords(gavex_test::RecInfoXml(data), file, records);
        std::vector<std::string> got;
        for (const MediaFileRecord& r : records)
            got.push_back(Describe(r));
        const std::string shift = "|" + std::to_string(z.shift) + "|";
        EXPECT_EQ(got, (std::vector<std::string>{
                           "1|Front|1577934245000+1500|v1|a1|s1,s2,|1" + shift + "4",
                           "1|Front|1577934600000+1000|v1|||0" + shift + "4",
                           "Hof \xC3\xBC|Hof \xC3\xBC|1577934245200+1800|v2|||0" + shift + "0",
                       }));
    }
}

TEST(MediaFileRecords, RecInfoTimes)
{
    FixedZone zone;
    const struct {
        const char* text;
        const char* format;
        char separator;
        bool keep;
        int64_t result;
        bool valid;
    } cases[] = {
        {"", "%Y-%m-%dT%H-%M-%S", '.', true, 0, true},
        {"2020-01-02T03-04-05", "%Y-%m-%dT%H-%M-%S", '.', true, kItemStart, true},
        {"2020-01-02T03-04-05.5", "%Y-%m-%dT%H-%M-%S", '.', true, kItemStart + 5, true},
        {"2020-01-02T03-04-05.123", "%Y-%m-%dT%H-%M-%S", '.', true, kItemStart + 123, true},
        {"2020-01-02T06-04-05.123", "%Y-%m-%dT%H-%M-%S", '.', false, kItemStart + 123, true},  // local UTC+3
        {"2020-01-02 06-04-05_089", "%Y-%m-%d %H-%M-%S", '_', false, kItemStart + 89, true},
        {"2020-01-02T03-04-05.x", "%Y-%m-%dT%H-%M-%S", '.', true, kItemStart, true},  // the fraction is lost
        {"2020-01-02T03-04-05.999", "%Y-%m-%dT%H-%M-%S", '.', true, kItemStart + 999, true},
        // A fraction that is no millisecond of the second refuses the time
        // (the largest would overflow the sum).
        {"2020-01-02T03-04-05.1000", "%Y-%m-%dT%H-%M-%S", '.', true, 0, false},
        {"2020-01-02T03-04-05.-1", "%Y-%m-%dT%H-%M-%S", '.', true, 0, false},
        {"2020-01-02T03-04-05.9223372036854775807", "%Y-%m-%dT%H-%M-%S", '.', true, 0, false},
        {"2020-01-02 06-04-05_99999999999", "%Y-%m-%d %H-%M-%S", '_', false, 0, false},
        {"garbage", "%Y-%m-%dT%H-%M-%S", '.', true, 0, false},
        {"2020-13-02T03-04-05", "%Y-%m-%dT%H-%M-%S", '.', true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at the opposite of the expected result, so the test also shows that the function
        // writes the flag in every case.
        bool valid = !c.valid;
        EXPECT_EQ(ParseRecInfoTime(c.text, c.format, c.separator, c.keep, &valid), c.result);
        EXPECT_EQ(valid, c.valid);
    }
}

TEST(MediaFileRecords, LensTypesAndZones)
{
    // Matching is exact and case-sensitive: "b6sst" and "Standard" give 0, the same as an empty or
    // unknown code.
    const std::pair<const char*, int32_t> lenses[] = {
        {"", 0},      {"Standart", 1}, {"AutoCalibrated", 2}, {"A0**V", 0}, {"A1UST", 3}, {"A8TRT", 4},
        {"B0QQV", 5}, {"B4QQV", 6},    {"B5SST", 7},          {"B6SST", 8}, {"b6sst", 0}, {"Standard", 0},
    };
    for (const auto& [text, type] : lenses)
        EXPECT_EQ(ParseLensType(text), type) << text;

    FixedZone zone;
    // The computer's own zone, 180 minutes, gives no shift. The other zones give minutes times 60:
    // 120 gives 7200 and -300 gives -18000. Up to ±1440 minutes is accepted.
    EXPECT_EQ(ParseTimeZoneOffset("180"), 0);  // this computer's zone
    EXPECT_EQ(ParseTimeZoneOffset("120"), 7200);
    EXPECT_EQ(ParseTimeZoneOffset("-300"), -18000);
    EXPECT_EQ(ParseTimeZoneOffset("0"), 0);
    // Text that is not a number throws as well, although the test does not check which exception.
    EXPECT_ANY_THROW(ParseTimeZoneOffset("abc"));
    EXPECT_EQ(ParseTimeZoneOffset("1440"), 86400);
    EXPECT_EQ(ParseTimeZoneOffset("-1440"), -86400);
    // Beyond a day: no zone, and minutes times 60 would overflow.
    for (const char* far : {"1441", "-1441", "35791395", "-35791395", "2147483647", "-2147483648"}) {
        SCOPED_TRACE(far);
        EXPECT_THROW(ParseTimeZoneOffset(far), boost::bad_lexical_cast);
    }
}

// A camera of the lens library that notes the lens it is given.
class LensNotingCamera : public platform::panomorph::ICamera3D {
public:
    // Static, so the test can read it after the dewarper has made its own camera through the
    // factory. It is cleared before each Rebuild.
    static inline std::string lensSet;

    // Only the lens code matters to the test; the other overrides return 0, or -1 for the model
    // getters.
    int SetLens(const std::string& code) override
    {
        lensSet = code;
        return 0;
    }
    int SetVideoParams(const platform::panomorph::Buffer&, const platform::panomorph::Buffer&, int, int,
                       int) override
    {
        return 0;
    }
    int GetACS() override { return 0; }
    int GetPTZ3DModel(const platform::panomorph::Vertex*&, int&, const unsigned*&, int&) override { return -1; }
    int GetPerimetric3DModel(const platform::panomorph::Vertex*&, int&, const unsigned*&, const unsigned*&,
                             int&) override
    {
        return -1;
    }
};

TEST(MediaFileRecords, TheLensNamedInAFileIsTheLensDrawn)
{
    // The factory is reset to nullptr at the end so that later tests do not get this camera.
    platform::panomorph::SetCamera3DFactory([] { return std::make_unique<LensNotingCamera>(); });
    const QImage frame = [] {
        QImage f(64, 64, QImage::Format_RGB32);
        f.fill(Qt::white);
        return f;
    }();
    // Walks every code the renderer supports. The type ParseLensType gives for each code must
    // reach SetLens as that same code, so the stored number and the drawn lens stay in step.
    const std::vector<std::string>& codes = render::SupportedLensList();
    for (size_t i = 0; i < codes.size(); ++i) {
        SCOPED_TRACE(codes[i]);
        const int32_t type = ParseLensType(codes[i]);
        // Only the first code has no stored type: the settings offer the rest.
        EXPECT_EQ(type == 0, i == 0);
        if (type == 0)
            continue;
        LensNotingCamera::lensSet.clear();
        render::D3DRendererDevice device;
        render::Dewarper dewarper;
        dewarper.lens = type;
        // A plain 64×64 white frame is enough for Rebuild to create the camera and set its lens.
        dewarper.Rebuild(frame, device);
        EXPECT_EQ(LensNotingCamera::lensSet, codes[i]);
    }
    platform::panomorph::SetCamera3DFactory(nullptr);
}

}  // namespace

// A media file's name is read as local time in whatever zone the process
// runs (CI runs these cases in zones with half-hour offsets and summer time
// too): the start is the instant the C library gives for that local time, in
// winter and in summer, with the name's milliseconds.
TEST(LocalNames, NamesAreReadAsLocalTimeOfTheirDate)
{
    const struct {
        const char* text;
        int year, month, day, hour, minute, second, milliseconds;
    } cases[] = {
        {"2024-01-15 10-00-00_000", 2024, 1, 15, 10, 0, 0, 0},
        {"2024-01-15 23-59-59_999", 2024, 1, 15, 23, 59, 59, 999},
        {"2024-07-15 00-30-00_250", 2024, 7, 15, 0, 30, 0, 250},
        {"2019-03-04 05-06-07_089", 2019, 3, 4, 5, 6, 7, 89},
    };
    // Read with keep set to false, meaning local time. The expected value comes from the C
    // library's local time for the same date, so the check holds in any zone, including in summer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRecInfoTime(c.text, "%Y-%m-%d %H-%M-%S", '_', false),
                  testsupport::LocalUnixMs(c.year, c.month, c.day, c.hour, c.minute, c.second) + c.milliseconds);
    }
}

TEST(LocalNames, AFileIsPlacedAtItsNamesLocalTime)
{
    TempDir dir("local-names");
    const std::string path = dir / "Cam 2024-01-15 10-00-00_000.mkv";
    std::vector<std::string> args = gavex_test::TestVideoInput(1);
    args.insert(args.end(), {"-c:v", "mpeg4", path});
    ASSERT_TRUE(gavex_test::RunFfmpeg(args));
    MediaFileRecord file;
    file.path = path;
    file.name = L"Cam 2024-01-15 10-00-00_000";
    std::vector<MediaFileRecord> records;
    // A temporary VideoSource is used here only to read the file. The record's name is the base
    // name without its date part, "Cam", and its start is the name's local time.
    filters::VideoSource().ReadMediaFile(file, records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().name, L"Cam");
    EXPECT_EQ(records.front().start, testsupport::LocalUnixMs(2024, 1, 15, 10, 0, 0));
}
