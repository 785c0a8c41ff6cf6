// The built program in windowless mode saves the frames of the sample archive
// and exports its channels or a media file's through the players controller,
// and ends with the status of the controller's code: onto another file
// system, a drive mounted on /mnt itself and a disk that fills; with a
// channel named twice; and its start with a damaged settings file.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>
#include <QString>

#include "config/QApplicationSettings.h"
#include "media/SourceConfiguration.h"
#include "support/OtherFileSystems.h"
#include "support/PictureNumbers.h"
#include "support/ScopedTmpfs.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the program with these arguments (and environment assignments before
// them); its exit code, -1 when it did not end normally.
int RunProgram(const std::string& arguments, const std::string& log, const std::string& environment = "")
{
    const std::string command =
        environment + " " + std::string(GAVEX_PLAYER_PROGRAM) + " " + arguments + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every file below a folder by its path relative to the folder, with its
// bytes.
std::map<std::string, std::string> Contents(const std::string& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error))
        if (entry->is_regular_file())
            files[fs::relative(entry->path(), folder).string()] = gavex_test::ReadFileString(entry->path());
    return files;
}

// Pictures of the recorded test picture at its size, not blank ones: its
// colour bars give far more than a few colours.
void ExpectRecordedPictures(const std::string& folder, const std::vector<std::string>& files)
{
    EXPECT_EQ(FilesIn(folder), files);
    for (const std::string& file : files) {
        const QImage image(QString::fromStdString(folder + "/" + file));
        ASSERT_FALSE(image.isNull()) << file;
        EXPECT_EQ(image.size(), QSize(1280, 720)) << file;
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 16u) << file;
    }
}

class WindowlessRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        archive = new gavex_test::TempDir("windowless-archive");
        const std::string tool = std::string(GAVEX_SAMPLE_ARCHIVE_TOOL) + " '" + Root() + "' > /dev/null";
        ASSERT_EQ(std::system(tool.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete archive;
        archive = nullptr;
    }
    static std::string Root() { return *archive / "archive"; }

    static gavex_test::TempDir* archive;
    gavex_test::TempDir out{"windowless-out"};
};

gavex_test::TempDir* WindowlessRun::archive = nullptr;

// The sample records its four cameras for two minutes from 10:00:00 local
// time on 2024-01-15, then again from 10:02:30 for a minute.
TEST_F(WindowlessRun, SavesEveryChannelsFrameInsideTheRecording)
{
    const struct {
        std::string destination;
        std::string folder;
        std::vector<std::string> files;
    } cases[] = {
        {"shots/frame.jpg", "shots", {"frame 1.jpg", "frame 2.jpg", "frame 3.jpg", "frame 4.jpg"}},
        {"folder",
         "folder",
         {"15-01-2024 10-00-30-400 1.jpg", "15-01-2024 10-00-30-400 2.jpg", "15-01-2024 10-00-30-400 3.jpg",
          "15-01-2024 10-00-30-400 4.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        const std::string log = out / "log.txt";
        EXPECT_EQ(RunProgram("--source '" + Root() + "' --destination '" + (out / c.destination) +
                                 "' --time '2024-01-15 10:00:30.400'",
                             log),
                  0)
            << gavex_test::ReadFileString(log);
        ExpectRecordedPictures(out / c.folder, c.files);
    }
}

TEST_F(WindowlessRun, RunsThatSaveNothingEndWith22AndWriteNothing)
{
    const std::string log = out / "log.txt";
    // After and before the recording; without a time the run is an export,
    // whose task has no channels without --channels.
    for (const std::string time : {"--time '2024-01-15 11:00:00.000'", "--time '2024-01-15 09:59:59.000'", ""}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(RunProgram("--source '" + Root() + "' --destination '" + (out / "none") + "' " + time, log), 22)
            << gavex_test::ReadFileString(log);
        EXPECT_TRUE(FilesIn(out / "none").empty());
    }
}

// Started from a shell with "--executable <portable player>": the frame comes
// from the video the named file carries (the parent process is the shell or
// this test, neither of which carries any).
TEST_F(WindowlessRun, SavesAFrameOfTheVideoTheExecutableCarries)
{
    const std::string clip = out / "clip.mkv";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -t 2 -i "
                           "testsrc2=size=64x48:rate=10 -c:v mpeg4 '" + clip + "'")
                              .c_str()),
              0);
    // The launcher's bytes, the marker, a key of zeros (no password), the
    // video; the name gives the recording's start (local time).
    std::string player = "#!/bin/sh\nexit 0\n";
    player += "GAVEX_NEXT_VIDEO{8F804080-93E9-4EE5-B9DB-47127EB61F32}";
    player += std::string(16, '\0');
    player += gavex_test::ReadFileString(clip);
    gavex_test::WriteFileString(out / "Cam 2024-01-15 10-00-00_000.exe", player);
    const std::string log = out / "log.txt";
    ASSERT_EQ(RunProgram("--executable '" + (out / "Cam 2024-01-15 10-00-00_000.exe") + "' --destination '" +
                             (out / "shot.jpg") + "' --time '2024-01-15 10:00:01.000'",
                         log),
              0)
        << gavex_test::ReadFileString(log);
    const QImage image(QString::fromStdString(out / "shot.jpg"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(64, 48));
}

