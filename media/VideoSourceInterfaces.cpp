/*
 * Takes a frame's millisecond time from the frame's own timestamp.
 */
#include "media/VideoSourceInterfaces.h"

namespace filters {

int64_t FrameTimeMs(const VideoFrame& frame)
{
    return frame.GetTimestamp();
}

}  // namespace filters
