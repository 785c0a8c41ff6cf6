#pragma once
// Numbered pictures as a recorder stores them, for archive files whose every
// picture tells which one it is.

#include <cstdint>
#include <string>
#include <vector>

#include "support/ArchiveFileWriter.h"

namespace testsupport {

// `count` pictures, picture n carrying the number n at n x `stepMs` from 0:
// H.264 access units in Annex B form, 320 x 240, a key frame every `gop`
// pictures that carries the stream's parameter sets, so that a reader may
// start at any key frame (gop 1: any picture decodes on its own). The stream
// is made in `workDir`. Empty when FFmpeg made none.
std::vector<ArchiveFrame> NumberedRecorderH264Frames(const std::string& workDir, int count, int64_t stepMs, int gop);

// The same as MJPEG pictures (each a JPEG image of its own), 320 x 240.
std::vector<ArchiveFrame> NumberedRecorderMjpegFrames(const std::string& workDir, int count, int64_t stepMs);

}  // namespace testsupport
