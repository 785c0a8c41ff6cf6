#pragma once
// How the samples of a picture decoded by libavcodec become RGB. Shared by the
// frame decoder (pictures of media files) and the codec add-on (pictures of
// archive frames), so that both read a picture's range and matrix alike.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <type_traits>

#include "platform/YuvMatrix.h"

namespace filters {

// The number an enum field of a libavcodec structure holds, read as an
// integer. libavcodec keeps numbers from the bitstream as they are (a damaged
// MPEG-4 header gives matrix 23, beyond every AVColorSpace), and loading such
// a field as its enum type is undefined behaviour.
template <class Enum>
int StoredEnumNumber(const Enum& field)
{
    static_assert(std::is_enum_v<Enum> && sizeof(Enum) == sizeof(int));
    int number = 0;
    std::memcpy(&number, &field, sizeof number);
    return number;
}

// The range is full when the picture says so (its range, or a YUVJ format),
// else studio; the matrix BT.709 when the picture says so, else BT.601 (also
// for a number the picture holds that names no matrix).
inline platform::YuvMatrix YuvMatrixOfPicture(const AVFrame& picture)
{
    const int format = picture.format;
    const bool full = StoredEnumNumber(picture.color_range) == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                      format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                      format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
    if (StoredEnumNumber(picture.colorspace) == AVCOL_SPC_BT709)
        return full ? platform::YuvMatrix::Bt709Full : platform::YuvMatrix::Bt709Video;
    return full ? platform::YuvMatrix::Bt601Full : platform::YuvMatrix::Bt601Video;
}

}  // namespace filters
