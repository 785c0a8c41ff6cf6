/*
 * Turns numbered video from MakeNumberedVideo into archive frames as a recorder stores them, timed
 * from 0 in stepMs steps. H.264 becomes one Annex B stream that H264FramesOfStream splits into
 * frames. MJPEG becomes one JPEG file per picture, each wrapped by MakeMjpegFrame. Either maker
 * returns empty when ffmpeg fails.
 */
#include "support/NumberedArchiveFrames.h"

#include <cstdio>

#include "support/PictureNumbers.h"
#include "support/TempDir.h"

namespace testsupport {

std::vector<ArchiveFrame> NumberedRecorderH264Frames(const std::string& workDir, int count, int64_t stepMs, int gop)
{
    // scenecut=0 keeps key frames at exact gop intervals, and bframes=0 keeps decode and display
    // order equal. repeat-headers puts parameter sets before each key frame, and aud marks every
    // access unit.
    const std::string stream = workDir + "/numbered.h264";
    // Encoded at 5 pictures a second: the rate steers only the encoder; the
    // frames take their times from stepMs.
    if (!MakeNumberedVideo(stream, count, 5,
                           {"-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(gop), "-x264-params",
                            "aud=1:scenecut=0:bframes=0:repeat-headers=1", "-bsf:v", "h264_mp4toannexb"},
                           320, 240, {"-f", "h264"}))
        return {};
    // Stream times start at 0, so frame n is timed at n x stepMs.
    return H264FramesOfStream(gavex_test::ReadFileBytes(stream), 0, stepMs);
}

std::vector<ArchiveFrame> NumberedRecorderMjpegFrames(const std::string& workDir, int count, int64_t stepMs)
{
    const std::string pattern = workDir + "/numbered%04d.jpg";
    if (!MakeNumberedVideo(pattern, count, 5, {"-c:v", "mjpeg", "-q:v", "3"}, 320, 240, {"-f", "image2"}))
        return {};
    std::vector<ArchiveFrame> frames;
    for (int n = 0; n < count; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/numbered%04d.jpg", n + 1);
        const std::vector<uint8_t> jpeg = gavex_test::ReadFileBytes(workDir + name);
        // A missing or empty file means fewer than count pictures were made; everything read so
        // far is discarded.
        if (jpeg.empty())
            return {};
        ArchiveFrame frame;
        // For example, with step 40, numbered0003.jpg (n = 2) is timed at 80 ms.
        frame.unixMs = n * stepMs;
        frame.key = true;
        frame.data = MakeMjpegFrame(jpeg);
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace testsupport
