#pragma once
// What a result code is a number of. A windowless run ends with one code,
// and the numbers of the system and of FFmpeg overlap the named codes (errno
// 22 is EINVAL, 39 ENOTEMPTY): the kind travels with the code, so that only
// a named code is ever read by its name.

#include <cstdint>

namespace playback {

enum class ResultCodeKind : int32_t {
    // 0, the controller's completion codes (kCompletedFailed) and the
    // export codes (export/ExportErrors.h).
    Named = 0,
    // A file-system error's errno value.
    Errno = 1,
    // An FFmpeg error number.
    FFmpeg = 2,
};

}  // namespace playback
