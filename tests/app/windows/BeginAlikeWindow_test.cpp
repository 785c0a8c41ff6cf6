// Two recorders' recordings of camera 2 that both begin at 11:00 meet in a
// folder windowless exports were made into: another recorder's B, whose
// copy there was then cut to half, stands as 0._02, and this recorder's whole
// A comes in as 1._02. The player shows one recording of a camera for each
// begin. Opened in its window on that folder, it shows A: camera 2's cell
// holds A's first picture, known by the number drawn into it, and the time
// line shows the recorded interval. The screen is kept as a test artifact.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLocalServer>
#include <QProcess>

#include "app/WindowlessSupport.h"
#include "app/windows/ProgramWindow.h"
#include "app/windows/XvfbDisplay.h"
#include "archive/files/ArchiveSettings.h"
#include "config/QApplicationSettings.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"
#include "support/NumberedArchiveFrames.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using gavex_test::InstanceChannel;
using gavex_test::KillWithChildren;
using gavex_test::SendToInstance;
using gavex_test::ShownWindow;
using gavex_test::WaitForListener;
using gavex_test::WaitForScreen;

// A: pictures 0..49, 200 ms apart; B: pictures 5..44, 250 ms apart. Their
// recorders list both as ending 10 s after 11:00.
constexpr int kPictures = 50;
constexpr int64_t kStepMs = 200;
constexpr int kOtherFirst = 5;
constexpr int kOtherCount = 40;
constexpr int64_t kOtherStepMs = 250;

// A recorder's archive "<root>/vol0" of one recording of camera 2 from
// `beginMs`: `frames` `stepMs` apart in its file 0._02, listed by the hour's
// index, its settings naming the camera. The volume folder.
std::string RecorderArchive(const std::string& root, std::vector<testsupport::ArchiveFrame> frames, int64_t beginMs,
                            int64_t stepMs)
{
    testsupport::ArchiveTree tree(root + "/vol0");
    tree.Add({2, 0, beginMs, beginMs + static_cast<int64_t>(frames.size()) * stepMs});
    tree.WriteIndexes();
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].unixMs = beginMs + static_cast<int64_t>(i) * stepMs;
    testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(beginMs) + "/0._02",
                            testsupport::BuildArchiveFile(frames));
    Settings settings;
    settings.GetChannel(2);
    settings.Save(tree.ArchiveFolder() + "/Settings.xml");
    return tree.Root();
}

// A windowless export of camera 2 over [from, to] from `source` into
// `destination`: its exit code, the program's output into `log`.
int ExportCamera2(const std::string& source, const std::string& destination, int64_t from, int64_t to,
                  const std::string& log)
{
    return windowless::RunPlayer("--source '" + source + "' --channels '2' --destination '" + destination +
                                     "' --from '" + windowless::TimeArgument(from) + "' --to '" +
                                     windowless::TimeArgument(to) + "'",
                                 log);
}

// The ring the window draws round the selected cell; one camera's cell is
// selected from the start.
bool IsSelectionRing(QRgb c)
{
    return std::abs(qRed(c) - 98) < 8 && std::abs(qGreen(c) - 167) < 8 && std::abs(qBlue(c) - 254) < 8;
}

bool IsPictureWhite(QRgb c)
{
    return qRed(c) > 243 && qGreen(c) > 243 && qBlue(c) > 243;
}

