/*
 * Builds the band picture with the ffmpeg tool from a lavfi graph, encodes it, and keeps ffmpeg's
 * own rgb24 decode of the first picture as the reference. MakeGreyBands encodes to one of two
 * forms. The H.264 form is a single Annex B stream that H264FramesOfStream splits. The MJPEG form
 * is one JPEG per picture, each wrapped by MakeMjpegFrame. Frames are timed from startUnixMs in
 * stepMs steps. MakeGreyBandsFile writes a media file and keeps only the reference.
 * ExpectGreyBands samples a shown picture at each band centre against that reference. Both makers
 * set the colours first, so a failed ffmpeg run still returns them with empty frames and
 * reference.
 */
#include "support/GreyBands.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace testsupport {

namespace {

// Runs the command through the shell without stdin, overwriting output and discarding all printed
// text; true only when the exit status is 0, so a missing ffmpeg counts as failure.
bool Ffmpeg(const std::string& args)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The bands as a lavfi graph, one colour source a band.
std::string BandsGraph(const GreyBands::Colours& colours)
{
    std::string graph, inputs;
    for (int b = 0; b < GreyBands::kBands; ++b) {
        char band[96];
        // Each band is a 16-pixel-wide colour source of kHeight rows at 5 pictures a second, named
        // [bN]. For example, band 1 of kGreys gives "color=c=0x282828:s=16x48:r=5[b1];".
        std::snprintf(band, sizeof band, "color=c=0x%06X:s=16x%d:r=5[b%d];", static_cast<unsigned>(colours[b]),
                      GreyBands::kHeight, b);
        graph += band;
        inputs += "[b" + std::to_string(b) + "]";
    }
    // hstack joins [b0] to [b4] left to right into [out0], the graph's output; five 16-pixel bands
    // make the 80 columns of kWidth.
    return graph + inputs + "hstack=inputs=" + std::to_string(GreyBands::kBands) + "[out0]";
}

// FFmpeg's rgb24 decode of the first picture of `input` into bands; false
// when it fails or has another size. The scaler's default conversion is off
// by up to 3 levels on saturated colours: its exact one is the reference.
bool DecodeReference(const std::string& input, const std::string& reference, GreyBands& bands)
{
    if (!Ffmpeg("-i \"" + input + "\" -frames:v 1 -sws_flags accurate_rnd+full_chroma_int -pix_fmt rgb24" +
                " -f rawvideo \"" + reference + "\""))
        return false;
    bands.referenceRgb = gavex_test::ReadFileBytes(reference);
    // The raw file must hold exactly 80 x 48 x 3 = 11520 bytes; any other size is cleared, so the
    // reference reads as empty.
    if (bands.referenceRgb.size() == static_cast<size_t>(GreyBands::kWidth * GreyBands::kHeight * 3))
        return true;
    bands.referenceRgb.clear();
    return false;
}

std::string Input(int frameCount, const GreyBands::Colours& colours)
{
    // Only the input half of a command: the graph and a frame limit, with the encoder and output
    // appended by the callers.
    return "-f lavfi -i \"" + BandsGraph(colours) + "\" -frames:v " + std::to_string(frameCount);
}

}  // namespace

GreyBands MakeGreyBandsFile(const std::string& path, const std::string& encoder, const std::string& args,
                            int frameCount, const GreyBands::Colours& colours)
{
    GreyBands bands;
    bands.colours = colours;
    // The reference is taken only after a successful encode; a failed decode shows up as an empty
    // referenceRgb.
    if (Ffmpeg(Input(frameCount, colours) + " -c:v " + encoder + " " + args + " \"" + path + "\""))
        DecodeReference(path, path + ".rgb", bands);
    return bands;
}

GreyBands MakeGreyBands(const std::string& workDir, const std::string& encoder, const std::string& args,
                        int frameCount, int64_t startUnixMs, int64_t stepMs, const GreyBands::Colours& colours)
{
    GreyBands bands;
    bands.colours = colours;
    // Only "libx264" selects H.264; any other encoder value takes the JPEG branch, which always
    // encodes with mjpeg.
    const bool h264 = encoder == "libx264";
    const std::string input = Input(frameCount, colours);
    const std::string encoded = workDir + (h264 ? "/bands.h264" : "/bands%04d.jpg");
    // For H.264, -g 1 makes every picture a key frame, aud=1 adds access unit delimiters, and the
    // bitstream filter writes Annex B. For MJPEG, image2 writes bands0001.jpg onward.
    const std::string output = h264 ? " -c:v libx264 -g 1 -x264-params aud=1 " + args +
                                          " -bsf:v h264_mp4toannexb -f h264 " + encoded
                                    : " -c:v mjpeg " + args + " -f image2 " + encoded;
    // Either failure returns with no frames; for H.264 the reference is decoded from the raw
    // stream itself.
    if (!Ffmpeg(input + output) || !DecodeReference(encoded, workDir + "/bands.rgb", bands))
        return bands;
    if (h264) {
        bands.frames = H264FramesOfStream(gavex_test::ReadFileBytes(encoded), startUnixMs, stepMs);
        return bands;
    }
    // image2 numbers files from 1, so file i holds picture i - 1. With start 1000 and step 200,
    // bands0003.jpg is timed at 1400.
    for (int i = 1; i <= frameCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/bands%04d.jpg", i);
        ArchiveFrame frame;
        frame.unixMs = startUnixMs + static_cast<int64_t>(i - 1) * stepMs;
        frame.key = true;
        frame.data = MakeMjpegFrame(gavex_test::ReadFileBytes(workDir + name));
        bands.frames.push_back(std::move(frame));
    }
    return bands;
}

void ExpectGreyBands(const GreyBands& bands, const std::function<uint32_t(int x, int y)>& shown)
{
    // Samples the middle row and each band's middle column. With kHeight 48, y is 24, and band 2
    // sits at x = 40.
    const int y = GreyBands::CentreY();
    for (int b = 0; b < GreyBands::kBands; ++b) {
        const int x = GreyBands::CentreX(b);
        const uint32_t pixel = shown(x, y);
        const uint32_t colour = bands.colours[b];
        char band[32];
        std::snprintf(band, sizeof band, "band #%06X", static_cast<unsigned>(colour));
        for (int c = 0; c < 3; ++c) {
            // Channel c of 0, 1 and 2 shifts by 16, 8 and 0 to take red, green and blue of
            // 0xAARRGGBB; alpha is ignored. For example, 0xFF808080 gives 128 for each.
            const int level = static_cast<int>((pixel >> (16 - 8 * c)) & 0xFF);
            const char* name = c == 0 ? "red" : c == 1 ? "green" : "blue";
            // The tolerance is measured against ffmpeg's decode rather than the source colour, so
            // encoder loss does not count; the extra bounds apply only to exact black and white
            // bands.
            EXPECT_NEAR(level, bands.ReferenceAt(x, y, c), 2) << band << ", " << name;
            if (colour == 0x000000) {
                EXPECT_LE(level, 1) << "black, " << name;
            }
            if (colour == 0xFFFFFF) {
                EXPECT_GE(level, 254) << "white, " << name;
            }
        }
    }
}

}  // namespace testsupport
