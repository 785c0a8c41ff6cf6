#pragma once
// Video whose every picture carries its own number, drawn by the ffmpeg tool
// as blocks, and the reading of that number back from a decoded picture: the
// fixture for checking that the picture shown, saved or exported at a time is
// the picture due then, whatever the packets and their times say.
//
// The picture is split into an upper and a lower half, each of kBits columns.
// Column c of the upper half is white when bit c of the number is set, black
// otherwise; the lower half holds the complement. A picture whose halves do
// not agree (a broken decode, a picture predicted from the wrong reference)
// reads as kNoNumber.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kPictureNumberBits = 12;
constexpr int kNoNumber = -1;

// The ffmpeg filter that draws each picture's number (its index in the
// source, from 0) over a yuv420p picture.
std::string PictureNumberFilter();

// Makes `path` (container by its extension, unless `containerArgs` names one)
// of `frames` numbered pictures at `rate` a second, `width` x `height`,
// encoded with `encoderArgs` (e.g. {"-c:v", "mpeg4", "-bf", "2", "-g", "50",
// "-q:v", "2"}). True when ffmpeg succeeds.
bool MakeNumberedVideo(const std::string& path, int frames, int rate, const std::vector<std::string>& encoderArgs,
                       int width = 320, int height = 240, const std::vector<std::string>& containerArgs = {});

// The same at a rate as ffmpeg reads it ("25", "30000/1001"), with
// `extraInputs` after the pictures' input (e.g. {"-f", "lavfi", "-t", "5",
// "-i", "sine"} for a sound stream, encoded as `encoderArgs` say).
bool MakeNumberedVideo(const std::string& path, int frames, const std::string& rate,
                       const std::vector<std::string>& encoderArgs, const std::vector<std::string>& extraInputs,
                       int width = 320, int height = 240, const std::vector<std::string>& containerArgs = {});

// The number drawn into a picture, from its luma plane (or any one-byte-per-
// pixel plane of the same brightness); kNoNumber when unreadable.
int ReadPictureNumber(const uint8_t* luma, int stride, int width, int height);

// The same from packed RGB pixels: `bytesPerPixel` 3 or 4; the green byte is
// read (offset 1 in RGB/BGR order, which both 24- and 32-bit layouts share).
int ReadPictureNumberRgb(const uint8_t* pixels, int stride, int width, int height, int bytesPerPixel);

struct NumberedPicture {
    int64_t timeMs = 0;  // FFmpeg's best-effort presentation time, in ms from the stream's start time
    int number = kNoNumber;
    bool key = false;  // the decoder marked the picture a key frame
};

// Every picture FFmpeg decodes from the file's best video stream, in output
// order, with its time and its number: the reference a player is checked
// against. Empty when the file does not open. Times are relative to the
// stream's start time (0 when unset). AVI keeps decoding times only: there
// FFmpeg's guess of a B-frame stream's presentation times is not the
// picture's time, and a test expects picture n at n frame times instead.
std::vector<NumberedPicture> DecodeNumberedPictures(const std::string& path);

}  // namespace testsupport
