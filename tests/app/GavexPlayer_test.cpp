// The program's run modes and exit codes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <QCryptographicHash>
#include <QWidget>

#include "app/GavexPlayer.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "export/BasePlayerExport.h"
#include "export/ExportErrors.h"
#include "playback/IPlayersController.h"
#include "playback/PlaybackGui.h"
#include "playback/PlayersController.h"
#include "support/TempDir.h"

using gavex_test::ReadFileBytes;
using gavex_test::TempDir;
using gavex_test::WriteFileBytes;

namespace {

namespace bfs = boost::filesystem;

// Completes from a worker thread with a fixed code, as an export would.
class CompletingController : public IPlayersController {
public:
    explicit CompletingController(int code, playback::ResultCodeKind kind = playback::ResultCodeKind::Named)
        : m_code(code), m_kind(kind)
    {
    }
    ~CompletingController() override
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    void Initialize(const StartOptions& options, QWidget* target, const QRect& area) override
    {
        destination = options.destination;
        targetHidden = target != nullptr && !target->isVisible();
        nullArea = area.isNull();
        m_worker = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Completed(m_code, m_kind);
        });
    }
    void OpenSource(const StartOptions&) override {}
    void SaveState() override {}
    int RunningExportTasks() const override { return 0; }

    std::string destination;
    bool targetHidden = false;
    bool nullArea = false;

private:
    int m_code;
    playback::ResultCodeKind m_kind;
    std::thread m_worker;
};

int RunPlayer(GavexPlayer& player, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "Gavex_player");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return player.Run(static_cast<int>(arguments.size()), argv.data());
}

TEST(GavexPlayer, WindowlessRunEndsWithTheControllersCode)
{
    TempDir dir("player");
    std::shared_ptr<CompletingController> controller;
    GavexPlayer player([&] {
        controller = std::make_shared<CompletingController>(22);
        return controller;
    });
    EXPECT_EQ(RunPlayer(player, {"--destination", dir / "out", "--source", dir.path()}), 22);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->destination, dir / "out");
    EXPECT_TRUE(controller->targetHidden);
    EXPECT_TRUE(controller->nullArea);
    EXPECT_EQ(QApplicationSettings::Instance().Render, 2) << "the null device";
}