// In media files whose B-frames cross key frames (the ones after a key frame
// in the file show before it), a frame saved past the first group of
// pictures is the picture of its time, known by the number drawn into it.
TEST_F(WindowlessRun, SavesThePictureOfItsTimeFromFilesWithOpenGroupsOfPictures)
{
    const struct {
        std::string extension;
        std::vector<std::string> encoder;
    } files[] = {
        {"mkv", {"-c:v", "mpeg4", "-bf", "2", "-g", "25", "-q:v", "4"}},
        {"mp4", {"-c:v", "mpeg4", "-bf", "2", "-g", "25", "-q:v", "4"}},
        {"mkv",
         {"-c:v", "libx264", "-bf", "2", "-g", "25", "-preset", "veryfast", "-x264-params", "scenecut=0:open-gop=1"}},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.extension + " " + file.encoder[1]);
        const std::string input = out / ("Cam 2024-01-15 10-00-00_000." + file.extension);
        ASSERT_TRUE(testsupport::MakeNumberedVideo(input, 75, 25, file.encoder));
        const auto pictures = testsupport::DecodeNumberedPictures(input);
        // A picture of the second group and one of the third.
        for (const int64_t ms : {1480, 2480}) {
            SCOPED_TRACE(ms);
            int due = testsupport::kNoNumber;
            for (const auto& picture : pictures)
                if (picture.timeMs <= ms)
                    due = picture.number;
            ASSERT_NE(due, testsupport::kNoNumber);
            const std::string log = out / "log.txt";
            const std::string shot = out / "shot.jpg";
            fs::remove(shot);
            char time[32];
            std::snprintf(time, sizeof time, "2024-01-15 10:00:%02d.%03d", static_cast<int>(ms / 1000),
                          static_cast<int>(ms % 1000));
            const int status =
                RunProgram("--source '" + input + "' --destination '" + shot + "' --time '" + time + "'", log);
            EXPECT_EQ(status, 0) << gavex_test::ReadFileString(log);
            if (status != 0)
                continue;
            const QImage image = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(testsupport::ReadPictureNumberRgb(image.constBits(), image.bytesPerLine(), image.width(),
                                                        image.height(), 4),
                      due);
        }
        fs::remove(input);
    }
}

// An export of two channels over five seconds copies their records in the
// archive's own layout and nothing of the other channels.
TEST_F(WindowlessRun, ExportsTheChosenChannelsAndEndsWith0)
{
    const std::string log = out / "log.txt";
    ASSERT_EQ(RunProgram("--source '" + Root() + "' --channels '1 2' --destination '" + (out / "copy") +
                             "' --from '2024-01-15 10:00:05.000' --to '2024-01-15 10:00:10.000'",
                         log),
              0)
        << gavex_test::ReadFileString(log);
    EXPECT_TRUE(fs::exists(out / "copy/.volumes"));
    std::set<std::string> extensions;
    int indexes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out / "copy")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".idx")
            ++indexes;
        else if (entry.is_regular_file() && name.size() > 4 && name.compare(name.size() - 4, 2, "._") == 0)
            extensions.insert(name.substr(name.size() - 3));
    }
    EXPECT_EQ(extensions, (std::set<std::string>{"_01", "_02"}));
    EXPECT_EQ(indexes, 1);
}

