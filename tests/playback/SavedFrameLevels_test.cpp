// A saved frame of an archive channel keeps the picture's levels: an archive
// folder of two cameras whose frames are grey bands encoded full range (MJPEG,
// as recorders store it, and H.264 flagged full range), saved by the frame
// save as PNG, shows each band within 2 levels of FFmpeg's own RGB decode.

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

// The codec add-on's folder in a registry of the test's own.
void UseProjectAddon(const std::string& folder)
{
    testsupport::MakeFolders(folder);
    std::ofstream out(folder + "/machine.reg", std::ios::trunc);
    out << "[SOFTWARE\\GavexSoft\\Addons\\Brastel1]\n"
        << "\"Modules\"=\"" << GAVEX_ADDON_DIR << "\"\n";
    out.close();
    setenv("GAVEX_REGISTRY_DIR", folder.c_str(), 1);
}

class SavedFrameLevelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no ffmpeg";
        playbacktest::Application();
        saved = QApplicationSettings::Instance().Live;
        UseProjectAddon(dir.Path() + "/registry");
        start = testsupport::LocalUnixMs(2024, 3, 5, 10, 0, 0);
        WriteChannel(1, "mjpeg", "-pix_fmt yuvj420p");
        WriteChannel(2, "libx264", "-pix_fmt yuvj420p");
        audio = std::make_shared<filters::AudioPlayer>(std::make_unique<playbacktest::SilentSink>(),
                                                       utils::MonotonicTick, false);
        controller = std::make_unique<playback::PlayersController>(
            playback::HeadlessGui::Bundle(gui),
            playback::MakePlaybackRenderer(boost::make_shared<testsupport::RecordingDevice>()), audio);
        SourceConfiguration configuration;
        configuration.SetupWithDefaults(dir.Path() + "/archive", ISourceConfiguration::FOLDER);
        // As the source browser does: the source is asked for video first.
        ASSERT_TRUE(configuration.HasVideo());
        controller->LoadSources(configuration, 0, false);
        ASSERT_EQ(controller->GetPlayers().size(), 2u);
    }

    void TearDown() override
    {
        controller.reset();
        QApplicationSettings::Instance().Live = saved;
    }

    void WriteChannel(int camera, const std::string& encoder, const std::string& args)
    {
        const std::string work = dir.Path() + "/work" + std::to_string(camera);
        testsupport::MakeFolders(work);
        bands[camera - 1] = testsupport::MakeGreyBands(work, encoder, args, 3, start, 200);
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
    GreyBands bands[2];
    SettingsProfile saved;
    std::shared_ptr<playback::HeadlessGui> gui = std::make_shared<playback::HeadlessGui>();
    std::shared_ptr<filters::AudioPlayer> audio;
    std::unique_ptr<playback::PlayersController> controller;
};

TEST_F(SavedFrameLevelsTest, SavedFramesOfFullRangeArchivesShowFfmpegsLevels)
{
    StartOptions options;
    options.destination = out / "shot.png";
    options.time = utils::PtimeFromMilliseconds(start + 100);
    ASSERT_EQ(controller->SaveFrames(options), 0);
    for (size_t c = 0; c < 2; ++c) {
        const std::wstring id = controller->GetPlayers()[c]->pin->GetSource()->GetId();
        const std::string name = out / ("shot " + std::string(id.begin(), id.end()) + ".png");
        SCOPED_TRACE(name);
        const QImage image(QString::fromStdString(name));
        ASSERT_EQ(image.size(), QSize(GreyBands::kWidth, GreyBands::kHeight));
        testsupport::ExpectGreyBands(bands[c], [&](int x, int y) { return image.pixel(x, y); });
    }
}

}  // namespace