TEST(GavexPlayer, ExtractWinsOverWindowlessAndChecksThePassword)
{
    TempDir dir("player");
    std::vector<uint8_t> video(300000);
    for (size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const QByteArray key = QCryptographicHash::hash("pässword", QCryptographicHash::Md5);
    std::vector<uint8_t> file = {'M', 'Z', 'G'};
    file.insert(file.end(), kEmbeddedVideoMarker, kEmbeddedVideoMarker + kEmbeddedVideoMarkerSize);
    file.insert(file.end(), key.begin(), key.end());
    file.insert(file.end(), video.begin(), video.end());
    WriteFileBytes(dir / "player.exe", file);

    bool controllerMade = false;
    GavexPlayer player([&] {
        controllerMade = true;
        return std::make_shared<CompletingController>(5);
    });
    int prompts = 0;
    player.SetPasswordPrompt([&]() -> std::optional<QString> {
        ++prompts;
        return QString::fromUtf8("pässword");
    });
    EXPECT_EQ(RunPlayer(player, {"--executable", dir / "player.exe", "--extract", dir / "video.mkv", "--destination",
                           dir / "x"}),
              0);
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(controllerMade) << "extract mode wins";
    EXPECT_EQ(ReadFileBytes(dir / "video.mkv"), video);
    QApplicationSettings& settings = QApplicationSettings::Instance();
    EXPECT_FALSE(settings.Live.SourceNativeVideo);
    EXPECT_FALSE(settings.ShowSourceBrowserButton);
    EXPECT_TRUE(settings.Live.ExportVideo);
}

TEST(GavexPlayer, RefusedPasswordsAndRejectedLinesExitNonZero)
{
    TempDir dir("player");
    const QByteArray key = QCryptographicHash::hash("right", QCryptographicHash::Md5);
    std::vector<uint8_t> file = {'L'};
    file.insert(file.end(), kEmbeddedVideoMarker, kEmbeddedVideoMarker + kEmbeddedVideoMarkerSize);
    file.insert(file.end(), key.begin(), key.end());
    file.push_back('v');
    WriteFileBytes(dir / "player.exe", file);
    // Each run checks the file once per process; the answers differ by the
    // prompt only.
    const struct {
        std::optional<QString> password;
        int code;
    } cases[] = {{std::nullopt, kExitPasswordRefused}, {QString(), kExitPasswordRefused},
                 {QString("wrong"), kExitPasswordRefused}};
    for (const auto& c : cases) {
        GavexPlayer player;
        player.SetPasswordPrompt([&] { return c.password; });
        EXPECT_EQ(RunPlayer(player, {"--executable", dir / "player.exe", "--extract", dir / "v.mkv"}), c.code);
        EXPECT_FALSE(std::filesystem::exists(dir / "v.mkv"));
    }
    GavexPlayer player;
    EXPECT_EQ(RunPlayer(player, {"--help"}), 0);
}

// Whatever makes a line unreadable, the program ends at once with status 2
// and says why (offscreen, the message goes to stderr).
TEST(GavexPlayer, RejectedLinesExitWithTheirMessage)
{
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--no-such-option"}, "unrecognised option '--no-such-option'"},
        {{"-%canonical_option%"}, "unrecognised option '-%canonical_option%'"},
        {{"--source", "x", "--%original_token%"}, "unrecognised option '--%original_token%'"},
        {{"--single", "%value%"}, "the argument ('%value%') for option '--single' is invalid"},
        {{"--time", "\x8c" "11895-03-05"}, "option '--time' is not a time of the form"},
    };
    for (const auto& c : cases) {
        GavexPlayer player;
        testing::internal::CaptureStderr();
        const int status = RunPlayer(player, c.arguments);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, kExitBadCommandLine) << c.message;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

// A windowless run's result code can be any export code; the process status
// is one byte, so each result has its own small status and none of them
// reads as a signal (128 + n) or wraps (1168 would reach the shell as 144).
// Only a named code has a status of its own: an errno value or an FFmpeg
// error number that equals one (EINVAL 22, ENOTEMPTY 39) is any other
// failure.
TEST(GavexPlayer, WindowlessResultsEndWithTheirOwnSmallStatus)
{
    using Kind = playback::ResultCodeKind;
    const struct {
        Kind kind;
        int code;
        int status;
    } results[] = {
        {Kind::Named, 0, kExitOk},
        {Kind::Named, 22, kExitNothingSaved},
        {Kind::Named, 55, kExitNoDestination},
        {Kind::Named, 112, kExitDiskFull},
        {Kind::Named, 39, kExitDiskFull},
        {Kind::Named, 143, kExitDestinationOnSource},
        {Kind::Named, 170, kExitBusy},
        {Kind::Named, 240, kExitCancelled},
        {Kind::Named, 1168, kExitNothingToExport},
        {Kind::Named, 1359, kExitFailedWithoutCode},
        {Kind::Named, 256, kExitExportFailed},  // a code of its own
        {Kind::Named, -1, kExitExportFailed},
        {Kind::Errno, ENOENT, kExitExportFailed},
        {Kind::Errno, EINVAL, kExitExportFailed},     // 22
        {Kind::Errno, ENOTEMPTY, kExitExportFailed},  // 39
        {Kind::Errno, 55, kExitExportFailed},
        {Kind::Errno, 112, kExitExportFailed},
        {Kind::FFmpeg, -22, kExitExportFailed},
        {Kind::FFmpeg, 22, kExitExportFailed},
    };
    std::set<int> statuses = {kExitFailed, kExitBadCommandLine, kExitPasswordRefused};
    for (const auto& r : results) {
        EXPECT_EQ(ExitStatusForResult(r.code, r.kind), r.status) << r.code << " of kind " << static_cast<int>(r.kind);
        EXPECT_TRUE(r.status >= 0 && r.status < 126) << r.code;
        statuses.insert(r.status);
    }
    EXPECT_EQ(statuses.size(), 13u) << "one status per result; the two disk-full codes share one";

    TempDir dir("player");
    const struct {
        Kind kind;
        int code;
    } completions[] = {{Kind::Named, 1168}, {Kind::Named, 143}, {Kind::Named, 39}, {Kind::Errno, 39}};
    for (const auto& c : completions) {
        GavexPlayer player([c] { return std::make_shared<CompletingController>(c.code, c.kind); });
        EXPECT_EQ(RunPlayer(player, {"--destination", dir / "out", "--source", dir.path()}),
                  ExitStatusForResult(c.code, c.kind))
            << c.code << " of kind " << static_cast<int>(c.kind);
    }
}

// An export that an export engine ends on a real file-system failure, from
// the engine through the players controller to the process status: the
// errno of the failure is any other failure, whatever named code it equals,
// while codes the export stored itself keep their status.
class WindowlessExportFailure : public ::testing::Test {
protected:
    // A two-second media file of the camera "Cam", recorded from 10:00:00
    // local time on 2024-01-15.
    static void SetUpTestSuite()
    {
        media = new TempDir("player-media");
        const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -t 2 -i "
                                    "testsrc2=size=64x48:rate=10 -c:v mpeg4 '" +
                                    Source() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }
    static std::string Source() { return *media / "Cam 2024-01-15 10-00-00_000.mkv"; }
    void TearDown() override { playback::SetExportEngineFactory({}); }

    // An engine whose one task runs `fail` on the destination folder.
    class FailingExport : public Storage::BasePlayerExport {
    public:
        explicit FailingExport(std::function<void(const bfs::path&)> fail) : m_fail(std::move(fail)) {}

    protected:
        void ExportTask(const Storage::ExportTask&, const bfs::path& destination) override { m_fail(destination); }

    private:
        std::function<void(const bfs::path&)> m_fail;
    };

    // The program's windowless export over the media file, its engine
    // failing with `fail`; the process status.
    int Run(std::function<void(const bfs::path&)> fail)
    {
        playback::SetExportEngineFactory([fail](const auto&, const auto&) {
            auto engine = boost::make_shared<FailingExport>(fail);
            // Released once its worker has left the report, as the program's
            // engines are.
            return boost::shared_ptr<Storage::IPlayerExport>(engine.get(), [engine](Storage::IPlayerExport*) mutable {
                engine->Join();
                engine.reset();
            });
        });
        GavexPlayer player([] {
            return std::make_shared<playback::PlayersController>(
                playback::HeadlessGui::Bundle(std::make_shared<playback::HeadlessGui>()));
        });
        return RunPlayer(player, {"--source", Source(), "--channels", "Cam", "--destination", out / "copy", "--from",
                                  "2024-01-15 10:00:00.000", "--to", "2024-01-15 10:00:01.000"});
    }

    static TempDir* media;
    TempDir out{"player-out"};
};

TempDir* WindowlessExportFailure::media = nullptr;

// The failures as a copy meets them: system calls that fail, reported as
// the file-system errors they are. Each checks that it met the errno its
// case is about.
void FailingRename(const bfs::path& from, const bfs::path& to, int expected)
{
    try {
        bfs::rename(from, to);
    } catch (const bfs::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), expected) << e.what();
        throw;
    }
    ADD_FAILURE() << "the rename did not fail";
}