// The export of two channels onto another file system (a stick, a second
// disk, a memory file system) opens as a source that shows both channels'
// pictures.
TEST_F(WindowlessRun, ExportsOntoAnotherFileSystemAndTheCopyShowsItsChannels)
{
    const gavex_test::OtherFileSystemFolders others("windowless-other-fs", Root());
    if (others.folders().empty())
        GTEST_SKIP() << others.missing();
    for (const std::string& folder : others.folders()) {
        SCOPED_TRACE(folder);
        const std::string copy = folder + "/copy";
        const std::string log = out / "log.txt";
        ASSERT_EQ(RunProgram("--source '" + Root() + "' --channels '1 2' --destination '" + copy +
                                 "' --from '2024-01-15 10:00:05.000' --to '2024-01-15 10:00:10.000'",
                             log),
                  0)
            << gavex_test::ReadFileString(log);
        const std::string shots = out / "shots";
        fs::remove_all(shots);
        ASSERT_EQ(RunProgram("--source '" + copy + "' --destination '" + shots + "' --time '2024-01-15 10:00:07.000'",
                             log),
                  0)
            << gavex_test::ReadFileString(log);
        ExpectRecordedPictures(shots, {"15-01-2024 10-00-07-000 1.jpg", "15-01-2024 10-00-07-000 2.jpg"});
    }
}

// "mount /dev/sdb1 /mnt" and an export onto it. In a mount namespace of the
// test's own a memory file system is bound onto /mnt; nothing outside sees
// it there.
TEST_F(WindowlessRun, ExportsOntoADriveMountedOnMntItself)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting in a mount namespace of the test's own needs root";
    if (std::system("unshare --mount --propagation private true > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m)";
    const gavex_test::ScopedTmpfs stick("windowless-mnt", "256m");
    if (!stick.mounted())
        GTEST_SKIP() << "a memory file system cannot be mounted here";
    const std::string log = out / "log.txt";
    const std::string inNamespace =
        "unshare --mount --propagation private sh -c 'mount --bind \"$0\" /mnt && exec \"$@\"' '" + stick.path() + "'";
    ASSERT_EQ(RunProgram("--source '" + Root() +
                             "' --channels '1' --destination /mnt/Export --from '2024-01-15 10:00:05.000' --to "
                             "'2024-01-15 10:00:10.000'",
                         log, inNamespace),
              0)
        << gavex_test::ReadFileString(log);
    const std::string copy = stick.path() + "/Export";
    EXPECT_TRUE(fs::exists(copy + "/.volumes"));
    const std::string shots = out / "shots";
    ASSERT_EQ(RunProgram("--source '" + copy + "' --destination '" + shots + "' --time '2024-01-15 10:00:07.000'", log),
              0)
        << gavex_test::ReadFileString(log);
    ExpectRecordedPictures(shots, {"15-01-2024 10-00-07-000 1.jpg"});
}

// A disk that fills during the export: the space check counts the files
// the export replaces as room, while their replacements are written beside
// them until the task is done. The earlier export's recordings are cut
// short (their trailers lost), which the copies replace: the run ends as a
// full disk (31), and the earlier export stays as it was. Where they stand
// whole, nothing is copied again and the run ends with 0 on that disk.
TEST_F(WindowlessRun, ADiskThatFillsDuringTheExportEndsWith31AndKeepsTheEarlierExport)
{
    const gavex_test::ScopedTmpfs disk("windowless-full", "512m");
    if (!disk.mounted())
        GTEST_SKIP() << "a memory file system cannot be mounted here (not root)";
    const std::string arguments = "--source '" + Root() + "' --channels '1 2 3 4' --destination '" + disk.path() +
                                  "/copy' --from '2024-01-15 10:00:05.000' --to '2024-01-15 10:03:00.000'";
    const std::string log = out / "log.txt";
    ASSERT_EQ(RunProgram(arguments, log), 0) << gavex_test::ReadFileString(log);
    // Room for the check's margin of 10 MiB and 1 MiB more, not for the
    // copies the second export writes beside the first one's files.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(disk.path().c_str(), &space), 0);
    const uint64_t used = uint64_t(space.f_blocks - space.f_bfree) * space.f_frsize;
    ASSERT_GT(used, uint64_t(12) << 20) << "the exported files are too small to fill the rest";
    const std::string size = "size=" + std::to_string((used + (uint64_t(11) << 20)) / 1024) + "k";
    ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0);
    const auto whole = Contents(disk.path());
    EXPECT_EQ(RunProgram(arguments, log), 0) << gavex_test::ReadFileString(log);
    EXPECT_TRUE(Contents(disk.path()) == whole);

    int cut = 0;
    for (const auto& item : fs::recursive_directory_iterator(disk.path()))
        if (item.is_regular_file() && item.path().filename().string().find("._") != std::string::npos) {
            fs::resize_file(item.path(), item.file_size() - 100);
            ++cut;
        }
    ASSERT_GT(cut, 0);
    const auto before = Contents(disk.path());
    EXPECT_EQ(RunProgram(arguments, log), 31) << gavex_test::ReadFileString(log);
    EXPECT_TRUE(Contents(disk.path()) == before);
}

