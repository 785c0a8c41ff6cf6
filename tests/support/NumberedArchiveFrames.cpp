#include "support/NumberedArchiveFrames.h"

#include "support/PictureNumbers.h"
#include "support/TempDir.h"

namespace testsupport {

std::vector<ArchiveFrame> NumberedRecorderH264Frames(const std::string& workDir, int count, int64_t stepMs, int gop)
{
    const std::string stream = workDir + "/numbered.h264";
    // Encoded at 5 pictures a second: the rate steers only the encoder; the
    // frames take their times from stepMs.
    if (!MakeNumberedVideo(stream, count, 5,
                           {"-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(gop), "-x264-params",
                            "aud=1:scenecut=0:bframes=0:repeat-headers=1", "-bsf:v", "h264_mp4toannexb"},
                           320, 240, {"-f", "h264"}))
        return {};
    return H264FramesOfStream(gavex_test::ReadFileBytes(stream), 0, stepMs);
}

}  // namespace testsupport
