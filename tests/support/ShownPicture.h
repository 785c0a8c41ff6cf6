#pragma once
// The number drawn into the picture a media-file player shows after its own
// seek to an archive time, decoded as the player draws it.

#include <cstdint>
#include <exception>

#include "media/Decoder.h"
#include "media/MediaFileVideoSource.h"
#include "media/MediaSample.h"
#include "support/PictureNumbers.h"

namespace testsupport {

// kNoNumber when the player shows nothing there or the picture does not
// decode.
inline int ShownNumber(filters::VideoSource& player, int64_t timeMs)
{
    player.Seek(timeMs);
    VideoFrame* frame = player.GetCurrentFrame();
    if (frame == nullptr)
        return kNoNumber;
    filters::Decoder decoder;
    render::ImageMediaSample sample(true);
    try {
        decoder.Decode(frame, &sample, false, {});
    } catch (const std::exception&) {
        return kNoNumber;
    }
    return ReadPictureNumber(sample.Bytes().data(), sample.Pitch(), sample.Width(), sample.Height());
}

}  // namespace testsupport