// An export of a media file's channel over two seconds re-muxes it into a
// file of the source's container.
TEST_F(WindowlessRun, ExportsAMediaFilesChannelAndEndsWith0)
{
    const std::string input = out / "Cam 2024-01-15 10-00-00_000.mp4";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t 6 "
                           "-c:v libx264 -g 25 -bf 2 -preset ultrafast '" + input + "'")
                              .c_str()),
              0);
    const std::string log = out / "log.txt";
    ASSERT_EQ(RunProgram("--source '" + input + "' --channels Cam --destination '" + (out / "media") +
                             "' --from '2024-01-15 10:00:01.000' --to '2024-01-15 10:00:03.000'",
                         log),
              0)
        << gavex_test::ReadFileString(log);
    const std::vector<std::string> written = FilesIn(out / "media");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front().rfind("Exported 1 ", 0), 0u) << written.front();
    EXPECT_EQ(fs::path(written.front()).extension(), ".mp4");
    EXPECT_GT(fs::file_size(fs::path(out / "media") / written.front()), 0u);
}

// Media files remembered as the source browser's media-files source (a
// folder of them, which the window offers no export of): a camera recorded in
// two files, whose window across both writes one output for each, named by
// its first picture, together holding every picture of the window; and the
// second of two cameras, each in a file of its own, which exports its own
// window.
TEST_F(WindowlessRun, ExportsTheWindowOfARememberedFolderOfMediaFilesFromEachFile)
{
    if (fs::exists(fs::path(GAVEX_PLAYER_PROGRAM).replace_extension(".xml")))
        GTEST_SKIP() << "a settings file lies beside the program";
    struct Output {
        std::string name;
        int first, last;  // the pictures of the window, by their numbers in their file
    };
    const struct {
        std::string what;
        std::vector<std::string> files;  // 20 s at 25 pictures a second, a key frame each second
        std::string channel, from, to;
        std::vector<Output> outputs;
    } cases[] = {
        {"a camera in two files",
         {"Cam 2024-01-15 10-00-00_000", "Cam 2024-01-15 10-00-20_000"},
         "Cam",
         "10:00:15",
         "10:00:25",
         {{"Exported 1 2024-01-15 10-00-15_000000.avi", 375, 499},
          {"Exported 1 2024-01-15 10-00-20_000000.avi", 0, 124}}},
        {"the second of two cameras",
         {"CamA 2024-01-15 10-00-00_000", "CamB 2024-01-15 10-00-20_000"},
         "CamB",
         "10:00:22",
         "10:00:24",
         {{"Exported 1 2024-01-15 10-00-22_000000.avi", 50, 99}}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = out / ("run" + std::to_string(run++));
        const std::string clips = folder + "/clips";
        fs::create_directories(clips);
        for (const std::string& file : c.files)
            ASSERT_TRUE(testsupport::MakeNumberedVideo(clips + "/" + file + ".mkv", 500, 25,
                                                       {"-c:v", "mpeg4", "-g", "25", "-q:v", "4"}));
        const std::string data = folder + "/data";
        fs::create_directories(data + "/GavexSoft/GavexPlayer");
        QApplicationSettings remembered;
        remembered.Stored.SourceMode = ISourceConfiguration::AVI_FILES;
        remembered.Stored.VideoFolders[ISourceConfiguration::AVI_FILES] = {
            QString::fromStdString(clips).toStdWString()};
        ASSERT_TRUE(remembered.SaveToFile(QString::fromStdString(data + "/GavexSoft/GavexPlayer/" +
                                                                 fs::path(GAVEX_PLAYER_PROGRAM).filename().string() +
                                                                 ".xml")
                                              .toStdWString()));
        const std::string log = folder + "/log.txt";
        EXPECT_EQ(RunProgram("--channels " + c.channel + " --destination '" + folder + "/media' --from '2024-01-15 " +
                                 c.from + ".000' --to '2024-01-15 " + c.to + ".000'",
                             log, "XDG_DATA_HOME='" + data + "'"),
                  0)
            << gavex_test::ReadFileString(log);
        std::vector<std::string> names;
        for (const Output& output : c.outputs)
            names.push_back(output.name);
        EXPECT_EQ(FilesIn(folder + "/media"), names);
        if (FilesIn(folder + "/media") != names)
            continue;
        for (const Output& output : c.outputs) {
            SCOPED_TRACE(output.name);
            std::vector<int> numbers;
            for (const auto& picture : testsupport::DecodeNumberedPictures(folder + "/media/" + output.name))
                numbers.push_back(picture.number);
            ASSERT_FALSE(numbers.empty());
            EXPECT_EQ(numbers.front(), output.first);
            EXPECT_GE(numbers.back(), output.last);
            for (size_t i = 1; i < numbers.size(); ++i)
                EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
        }
    }
}

// Channels that --channels names and the source lacks are named as unknown
// and left out; a task left without channels ends as one that had none (22)
// and writes nothing. An archive takes a channel by its number.
TEST_F(WindowlessRun, ChannelsTheSourceLacksAreNamedAndLeftOut)
{
    const std::string media = out / "Cam 2024-01-15 10-00-00_000.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
                           "-t 4 -c:v libx264 -g 25 -preset ultrafast '" + media + "'")
                              .c_str()),
              0);
    const struct {
        bool archive;
        std::string channels;
        int status;
        std::vector<std::string> unknown;
        // The archive: the channels of the copied video files; a media file:
        // the files written.
        std::vector<std::string> written;
    } cases[] = {
        {true, "9", 22, {"9"}, {}},
        {true, "abc", 22, {"abc"}, {}},
        {true, "1 9", 0, {"9"}, {"_01"}},
        {true, "01", 0, {}, {"_01"}},
        {false, "Nope", 22, {"Nope"}, {}},
        {false, "Cam Nope", 0, {"Nope"}, {"Exported 1 2024-01-15 10-00-01_000000.mp4"}},
        {false, "Cam", 0, {}, {"Exported 1 2024-01-15 10-00-01_000000.mp4"}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((c.archive ? "archive, --channels '" : "media file, --channels '") + c.channels + "'");
        const std::string destination = out / ("run" + std::to_string(run++));
        const std::string log = out / "log.txt";
        const std::string window = c.archive ? "--from '2024-01-15 10:00:05.000' --to '2024-01-15 10:00:10.000'"
                                             : "--from '2024-01-15 10:00:01.000' --to '2024-01-15 10:00:03.000'";
        const int status = RunProgram("--source '" + (c.archive ? Root() : media) + "' --channels '" + c.channels +
                                          "' --destination '" + destination + "' " + window,
                                      log);
        const std::string said = gavex_test::ReadFileString(log);
        EXPECT_EQ(status, c.status) << said;
        for (const std::string& id : c.unknown)
            EXPECT_NE(said.find("Unknown channel \"" + id + "\""), std::string::npos) << said;
        if (c.unknown.empty()) {
            EXPECT_EQ(said.find("Unknown channel"), std::string::npos) << said;
        }
        std::vector<std::string> written;
        std::vector<std::string> files;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(destination, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (!entry->is_regular_file())
                continue;
            files.push_back(entry->path().string());
            const std::string name = entry->path().filename().string();
            if (!c.archive) {
                written.push_back(name);
            } else if (name.size() > 4 && name.compare(name.size() - 4, 2, "._") == 0) {
                written.push_back(name.substr(name.size() - 3));
            }
        }
        std::sort(written.begin(), written.end());
        written.erase(std::unique(written.begin(), written.end()), written.end());
        EXPECT_EQ(written, c.written);
        if (c.written.empty()) {
            EXPECT_EQ(files, std::vector<std::string>{});
        }
    }
}

