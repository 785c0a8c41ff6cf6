/*
 * Builds recorder archives on temporary volumes from generated H.264 frames, opens them through
 * the Vindara front end, reads channels back frame by frame and compares them, and runs a native
 * export while logging its percents by task row. The fixtures call AddRecord for each record, then
 * write the tree's indexes (and, for two volumes, a settings file per volume); tests then open the
 * result with Open and check copies with ExpectChannelsOfSource or ExpectSameFrames. Further
 * helpers fill a file system, wait on a condition, and search the call log of a test drive.
 */
#include "NativeFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <QApplication>
#include <gtest/gtest.h>

#include "archive/files/ArchiveSettings.h"
#include "export/BasePlayerExport.h"
#include "export/NativeExport.h"
#include "export/WindowlessExport.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"

namespace exporttest {

namespace fsys = std::filesystem;

pt::ptime At(int64_t unixMs)
{
    // Counts from the 1970 epoch, so At(0) is the epoch itself, which ReadChannel subtracts to
    // turn a frame's instant back into Unix ms.
    return pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(unixMs);
}

int64_t Base()
{
    return testsupport::LocalUnixMs(2026, 3, 14, 10);
}

void AddRecord(testsupport::ArchiveTree& tree, const std::vector<testsupport::ArchiveFrame>& h264, int camera,
               uint32_t fileId, size_t count, int64_t startMs)
{
    constexpr int64_t kStep = 200;
    // count must be between 1 and h264.size(): only the first count frames are taken, and
    // frames.back() below needs at least one.
    std::vector<testsupport::ArchiveFrame> frames(h264.begin(), h264.begin() + static_cast<long>(count));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].unixMs = startMs + static_cast<int64_t>(i) * kStep;
    testsupport::TreeRecord record;
    record.camera = camera;
    record.fileId = fileId;
    record.beginMs = startMs;
    // The record ends one step past its last frame: 20 frames from Base() end at Base() + 4000.
    record.endMs = frames.back().unixMs + kStep;
    tree.Add(record);
    // The file goes into the hour folder of startMs, so a record at Base() + 3,600,000 lands in
    // the next hour's folder.
    testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(startMs) + "/" +
                                testsupport::ArchiveFileName(camera, fileId),
                            testsupport::BuildArchiveFile(frames));
}

namespace {

void WriteSettings(const std::string& videoFolder)
{
    Settings settings;
    for (int id : {1, 2, 3})
        settings.GetChannel(id);
    settings.Save(videoFolder + "/Settings.xml");
}

}  // namespace

TwoVolumeArchive::TwoVolumeArchive()
{
    const auto h264 = testsupport::GenerateH264Frames(dir.path(), 60, 0, 200, 10);
    // Camera 3's record below takes 60 frames, so fewer would leave AddRecord too few to copy.
    if (h264.size() < 60) {
        ADD_FAILURE() << "ffmpeg made no H.264 frames";
        return;
    }
    testsupport::ArchiveTree a(first), b(second);
    // Records start one second apart per camera; the second volume repeats cameras 1 and 2 an hour
    // later.
    AddRecord(a, h264, 1, 0x10, 20, Base());
    AddRecord(a, h264, 2, 0x11, 20, Base() + 1000);
    AddRecord(a, h264, 3, 0x12, 60, Base() + 2000);
    AddRecord(b, h264, 1, 0x20, 20, Base() + 3'600'000);
    AddRecord(b, h264, 2, 0x21, 20, Base() + 3'601'000);
    a.WriteIndexes();
    b.WriteIndexes(0xAB01, 1);
    WriteSettings(a.ArchiveFolder());
    WriteSettings(b.ArchiveFolder());
}

boost::shared_ptr<Storage::IVindaraFileSystem> Open(const std::string& source)
{
    auto fs = Storage::CreateVindaraFileSystem(source);
    EXPECT_TRUE(fs) << source;
    if (fs) {
        fs->Initialize(false);
        EXPECT_TRUE(fs->IsOpened()) << source;
    }
    return fs;
}

void ExpectSameFrames(const std::vector<FrameCopy>& read, const std::vector<FrameCopy>& wanted)
{
    const auto times = [](const std::vector<FrameCopy>& frames) {
        std::vector<int64_t> ms;
        for (const FrameCopy& frame : frames)
            ms.push_back(frame.unixMs);
        return ms;
    };
    // Times are compared first so that a mismatch prints a readable list of instants before the
    // bulk comparison of whole frames.
    EXPECT_EQ(times(read), times(wanted));
    EXPECT_TRUE(read == wanted);
}

std::vector<FrameCopy> ReadChannel(Storage::IVindaraFileSystem& fs, const std::string& channel)
{
    std::vector<FrameCopy> frames;
    auto reader = fs.CreateChannelReader(channel);
    if (!reader)
        return frames;
    VideoFramePtr frame = reader->GetCurrentFrame();
    // Stops on a null frame or once the reader reports its end, so the last frame is kept without
    // a further ReadNext.
    while (frame) {
        frames.push_back({(Storage::FrameInstant(frame.get()) - At(0)).total_milliseconds(),
                          std::vector<uint8_t>(frame->m_pData, frame->m_pData + frame->m_cbData)});
        if (reader->IsAtEnd())
            break;
        frame = reader->ReadNext(false);
    }
    return frames;
}