void WriteToFullDisk(const bfs::path&)
{
    // /dev/full takes no byte: every write fails with ENOSPC.
    const int file = ::open("/dev/full", O_WRONLY);
    const char byte = 0;
    const bool written = file >= 0 && ::write(file, &byte, 1) == 1;
    const int error = errno;
    if (file >= 0)
        ::close(file);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, ENOSPC);
    throw bfs::filesystem_error("copy", "/dev/full",
                                boost::system::error_code(error, boost::system::system_category()));
}

TEST_F(WindowlessExportFailure, EndsWithTheStatusOfWhatFailedNotOfTheNumber)
{
    const struct {
        const char* what;
        std::function<void(const bfs::path&)> fail;
        int status;
    } cases[] = {
        // ENOTEMPTY, 39 as the named "disk full" is.
        {"a folder renamed over a folder that is not empty",
         [](const bfs::path& destination) {
             bfs::create_directories(destination / "moved");
             bfs::create_directories(destination / "full/inside");
             FailingRename(destination / "moved", destination / "full", ENOTEMPTY);
         },
         kExitExportFailed},
        // EINVAL, 22 as the named "nothing saved" is.
        {"a folder moved into itself",
         [](const bfs::path& destination) {
             bfs::create_directories(destination / "moved");
             FailingRename(destination / "moved", destination / "moved/inside", EINVAL);
         },
         kExitExportFailed},
        // ENOSPC is the named 112.
        {"a full disk", WriteToFullDisk, kExitDiskFull},
        // Codes the export stored itself.
        {"a full disk the export found itself",
         [](const bfs::path&) {
             Storage::SetLastExportError(Storage::kExportCodeHandleDiskFull);
             throw std::runtime_error("full");
         },
         kExitDiskFull},
        {"nothing to export",
         [](const bfs::path&) {
             Storage::SetLastExportError(Storage::kExportCodeNoFiles);
             throw std::runtime_error("No video files to export");
         },
         kExitNothingToExport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.fail), c.status);
        bfs::remove_all(out / "copy");
    }
}

TEST(GavexPlayer, ExtractWithoutCarriedVideoFails)
{
    TempDir dir("player");
    WriteFileBytes(dir / "plain.exe", {'M', 'Z'});
    GavexPlayer player;
    EXPECT_EQ(RunPlayer(player, {"--executable", dir / "plain.exe", "--extract", dir / "v.mkv"}), kExitFailed);
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mkv"));
}

TEST(GavexPlayer, WindowedModeNeedsADisplay)
{
    // ctest runs on Qt's offscreen platform: no window can be shown.
    GavexPlayer player;
    EXPECT_EQ(RunPlayer(player, {"--single", "0"}), kExitFailed);
}

}  // namespace