// The bounding box of the pixels of `area` for which `wanted` holds; null
// when none does.
QRect BoxOf(const QImage& screen, const QRect& area, const std::function<bool(QRgb)>& wanted)
{
    int left = area.right() + 1, top = area.bottom() + 1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (wanted(screen.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The number drawn into the picture of the selected cell; kNoNumber when
// none reads. The cell shows the picture in its proportions (4:3), and black
// beside it, as black as the picture's own: the picture is found by its
// white, which reaches its left, right and bottom edges whatever the number
// below 2048 (each block column is white in one half, the last one in the
// lower half), and its height follows from its width.
int ShownPictureNumber(const QImage& screen)
{
    const QRect cell = BoxOf(screen, screen.rect(), IsSelectionRing);
    if (cell.width() < 100 || cell.height() < 100)
        return testsupport::kNoNumber;
    const QRect white = BoxOf(screen, cell, IsPictureWhite);
    const int height = white.width() * 3 / 4;
    const QRect picture(white.left(), white.bottom() + 1 - height, white.width(), height);
    if (white.width() < 100 || !cell.contains(picture))
        return testsupport::kNoNumber;
    const QImage shown = screen.copy(picture).convertToFormat(QImage::Format_RGB32);
    return testsupport::ReadPictureNumberRgb(shown.constBits(), shown.bytesPerLine(), shown.width(), shown.height(), 4);
}

// The united time line, the window's lowest strip, shows a recorded
// interval: a green band over a quarter of the window's width or more.
bool TimeLineShowsAnInterval(const QImage& screen)
{
    const QRect window = ShownWindow(screen);
    if (window.isEmpty())
        return false;
    for (int y = window.bottom() - 30; y <= window.bottom(); ++y) {
        int green = 0;
        for (int x = window.left(); x <= window.right(); ++x) {
            const QRgb c = screen.pixel(x, y);
            green += qGreen(c) - qRed(c) > 40 && qGreen(c) - qBlue(c) > 30;
        }
        if (green >= window.width() / 4)
            return true;
    }
    return false;
}

// The last lines of what the program wrote: its output, and the log files
// it keeps beside itself in `dir`.
std::string ProgramOutput(const std::string& output, const fs::path& dir)
{
    const auto tail = [](const std::string& text) {
        constexpr size_t kChars = 1500;
        return text.size() <= kChars ? text : "..." + text.substr(text.size() - kChars);
    };
    std::string text = output + ":\n" + tail(gavex_test::ReadFileString(output));
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".log")
            text += "\n" + entry.path().string() + ":\n" + tail(gavex_test::ReadFileString(entry.path().string()));
    return text;
}

TEST(BeginAlikeWindow, TheWholeRecordingIsShownOverAnotherRecordersCutCopy)
{
    gavex_test::TempDir dir("beginalike-window");
    const std::vector<testsupport::ArchiveFrame> numbered =
        testsupport::NumberedRecorderH264Frames(dir.path(), kPictures, kStepMs, static_cast<int>(1000 / kStepMs));
    ASSERT_EQ(numbered.size(), static_cast<size_t>(kPictures)) << "ffmpeg made no numbered H.264 frames";
    const int64_t eleven = testsupport::LocalUnixMs(2024, 1, 15, 11);
    const std::string a = RecorderArchive(dir / "a", numbered, eleven, kStepMs);
    const std::string b = RecorderArchive(
        dir / "b", {numbered.begin() + kOtherFirst, numbered.begin() + kOtherFirst + kOtherCount}, eleven, kOtherStepMs);

    // B is exported first and its copy broken off at half its size; A's
    // export then leaves that copy be and takes the next number.
    const std::string out = dir / "out";
    const std::string log = dir / "export.txt";
    const int64_t lastOwn = eleven + (kPictures - 1) * kStepMs;
    ASSERT_EQ(ExportCamera2(b, out, eleven, lastOwn, log), 0) << gavex_test::ReadFileString(log);
    const std::string hour = "/vol0/VIDEO/" + testsupport::LocalHourFolder(eleven);
    const std::string otherCopy = out + hour + "/0._02";
    std::vector<uint8_t> cut = gavex_test::ReadFileBytes(otherCopy);
    ASSERT_FALSE(cut.empty()) << otherCopy;
    cut.resize(cut.size() / 2);
    testsupport::WriteBytes(otherCopy, cut);
    ASSERT_EQ(ExportCamera2(a, out, eleven, lastOwn, log), 0) << gavex_test::ReadFileString(log);
    ASSERT_EQ(gavex_test::FolderNames(out + hour), (std::vector<std::string>{"0._02", "1._02"}));
    ASSERT_TRUE(gavex_test::ReadFileBytes(otherCopy) == cut) << "B's copy changed";
    ASSERT_TRUE(gavex_test::ReadFileBytes(out + hour + "/1._02") ==
                gavex_test::ReadFileBytes(a + "/VIDEO/" + testsupport::LocalHourFolder(eleven) + "/0._02"))
        << "1._02 does not hold A";
    std::vector<testsupport::IndexRecord> listed =
        testsupport::ReadIdxRecords(out + "/vol0/VIDEO/INDEX/" + testsupport::LocalIndexName(eleven) + ".idx");
    std::sort(listed.begin(), listed.end());
    ASSERT_EQ(listed, (std::vector<testsupport::IndexRecord>{{2, 0, eleven}, {2, 1, eleven}}));

    gavex_test::XvfbApplication application;
    ASSERT_TRUE(application.Running());
    const std::string programName = "GavexBeginAlike" + std::to_string(::getpid());
    const fs::path program = gavex_test::PlaceProgram(dir.path(), programName);
    {
        QApplicationSettings stored;
        stored.Render = 1;
        ASSERT_TRUE(stored.SaveToFile(fs::path(dir / (programName + ".xml")).wstring()));
    }

    // Started through a shell (a program whose parent carries the portable
    // player's marker, as this test binary does, would ask for a password),
    // its output into a log.
    const std::string windowLog = dir / "window.txt";
    QProcess player;
    player.start("/bin/sh", {"-c", "exec >\"$0\" 2>&1; \"$@\"; exit $?", QString::fromStdString(windowLog),
                             QString::fromStdString(program.string()), "--source",
                             QString::fromStdString(out + "/vol0")});
    ASSERT_TRUE(player.waitForStarted(5000));
    const QString channel = InstanceChannel(programName);
    if (!WaitForListener(channel, player, 20000)) {
        KillWithChildren(player);
        FAIL() << "the program did not come up\n" << ProgramOutput(windowLog, dir.path());
    }

    // The recording opens paused at its first picture: A's is 0, B's 5.
    const QImage screen = WaitForScreen(
        [](const QImage& shown) { return ShownPictureNumber(shown) == 0 && TimeLineShowsAnInterval(shown); });
    fs::create_directories(fs::path(GAVEX_TEST_BINARY_DIR) / "artifacts");
    const fs::path shot = fs::path(GAVEX_TEST_BINARY_DIR) / "artifacts" / "begin-alike-window.png";
    EXPECT_TRUE(screen.save(QString::fromStdString(shot.string())));
    EXPECT_EQ(ShownPictureNumber(screen), 0) << "camera 2's cell does not show A's first picture; see " << shot
                                             << "\n" << ProgramOutput(windowLog, dir.path());
    EXPECT_TRUE(TimeLineShowsAnInterval(screen)) << "the time line shows no recorded interval; see " << shot;

    const bool asked = SendToInstance(channel, "shutdown");
    const bool ended = asked && player.waitForFinished(20000);
    if (!ended) {
        KillWithChildren(player);
        // A killed program leaves its listening socket behind.
        QLocalServer::removeServer(channel);
    }
    ASSERT_TRUE(asked) << "the program's instance channel took no message";
    ASSERT_TRUE(ended) << "\"shutdown\" closes the window and ends the program";
    EXPECT_EQ(player.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(player.exitCode(), 0);
}

}  // namespace
