/*
 * Turns export failures into codes and texts. Export steps store a code for their thread, which
 * Run reads when a plain exception ends a batch. A disk-full errno becomes a named code, while
 * other errnos stay system numbers. Texts are chosen by the code's kind.
 */
#include "export/ExportErrors.h"

#include <cerrno>
#include <cstring>

namespace Storage {

namespace {
// Each worker thread keeps its own code, so Run clears it at the start of every batch.
thread_local int t_lastExportError = 0;
}

void SetLastExportError(int code) { t_lastExportError = code; }
int GetLastExportError() { return t_lastExportError; }

int ExportCodeFromErrno(int error)
{
    // ENOSPC or EDQUOT becomes kExportCodeDiskFull (kind Named); any other errno, such as EACCES,
    // is kept as is with kind Errno.
    return ExportCodeKindFromErrno(error) == playback::ResultCodeKind::Named ? kExportCodeDiskFull : error;
}

bool IsDiskFullErrno(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

playback::ResultCodeKind ExportCodeKindFromErrno(int error)
{
    return IsDiskFullErrno(error) ? playback::ResultCodeKind::Named : playback::ResultCodeKind::Errno;
}

int FailureCode(int code)
{
    // Zero means no code, so a failed batch that stored none is reported as kExportCodeFailed
    // rather than as success.
    return code != 0 ? code : kExportCodeFailed;
}

std::string ExportCodeText(int code, playback::ResultCodeKind kind)
{
    if (kind == playback::ResultCodeKind::Named) {
        switch (code) {
        case 0: return "The operation completed successfully.";
        case kExportCodeNoDestination: return "The destination is not available.";
        case kExportCodeDiskFull: return "There is not enough space on the destination disk.";
        case kExportCodeHandleDiskFull: return "The destination disk is full.";
        case kExportCodeSameFolder: return "The destination lies on the source.";
        case kExportCodeBusy: return "The export is busy.";
        case kExportCodeCancelled: return "The export was cancelled.";
        case kExportCodeNoFiles: return "Nothing was found to export.";
        case kExportCodeFailed: return "The export failed.";
        default: break;
        }
    }
    // Unlisted named codes, errno values and FFmpeg numbers all take the system's error text.
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text != nullptr ? text : std::string();
}

}  // namespace Storage