std::vector<std::string> Channels(Storage::IVindaraFileSystem& fs)
{
    std::vector<std::string> ids;
    fs.GetChannels(ids);
    // Sorted so that callers can compare with a fixed list whatever order GetChannels gives.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ExpectChannelsOfSource(const std::string& copyFolder, const std::string& sourceFolder,
                            const std::vector<std::string>& channels)
{
    auto copy = Open(copyFolder);
    auto source = Open(sourceFolder);
    // On failure the assertion returns from this function, so neither channel list nor frames are
    // checked.
    ASSERT_TRUE(copy && source);
    EXPECT_EQ(Channels(*copy), channels);
    for (const std::string& channel : channels) {
        const auto frames = ReadChannel(*copy, channel);
        EXPECT_FALSE(frames.empty()) << channel;
        EXPECT_TRUE(frames == ReadChannel(*source, channel)) << channel;
    }
}

void ExpectSuccess(const Storage::ExportError& report)
{
    EXPECT_EQ(report.kind, 0) << report.reason;
    EXPECT_EQ(report.code, 0) << report.reason;
}

std::vector<int32_t> SettingsChannels(const std::string& path)
{
    std::error_code ec;
    // A missing file gives an empty list instead of loading defaults.
    if (!fsys::exists(path, ec))
        return {};
    Settings settings;
    settings.Load(path);
    std::vector<int32_t> ids = settings.GetChannelIds();
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> FilesNamed(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& file : gavex_test::FilesBelow(folder))
        if (file.find(text, folder.size()) != std::string::npos)
            found.push_back(file);
    return found;
}

std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    std::error_code ec;
    // Any iteration error ends the walk quietly with the files read so far; keys are full paths.
    for (auto it = fsys::recursive_directory_iterator(folder, ec); !ec && it != fsys::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files[it->path().string()] = gavex_test::ReadFileBytes(it->path().string());
    return files;
}

std::vector<std::string> Listing(const std::string& folder)
{
    return testsupport::FolderListing(folder);
}

Storage::ExportTask Task(std::vector<std::string> channels, int64_t fromMs, int64_t toMs, int row)
{
    Storage::ExportTask task;
    task.row = row;
    task.ChannelIds = std::move(channels);
    task.FromTime = At(fromMs);
    task.ToTime = At(toMs);
    return task;
}

ExportRun RunExport(const boost::shared_ptr<Storage::IVindaraFileSystem>& fs, const std::string& destination,
              const std::vector<Storage::ExportTask>& tasks, int cancelAbove, const PercentHook& onPercent)
{
    ExportRun run;
    auto engine = Storage::CreateNativeExport(fs);
    engine->TaskProgress.connect([&](const Storage::IPlayerExport& e, int percent, const Storage::ExportTask& task) {
        // Percents are grouped by task.row, so tasks given the same row share one list.
        run.percents[task.row].push_back(percent);
        // A negative cancelAbove never cancels; with 50, the first percent of 51 or more cancels
        // the engine.
        if (cancelAbove >= 0 && percent > cancelAbove)
            const_cast<Storage::IPlayerExport&>(e).Cancel();
        if (onPercent)
            onPercent(const_cast<Storage::IPlayerExport&>(e), percent, task);
    });
    Storage::RunExportToCompletion(engine, destination, tasks, {},
                                   [&](const Storage::ExportError& error) { run.report = error; });
    return run;
}

void EnsureApplication()
{
    // Static because the application object keeps argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "export-tests";
    static char* argv[] = {name, nullptr};
    // The last argument 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Made once per process and never deleted, so every later test reuses it.
    if (QCoreApplication::instance() == nullptr)
        new QApplication(argc, argv);
}

void FillUp(const std::string& folder, int pagesLeft)
{
    const std::vector<char> page(4096, 'x');
    const std::string reserve = folder + "/reserve";
    {
        // The reserve holds pagesLeft pages while the filler takes everything else; deleting it
        // afterwards leaves about that much free, e.g. 3 pages leave about 12 KiB.
        const int fd = ::open(reserve.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < pagesLeft; ++i)
            ASSERT_EQ(::write(fd, page.data(), page.size()), 4096);
        ::close(fd);
    }
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Writes until a write fails or comes up short, which is when the file system is full.
    while (::write(fd, page.data(), page.size()) == 4096) {
    }
    ::close(fd);
    ASSERT_EQ(::unlink(reserve.c_str()), 0);
}

std::string LockFileText(const std::string& host, const std::vector<std::string>& names)
{
    std::string text = "Gavex Player export temporaries\nhost " + host + "\n";
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

// Widens each byte on its own, so only ASCII text keeps its meaning.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool WaitFor(const std::function<bool()>& done)
{
    // Polls every 5 ms with a 60-second deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Logged(const gavex_test::FuseFolder& fuse, const std::string& head, const std::string& tail)
{
    for (const std::string& call : fuse.Calls())
        if (call.rfind(head, 0) == 0 && call.size() >= tail.size() &&
            call.compare(call.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

HoursArchive::HoursArchive(bool withNextDay)
{
    const auto h264 = testsupport::GenerateH264Frames(dir.path(), 20, 0, 200, 10);
    // Too few frames leave made false and no archive written.
    if (h264.size() < 20)
        return;
    testsupport::ArchiveTree tree(root);
    AddRecord(tree, h264, 1, 0x10, 20, Base());
    AddRecord(tree, h264, 2, 0x11, 20, Base() + 1000);
    AddRecord(tree, h264, 3, 0x12, 20, Base() + 2000);
    // A second file of camera 1, five seconds past 11:00, in the next hour's folder.
    AddRecord(tree, h264, 1, 0x20, 20, Base() + 3'600'000 + 5000);
    if (withNextDay) {
        nextDay = testsupport::LocalUnixMs(2026, 3, 15, 10);
        AddRecord(tree, h264, 2, 0x30, 20, nextDay + 5000);
    }
    tree.WriteIndexes();
    made = true;
}

}  // namespace exporttest
