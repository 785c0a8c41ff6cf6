#pragma once
// The error numbers an export reports. They are the exit codes of a
// windowless export and the codes the export messages are chosen by, so
// they keep their fixed values on every platform; the failing code sets
// them as the worker thread's last export error before it throws, and the
// engine reads it back when it classifies a plain std::exception.

#include <string>

#include "playback/ResultCode.h"

namespace Storage {

enum ExportCode : int {
    kExportCodeNoDestination = 55,  // the destination's drive is gone
    kExportCodeDiskFull = 112,
    kExportCodeHandleDiskFull = 39,
    kExportCodeSameFolder = 143,
    kExportCodeBusy = 170,
    kExportCodeCancelled = 240,
    kExportCodeNoFiles = 1168,
    // A failure that stored no code of its own: never reported as 0.
    kExportCodeFailed = 1359,
};

// Holds only the codes above (a named code), never an errno value.
void SetLastExportError(int code);
int GetLastExportError();

// Whether an errno value means the destination is full (ENOSPC, EDQUOT),
// which every export reports as code 112.
bool IsDiskFullErrno(int error);
// An errno value as an export code: ENOSPC and EDQUOT become 112, every
// other value stays.
int ExportCodeFromErrno(int error);
// What ExportCodeFromErrno(error) gives: the named 112 for ENOSPC and EDQUOT,
// the errno value itself for every other.
playback::ResultCodeKind ExportCodeKindFromErrno(int error);

// The code a failure is reported with: `code` itself, or kExportCodeFailed
// when the failure left none (0).
int FailureCode(int code);

// The text of a code: our own for 0 and the named codes above, the system's
// for an errno value or any other number (whatever named code it equals).
std::string ExportCodeText(int code, playback::ResultCodeKind kind);

}  // namespace Storage
