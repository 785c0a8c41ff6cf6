#pragma once
// A still picture of five bands, grey unless told other colours (RGB levels
// 0, 40, 128, 215 and 255, each 16 pixels wide, 48 rows), encoded by the
// ffmpeg tool, as archive frames, with FFmpeg's own RGB decode of it: a
// fixture for checking that a picture's levels survive decoding and drawing.
// The near-black and near-white bands tell a full-range picture expanded as
// studio range (they move by a dozen levels) from one shown as it is. Grey
// has no chroma, so grey bands look alike under every matrix: bands of other
// colours tell a picture's matrix from another.

#include <array>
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
    using Colours = std::array<uint32_t, kBands>;  // 0xRRGGBB, left to right
    static constexpr Colours kGreys = {0x000000, 0x282828, 0x808080, 0xD7D7D7, 0xFFFFFF};
    // A camera's green, then saturated red, blue, yellow and purple: each
    // moves by far more than 2 levels under another matrix.
    static constexpr Colours kColours = {0x1EBD3D, 0xE01020, 0x2040E0, 0xF0D020, 0x8020A0};

    Colours colours = kGreys;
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

// Encoder arguments for BT.709 samples (made with its matrix, and said so in
// the stream) in full range, as IP cameras send H.264, and in studio range.
// The scaler's exact conversion (accurate rounding, chroma of every pixel)
// keeps greys grey and white white.
constexpr char kFullRangeBt709Args[] =
    "-vf scale=out_color_matrix=bt709:out_range=full:flags=accurate_rnd+full_chroma_int -pix_fmt yuvj420p"
    " -colorspace bt709 -color_primaries bt709 -color_trc bt709";
constexpr char kStudioRangeBt709Args[] =
    "-vf scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int -pix_fmt yuv420p"
    " -colorspace bt709 -color_primaries bt709 -color_trc bt709";

// Checks, as GoogleTest failures, a shown picture against the bands: at each
// band's centre every channel within 2 levels of FFmpeg's decode, a black
// band at most 1 and a white one at least 254. `shown` gives the 0xAARRGGBB
// pixel at a picture pixel.
void ExpectGreyBands(const GreyBands& bands, const std::function<uint32_t(int x, int y)>& shown);

// `frameCount` frames from `startUnixMs`, `stepMs` apart, encoded in workDir
// by `encoder` ("mjpeg": JPEG frames tagged "JPEG"; "libx264": access units
// tagged "H264", every frame a key frame) with the extra encoder `args`
// (e.g. "-pix_fmt yuvj420p"), the bands of `colours`. Frames empty when
// ffmpeg fails.
GreyBands MakeGreyBands(const std::string& workDir, const std::string& encoder, const std::string& args,
                        int frameCount, int64_t startUnixMs, int64_t stepMs,
                        const GreyBands::Colours& colours = GreyBands::kGreys);

// The same picture as a media file at `path` (its container by the name),
// `frameCount` frames at 5 a second: no archive frames, only the reference.
// The reference is empty when ffmpeg fails.
GreyBands MakeGreyBandsFile(const std::string& path, const std::string& encoder, const std::string& args,
                            int frameCount, const GreyBands::Colours& colours = GreyBands::kGreys);

}  // namespace testsupport
