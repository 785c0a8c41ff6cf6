// A saved frame keeps the picture's levels and colours: grey bands encoded
// full range, in an archive folder of two cameras (MJPEG, as recorders store
// it, and H.264 flagged full range) and in a media file (MJPEG), and coloured
// bands of H.264 in full-range and studio-range BT.709 and in BT.601, saved
// by the frame save as PNG, show each band within 2 levels of FFmpeg's own
// RGB decode.

#include "playback/PlayersController.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QImage>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "PlaybackTestSupport.h"
#include "base/PtimeConversion.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "media/SourceConfiguration.h"
#include "playback/SourcePin.h"
#include "render/Renderer.h"
#include "support/ArchiveTree.h"
#include "support/GreyBands.h"
#include "support/RecordingDevice.h"
#include "support/TempDir.h"

namespace {

using testsupport::GreyBands;

class SavedFrameLevelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no ffmpeg";
        playbacktest::Application();
        saved = QApplicationSettings::Instance().Live;
        audio = std::make_shared<filters::AudioPlayer>(std::make_unique<playbacktest::SilentSink>(),
                                                       utils::MonotonicTick, false);
        controller = std::make_unique<playback::PlayersController>(
            playback::HeadlessGui::Bundle(gui),
            playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
    }

    void TearDown() override
    {
        controller.reset();
        QApplicationSettings::Instance().Live = saved;
    }

    // Loads the source as the source browser does: asked for video first.
    void Load(const std::string& path, ISourceConfiguration::ESourceMode mode, size_t channels)
    {
        SourceConfiguration configuration;
        configuration.SetupWithDefaults(path, mode);
        ASSERT_TRUE(configuration.HasVideo());
        controller->LoadSources(configuration, 0, false);
        ASSERT_EQ(controller->GetPlayers().size(), channels);
    }

    // Saves the frames of `time` as PNG and checks channel c's against bands[c].
    void ExpectSavedBands(int64_t time, size_t channels)
    {
        StartOptions options;
        options.destination = out / "shot.png";
        options.time = utils::PtimeFromMilliseconds(time);
        ASSERT_EQ(controller->SaveFrames(options), 0);
        for (size_t c = 0; c < channels; ++c) {
            const std::wstring id = controller->GetPlayers()[c]->pin->GetSource()->GetId();
            const std::string name =
                out / (channels == 1 ? std::string("shot.png") : "shot " + std::string(id.begin(), id.end()) + ".png");
            SCOPED_TRACE(name);
            const QImage image(QString::fromStdString(name));
            ASSERT_EQ(image.size(), QSize(GreyBands::kWidth, GreyBands::kHeight));
            testsupport::ExpectGreyBands(bands[c], [&](int x, int y) { return image.pixel(x, y); });
        }
    }

    void WriteChannel(int camera, const std::string& encoder, const std::string& args,
                      const GreyBands::Colours& colours = GreyBands::kGreys)
    {
        const std::string work = dir.Path() + "/work" + std::to_string(camera);
        testsupport::MakeFolders(work);
        bands[camera - 1] = testsupport::MakeGreyBands(work, encoder, args, 3, start, 200, colours);
        ASSERT_EQ(bands[camera - 1].frames.size(), 3u) << "ffmpeg could not make the pictures";
        const std::string path = dir.Path() + "/archive/000" + std::to_string(camera) + "._0" + std::to_string(camera);
        testsupport::WriteFileBytes(path, testsupport::BuildArchiveFile(bands[camera - 1].frames));
        // An old write time: the folder reads the file's period from its
        // frames, as for a copied file.
        std::filesystem::last_write_time(path,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    }

    testsupport::ArchiveTempDir dir;
    gavex_test::TempDir out{"saved-levels"};
    int64_t start = 0;
    GreyBands bands[3];
    SettingsProfile saved;
    std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
    std::shared_ptr<filters::AudioPlayer> audio;
    std::unique_ptr<playback::PlayersController> controller;
};

TEST_F(SavedFrameLevelsTest, SavedFramesOfFullRangeArchivesShowFfmpegsLevels)
{
    playbacktest::UseAddonRegistry(dir.Path() + "/registry", GAVEX_ADDON_DIR);
    start = testsupport::LocalUnixMs(2024, 3, 5, 10, 0, 0);
    WriteChannel(1, "mjpeg", "-pix_fmt yuvj420p");
    WriteChannel(2, "libx264", "-pix_fmt yuvj420p");
    Load(dir.Path() + "/archive", ISourceConfiguration::FOLDER, 2);
    ExpectSavedBands(start + 100, 2);
}

// Each camera's pictures are saved with their own matrix: full-range BT.709
// (as IP cameras send H.264) beside studio-range BT.709 and BT.601.
TEST_F(SavedFrameLevelsTest, SavedFramesOfArchivesShowColoursWithEachPicturesMatrix)
{
    playbacktest::UseAddonRegistry(dir.Path() + "/registry", GAVEX_ADDON_DIR);
    start = testsupport::LocalUnixMs(2024, 3, 5, 10, 0, 0);
    WriteChannel(1, "libx264", testsupport::kFullRangeBt709Args, GreyBands::kColours);
    WriteChannel(2, "libx264", testsupport::kStudioRangeBt709Args, GreyBands::kColours);
    WriteChannel(3, "libx264", "-pix_fmt yuv420p", GreyBands::kColours);
    Load(dir.Path() + "/archive", ISourceConfiguration::FOLDER, 3);
    ExpectSavedBands(start + 100, 3);
}

// A media file's pictures (decoded by FFmpeg, not by the add-on) are saved
// with their range and matrix too.
TEST_F(SavedFrameLevelsTest, SavedFramesOfMediaFilesShowFfmpegsLevelsAndColours)
{
    struct Case {
        const char* name;
        const char* encoder;
        const char* args;
        GreyBands::Colours colours;
    };
    const Case cases[] = {
        {"full-range MJPEG", "mjpeg", "-pix_fmt yuvj420p", GreyBands::kGreys},
        {"full-range BT.709 H.264", "libx264", testsupport::kFullRangeBt709Args, GreyBands::kColours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.Path() + "/" + c.encoder;
        testsupport::MakeFolders(folder);
        const std::string path = folder + "/Gate 2019-03-04 05-06-00_000.mkv";
        bands[0] = testsupport::MakeGreyBandsFile(path, c.encoder, c.args, 3, c.colours);
        ASSERT_FALSE(bands[0].referenceRgb.empty()) << "ffmpeg could not make the file";
        Load(path, ISourceConfiguration::AVI_FILES, 1);
        const auto& periods = controller->GetPlayConverter()->GetArchivePeriods();
        ASSERT_FALSE(periods.empty());
        ExpectSavedBands(periods.front().start + 100, 1);
    }
}

}  // namespace
