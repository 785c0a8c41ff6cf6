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

// The range is full when the picture says so (its range, or a YUVJ format),
// else studio; the matrix BT.709 when the picture says so, else BT.601.
inline platform::YuvMatrix YuvMatrixOfPicture(const AVFrame& picture)
{
    const auto format = static_cast<AVPixelFormat>(picture.format);
    const bool full = picture.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                      format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                      format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    if (picture.colorspace == AVCOL_SPC_BT709)
        return full ? platform::YuvMatrix::Bt709Full : platform::YuvMatrix::Bt709Video;
    return full ? platform::YuvMatrix::Bt601Full : platform::YuvMatrix::Bt601Video;
}

}  // namespace filters
