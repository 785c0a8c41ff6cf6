#pragma once
// The media-file engine's export of one channel, as the players controller
// starts it: the window [fromMs, toMs) of Unix ms of the channel "Cam" playing
// `records`, into `destination` as an MKV named "Export…", run to its end.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/shared_ptr.hpp>

#include "export/FFmpegExport.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"

namespace exporttest {

// The engine's report of the export.
inline Storage::ExportError ExportChannel(const std::vector<MediaFileRecord>& records, int64_t fromMs, int64_t toMs,
                                          const std::string& destination)
{
    namespace pt = boost::posix_time;
    const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    auto channel = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
    channel->SetRecords(records);
    Storage::ExportTask task;
    task.ChannelIds = {"Cam"};
    task.FromTime = epoch + pt::milliseconds(fromMs);
    task.ToTime = epoch + pt::milliseconds(toMs);
    task.OutputContainer = "mkv";
    task.PrefixFileName = "Export";
    auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({channel}));
    Storage::ExportError report;
    Storage::RunExportToCompletion(engine, destination, {task}, {},
                                   [&](const Storage::ExportError& error) { report = error; });
    return report;
}

}  // namespace exporttest
