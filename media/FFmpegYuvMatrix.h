#pragma once
// How the samples of a picture decoded by libavcodec become RGB. Shared by the
// frame decoder (pictures of media files) and the codec add-on (pictures of
// archive frames), so that both read a picture's range and matrix alike.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "platform/YuvMatrix.h"

namespace filters {

// Studio-range BT.601 unless the picture says full range (its range, or a
// YUVJ format) or BT.709.
inline platform::YuvMatrix YuvMatrixOfPicture(const AVFrame& picture)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    if (picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
        format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P)
        return platform::YuvMatrix::Bt601Full;
    if (picture.colorspace == AVCOL_SPC_BT709)
        return platform::YuvMatrix::Bt709Video;
    return platform::YuvMatrix::Bt601Video;
}

}  // namespace filters
