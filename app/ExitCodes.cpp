/*
 * Turns a windowless run's result code into the process exit status, looking up named codes in the
 * table and sending every other code to the general export failure.
 */
#include "app/ExitCodes.h"

#include "export/ExportErrors.h"
#include "playback/PlayersController.h"

int ExitStatusForResult(int code, playback::ResultCodeKind kind)
{
    // Checked before the switch, so a number that merely equals a named code's value still ends as
    // status 40.
    if (kind != playback::ResultCodeKind::Named)
        return kExitExportFailed;
    switch (code) {
    case playback::kCompletedOk:
        return kExitOk;
    case playback::kCompletedFailed:
        return kExitNothingSaved;
    case Storage::kExportCodeNoDestination:
        return kExitNoDestination;
    // Both disk-full codes share status 31.
    case Storage::kExportCodeDiskFull:
    case Storage::kExportCodeHandleDiskFull:
        return kExitDiskFull;
    case Storage::kExportCodeSameFolder:
        return kExitDestinationOnSource;
    case Storage::kExportCodeBusy:
        return kExitBusy;
    case Storage::kExportCodeCancelled:
        return kExitCancelled;
    case Storage::kExportCodeNoFiles:
        return kExitNothingToExport;
    case Storage::kExportCodeFailed:
        return kExitFailedWithoutCode;
    // An unknown named code also becomes 40.
    default:
        return kExitExportFailed;
    }
}
