#pragma once
// A still picture of five grey bands (RGB levels 0, 40, 128, 215 and 255,
// each 16 pixels wide, 48 rows) encoded by the ffmpeg tool, as archive
// frames, with FFmpeg's own RGB decode of it: a fixture for checking that a
// picture's levels survive decoding and drawing. The near-black and
// near-white bands tell a full-range picture expanded as studio range (they
// move by a dozen levels) from one shown as it is.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ArchiveFileWriter.h"

namespace testsupport {

struct GreyBands {
    static constexpr int kWidth = 80;
    static constexpr int kHeight = 48;
    static constexpr int kBands = 5;
    static constexpr int kLevels[kBands] = {0, 40, 128, 215, 255};

    std::vector<ArchiveFrame> frames;
    // FFmpeg's decode of the first frame to rgb24, kWidth x kHeight.
    std::vector<uint8_t> referenceRgb;

    // Centre of band b, in picture pixels.
    static int CentreX(int b) { return b * 16 + 8; }
    static int CentreY() { return kHeight / 2; }
    // Red, green and blue of FFmpeg's decode at a picture pixel.
    int ReferenceAt(int x, int y, int channel) const
    {
        return referenceRgb[static_cast<size_t>((y * kWidth + x) * 3 + channel)];
    }
};

// Checks, as GoogleTest failures, a shown picture against the bands: at each
// band's centre every channel within 2 levels of FFmpeg's decode, black at
// most 1 and white at least 254. `shown` gives the 0xAARRGGBB pixel at a
// picture pixel.
void ExpectGreyBands(const GreyBands& bands, const std::function<uint32_t(int x, int y)>& shown);

// `frameCount` frames from `startUnixMs`, `stepMs` apart, encoded in workDir
// by `encoder` ("mjpeg": JPEG frames tagged "JPEG"; "libx264": access units
// tagged "H264", every frame a key frame) with the extra encoder `args`
// (e.g. "-pix_fmt yuvj420p"). Frames empty when ffmpeg fails.
GreyBands MakeGreyBands(const std::string& workDir, const std::string& encoder, const std::string& args,
                        int frameCount, int64_t startUnixMs, int64_t stepMs);

// The same picture as a media file at `path` (its container by the name),
// `frameCount` frames at 5 a second: no archive frames, only the reference.
// The reference is empty when ffmpeg fails.
GreyBands MakeGreyBandsFile(const std::string& path, const std::string& encoder, const std::string& args,
                            int frameCount);

}  // namespace testsupport