// A channel named twice ("1 1"; "1 01", the same archive channel; a media
// file's "Cam Cam") is exported once: the run writes what it writes for the
// channel named once, byte for byte.
TEST_F(WindowlessRun, AChannelNamedTwiceIsExportedOnce)
{
    const std::string media = out / "Cam 2024-01-15 10-00-00_000.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
                           "-t 4 -c:v libx264 -g 25 -preset ultrafast '" + media + "'")
                              .c_str()),
              0);
    const struct {
        std::string source;
        std::string window;
        std::string once;
        std::vector<std::string> twice;
    } cases[] = {
        {Root(), "--from '2024-01-15 10:00:05.000' --to '2024-01-15 10:00:10.000'", "1", {"1 1", "1 01", "01 1"}},
        {media, "--from '2024-01-15 10:00:01.000' --to '2024-01-15 10:00:03.000'", "Cam", {"Cam Cam"}},
    };
    int run = 0;
    for (const auto& c : cases) {
        const std::string log = out / "log.txt";
        const auto exported = [&](const std::string& channels) {
            const std::string destination = out / ("run" + std::to_string(run++));
            const int status = RunProgram("--source '" + c.source + "' --channels '" + channels +
                                              "' --destination '" + destination + "' " + c.window,
                                          log);
            EXPECT_EQ(status, 0) << gavex_test::ReadFileString(log);
            return Contents(destination);
        };
        const auto once = exported(c.once);
        ASSERT_FALSE(once.empty()) << c.once;
        for (const std::string& channels : c.twice) {
            SCOPED_TRACE("--channels '" + channels + "'");
            const auto twice = exported(channels);
            std::vector<std::string> names;
            for (const auto& [name, bytes] : twice)
                names.push_back(name);
            std::vector<std::string> expected;
            for (const auto& [name, bytes] : once)
                expected.push_back(name);
            EXPECT_EQ(names, expected);
            EXPECT_TRUE(twice == once);
        }
    }
}

// A settings file that lost its last line once ended every start with an
// abort until it was deleted by hand.
TEST(ProgramStart, ADamagedSettingsFileIsSetAsideAndLogged)
{
    // The file beside the program comes first; the test damages the one in
    // the data folder, which is read only when that one is missing.
    if (fs::exists(fs::path(GAVEX_PLAYER_PROGRAM).replace_extension(".xml")))
        GTEST_SKIP() << "a settings file lies beside the program";
    gavex_test::TempDir dir("damaged-settings");
    const std::string folder = dir / "data/GavexSoft/GavexPlayer";
    fs::create_directories(folder);
    fs::create_directories(dir / "registry");
    // Log lines to stderr.
    gavex_test::WriteFileString(dir / "registry/machine.reg",
                                "[SOFTWARE\\QOR\\Vindara\\Debug]\n\"DebugOptions\"=dword:000000f0\n");
    const std::string damaged =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
        "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
        "<Settings class_id=\"0\" tracking_level=\"0\" version=\"2\">\n";
    const std::string settings = folder + "/" + fs::path(GAVEX_PLAYER_PROGRAM).filename().string() + ".xml";
    gavex_test::WriteFileString(settings, damaged);
    const std::string log = dir / "log.txt";
    EXPECT_EQ(RunProgram("--help", log,
                         "XDG_DATA_HOME='" + (dir / "data") + "' GAVEX_REGISTRY_DIR='" + (dir / "registry") + "'"),
              0)
        << gavex_test::ReadFileString(log);
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(gavex_test::ReadFileString(settings + ".bad"), damaged);
    // The data folder's path holds doubled separators (folders are joined
    // with one more "/").
    EXPECT_NE(gavex_test::ReadFileString(log).find("/Gavex_player.xml' does not load"), std::string::npos)
        << gavex_test::ReadFileString(log);
}

}  // namespace
