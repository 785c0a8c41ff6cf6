// Exports beside a reference doing the same copy, both in this process on
// the same data and going first by turns; each reports our time, the
// reference's and their ratio (ours / reference, lower is better):
//   Export_Remux1080p   a 10 s window of a 60 s 1080p H.264 file with sound,
//                       re-muxed to MKV by the export engine, beside a
//                       libavformat loop that seeks to the key frame before the
//                       window and copies what the export copies into MKV: the
//                       video and the sound, each stream up to its first key
//                       frame at or after the window's end
//   Export_Remux1080pWhole  the same over the file's whole 60 s
//   Export_HandOver     the engine's own cost around a task: a batch of one
//                       task that does nothing, run to its end, beside a
//                       job handed to a parked thread and waited for
//   Export_Native       a recorder archive of 40 MB, every channel, beside a
//                       read()/write() copy in 128 KiB blocks (as cp copies)
//                       of the files of its volume the export writes, the
//                       recordings synced to disk as the export syncs them
//   Export_NativeOtherFileSystem  the same onto /dev/shm, another file system
//                       than the archive's (skipped where it is not)
//   Export_NativeAgain/<what stands>  the program's windowless export of an
//                       hour of 256 MB (camera 1, four files of 64 MB; the
//                       environment's GAVEX_BENCH_AGAIN_MB sets up to 1024) on
//                       /dev/shm into a folder that holds, under the copies'
//                       names: the hour exported before (0), another
//                       recorder's files a minute later (1), the hour with
//                       one byte other in the middle of each file, the same
//                       sizes and times (2), or the hour with each file cut
//                       to its first half, as a copy stopped part way leaves
//                       it, which the export replaces (3); nothing, an
//                       empty folder (4); or another recorder's files of
//                       the same begins, its pictures 99 ms apart (5), which
//                       stay beside the copies and are judged with them for
//                       the first place in the day index. The whole command
//                       is timed, wall and CPU (user and system of the
//                       process), this build's program beside the one the
//                       environment's GAVEX_BENCH_REFERENCE_PLAYER names
//                       (another build's, so that one case runs on any two
//                       builds; without it, this build's program beside
//                       itself). The folder is put back as it was before
//                       each run, outside the time.
// Both sides run on one CPU, each on a thread parked between its runs.
// Besides the ratio of the means, each reports the minimum and the median of
// the ratios of its alternating pairs; the re-muxes run enough pairs for a
// median that one slow pair does not move.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "archive/files/ArchiveSettings.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/PairRatios.h"
#include "export/BasePlayerExport.h"
#include "export/FFmpegExport.h"
#include "export/NativeExport.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "platform/TextCodec.h"
#include "support/ArchiveFileWriter.h"
#include "support/ArchiveTree.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

// Never destroyed, so that the clean-up at exit can still read it.
const std::string& WorkDir()
{
    static const std::string* const dir = [] {
        auto* path = new std::string(fsys::temp_directory_path() / ("gavex-export-bench-" + std::to_string(getpid())));
        fsys::create_directories(*path);
        std::atexit([] { fsys::remove_all(WorkDir()); });
        return path;
    }();
    return *dir;
}

const std::string& MediaFile()
{
    static const std::string path = [] {
        const std::string file = WorkDir() + "/media/Cam 2019-03-04 03-06-00_000.mp4";
        fsys::create_directories(fsys::path(file).parent_path());
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
            "sine=sample_rate=48000 -t 60 -map 0 -map 1 -c:v libx264 -preset ultrafast -b:v 8M -g 50 -bf 2 "
            "-pix_fmt yuv420p -c:a aac '" + file + "'";
        return std::system(command.c_str()) == 0 ? file : std::string();
    }();
    return path;
}

const pt::ptime& Epoch()
{
    static const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

// The player's source of the file, as it stands when the user exports from
// it (records read, the file opened for playing); made once, outside the
// timed runs, since the reference has no such source to make either.
struct PlayedFile {
    boost::shared_ptr<filters::VideoSource> source{new filters::VideoSource};
    std::vector<MediaFileRecord> records;
};

const PlayedFile& Played(const std::string& file)
{
    static const PlayedFile played = [&file] {
        PlayedFile p;
        MediaFileRecord record;
        record.path = file;
        record.name = platform::Utf8ToWide(fsys::path(file).stem().string());
        p.source->ReadMediaFile(record, p.records);
        if (!p.records.empty())
            p.source->SetRecords(p.records);
        return p;
    }();
    return played;
}

// Our re-mux of [fromS, toS) seconds of the file into `destination`; the
// export's code.
int OurRemux(const std::string& file, const std::string& destination, int fromS, int toS)
{
    const PlayedFile& played = Played(file);
    if (played.records.empty())
        return -1;
    Storage::ExportTask task;
    task.ChannelIds = {platform::WideToUtf8(played.records.front().id)};
    task.FromTime = Epoch() + pt::milliseconds(played.records.front().start + int64_t(fromS) * 1000);
    task.ToTime = Epoch() + pt::milliseconds(played.records.front().start + int64_t(toS) * 1000);
    task.OutputContainer = "mkv";
    task.PrefixFileName = "Export";
    boost::shared_ptr<Storage::BasePlayerExport> engine(new Storage::FFmpegExport({played.source}));
    return Storage::RunExportToCompletion(engine, destination, {task});
}

// The reference re-mux, the same work as the export's: the video streams and
// the sound stream the player plays (FFmpeg's best: the test file's sound
// carries no title), from the key frame at or before fromS, each stream
// until its first key frame at or after toS, into an MKV; true when it was
// written. Like the export it opens and probes its own input, writes a new
// file in a folder of its own on the same file system, with the muxer's
// default options and I/O buffer, and hands every packet to
// av_interleaved_write_frame; the two write the same pictures (the export's
// sound starts with its first picture, this loop's where the seek lands;
// the export's stream titles and time stamps moved to the window's start).
// Both write the file under a temporary name beside its own (as every file
// this program writes is), sync it, rename it in and sync its folder. The
// export's own extras - its engine, the format dump - are its cost; what it
// leaves out is its gain: this loop
// probes with the defaults, where the export's probe does not deblock the
// pictures it throws away and its demuxer skips the streams it does not
// copy.
bool ReferenceRemux(const std::string& file, const std::string& output, int fromS, int toS)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0)
        return false;
    AVFormatContext* out = nullptr;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 &&
              avformat_alloc_output_context2(&out, nullptr, "matroska", output.c_str()) >= 0;
    std::vector<int> outIndex(ok ? in->nb_streams : 0, -1);
    int videoStream = -1;
    const AVCodec* soundDecoder = nullptr;
    const int sound = ok ? av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, &soundDecoder, 0) : -1;
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        if (in->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && int(i) != sound)
            continue;
        AVStream* stream = avformat_new_stream(out, nullptr);
        ok = stream && avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) {
            stream->codecpar->codec_tag = 0;
            outIndex[i] = stream->index;
            if (videoStream < 0 && int(i) != sound)
                videoStream = int(i);
        }
    }
    ok = ok && videoStream >= 0;
    const std::string temporary = output + ".part";
    ok = ok && avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    ok = ok && av_seek_frame(in, -1, int64_t(fromS) * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD) >= 0;
    std::vector<bool> finished(outIndex.size(), false);
    size_t left = size_t(std::count_if(outIndex.begin(), outIndex.end(), [](int o) { return o >= 0; }));
    AVPacket* packet = av_packet_alloc();
    while (ok && left > 0 && av_read_frame(in, packet) >= 0) {
        const int s = packet->stream_index;
        if (outIndex[s] < 0 || finished[s]) {
            av_packet_unref(packet);
            continue;
        }
        const AVRational inBase = in->streams[s]->time_base;
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (time != AV_NOPTS_VALUE && (packet->flags & AV_PKT_FLAG_KEY) &&
            av_compare_ts(time, inBase, toS, AVRational{1, 1}) >= 0) {
            finished[s] = true;
            --left;
            av_packet_unref(packet);
            continue;
        }
        packet->stream_index = outIndex[s];
        av_packet_rescale_ts(packet, inBase, out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        ok = av_interleaved_write_frame(out, packet) >= 0;
    }
    av_packet_free(&packet);
    if (ok)
        ok = av_write_trailer(out) >= 0;
    if (out && out->pb)
        ok = avio_closep(&out->pb) >= 0 && ok;
    avformat_free_context(out);
    avformat_close_input(&in);
    // As the export does, the file is on the disk before it is reported
    // written: the file synced, renamed in, then its folder synced.
    const auto sync = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return synced;
    };
    ok = ok && sync(temporary) && ::rename(temporary.c_str(), output.c_str()) == 0 &&
         sync(fsys::path(output).parent_path().string());
    return ok;
}

// The reference native copy: the files of the volume `from` the export
// writes - its recordings, their day index and the archive's settings -
// copied through read()/write() in 128 KiB chunks to the same place below
// `to`, and the empty volume marker the export leaves beside `to`. As the
// export does (and every file this program writes), each file is written
// under a temporary name beside its own and synced, the files are renamed in
// once all are written, and then every folder that got one is synced. The
// fast index, which the export does not carry, and empty folders are left
// out. Paths are made lexically: resolving them on disk is no part of a copy.
bool ReferenceArchiveCopy(const fsys::path& from, const fsys::path& to)
{
    static std::vector<char> chunk(128 * 1024);
    fsys::path madeFolder;
    std::vector<fsys::path> folders;
    std::vector<fsys::path> written;  // final names; each temporary is the name with ".part"
    const auto part = [](const fsys::path& path) { return fsys::path(path.string() + ".part"); };
    const auto sync = [](int fd) { return fd >= 0 && ::fdatasync(fd) == 0; };
    for (const auto& entry : fsys::recursive_directory_iterator(from)) {
        if (!entry.is_regular_file() || entry.path().filename() == "fastIndex.index")
            continue;
        const fsys::path target = to / entry.path().lexically_relative(from);
        if (target.parent_path() != madeFolder) {
            fsys::create_directories(target.parent_path());
            madeFolder = target.parent_path();
            folders.push_back(madeFolder);
        }
        const int in = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(part(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = in >= 0 && out >= 0;
        ssize_t n = 0;
        while (ok && (n = ::read(in, chunk.data(), chunk.size())) > 0)
            ok = ::write(out, chunk.data(), size_t(n)) == n;
        ok = ok && n == 0 && sync(out);
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        if (!ok)
            return false;
        written.push_back(target);
    }
    const fsys::path marker = to.parent_path() / ".volumes";
    const int markerFd = ::open(part(marker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!sync(markerFd) || ::close(markerFd) != 0)
        return false;
    written.push_back(marker);
    folders.push_back(to.parent_path());
    for (const fsys::path& path : written)
        if (::rename(part(path).c_str(), path.c_str()) != 0)
            return false;
    for (const fsys::path& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced)
            return false;
    }
    return true;
}

// A thread parked on a condition variable between jobs: the reference's
// thread, as the export's batches run on a worker parked between them; and
// the least a hand-over costs (woken with a job, waking the caller back when
// it is done).
class ParkedThread {
public:
    ParkedThread()
        : m_thread([this] {
              std::unique_lock<std::mutex> lock(m_lock);
              for (;;) {
                  m_wake.wait(lock, [&] { return m_job != nullptr || m_stop; });
                  if (m_stop)
                      return;
                  const std::function<void()> job = std::move(m_job);
                  m_job = nullptr;
                  lock.unlock();
                  job();
                  lock.lock();
                  m_done = true;
                  lock.unlock();
                  m_ended.notify_one();
                  lock.lock();
              }
          })
    {
    }
    ~ParkedThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void Run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done = false;
        m_job = std::move(job);
        lock.unlock();
        m_wake.notify_one();
        lock.lock();
        m_ended.wait(lock, [&] { return m_done; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake, m_ended;
    std::function<void()> m_job;
    bool m_done = false, m_stop = false;
    std::thread m_thread;
};

// Puts this thread, and every thread it starts from now on, on the CPU it
// runs on. Each benchmark does so before it starts a thread: the export's
// worker and the reference's thread then share one CPU, so that neither
// gains or loses by where the scheduler puts it. Left to the scheduler, the
// copy onto /dev/shm moved between 0.85 and 1.3 times the reference from one
// run of the same program to the next, with the pages freed by the run
// before warm on one CPU and not on another.
void StayOnOneCpu()
{
    static const bool pinned = [] {
        const int cpu = ::sched_getcpu();
        if (cpu < 0)
            return false;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return ::sched_setaffinity(0, sizeof set, &set) == 0;
    }();
    (void)pinned;
}

// Runs both sides by turns (the reference on a parked thread of its own, as
// the export runs on its engine's parked worker), each into a folder of its
// own. Each side's output is removed right after its run, outside the timed
// runs, so that every run starts after the same: the removal of the run
// before it.
template <class Ours, class Reference>
void Compare(benchmark::State& state, const std::string& out, Ours ours, Reference reference)
{
    StayOnOneCpu();
    const std::string oursOut = out + "/ours", theirsOut = out + "/reference";
    fsys::remove_all(out);
    fsys::create_directories(oursOut);
    fsys::create_directories(theirsOut);
    ParkedThread referenceThread;
    double oursTotal = 0, theirsTotal = 0;
    int64_t turn = 0;
    benchfiles::PairRatios pairs;
    for (auto _ : state) {
        bool oursOk = false, theirsOk = false;
        const auto [a, b] = benchfiles::TimeBothInTurn(
            turn++, [&] { oursOk = ours(oursOut); },
            [&] { referenceThread.Run([&] { theirsOk = reference(theirsOut); }); },
            [&](bool isOurs) {
                const std::string& folder = isOurs ? oursOut : theirsOut;
                fsys::remove_all(folder);
                fsys::create_directories(folder);
            });
        if (!oursOk || !theirsOk) {
            state.SkipWithError(oursOk ? "the reference failed" : "our export failed");
            return;
        }
        oursTotal += a;
        theirsTotal += b;
        pairs.Add(a, b);
        state.SetIterationTime(a);
    }
    fsys::remove_all(out);
    state.counters["ours_s"] = oursTotal / double(state.iterations());
    state.counters["reference_s"] = theirsTotal / double(state.iterations());
    state.counters["ratio"] = oursTotal / theirsTotal;
    pairs.Report(state);
}

void Export_Remux1080p(benchmark::State& state)
{
    if (MediaFile().empty() || Played(MediaFile()).records.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    Compare(
        state, WorkDir() + "/remux-out",
        [](const std::string& out) { return OurRemux(MediaFile(), out, 10, 20) == 0; },
        [](const std::string& out) { return ReferenceRemux(MediaFile(), out + "/reference.mkv", 10, 20); });
}
BENCHMARK(Export_Remux1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void Export_Remux1080pWhole(benchmark::State& state)
{
    if (MediaFile().empty() || Played(MediaFile()).records.empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    Compare(
        state, WorkDir() + "/remux-whole-out",
        [](const std::string& out) { return OurRemux(MediaFile(), out, 0, 60) == 0; },
        [](const std::string& out) { return ReferenceRemux(MediaFile(), out + "/reference.mkv", 0, 60); });
}
BENCHMARK(Export_Remux1080pWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

const std::string& NativeVolume()
{
    static const std::string volume = [] {
        const std::string folder = WorkDir() + "/archive/d1";
        const int64_t base = testsupport::LocalUnixMs(2026, 3, 14, 10);
        testsupport::ArchiveTree tree(folder);
        for (int camera = 1; camera <= 4; ++camera) {
            for (uint32_t file = 0; file < 5; ++file) {
                const int64_t start = base + file * 600'000 + camera * 1000;
                const auto frames = testsupport::MakeSyntheticFrames(100, start, 200, 25, 20'000);
                testsupport::TreeRecord record{camera, static_cast<uint32_t>(camera * 16 + file), start,
                                               frames.back().unixMs + 200};
                tree.Add(record);
                testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(start) + "/" +
                                            testsupport::ArchiveFileName(camera, record.fileId),
                                        testsupport::BuildArchiveFile(frames));
            }
        }
        tree.WriteIndexes();
        // A recorder's volume carries the settings of its channels.
        Settings settings;
        for (int camera = 1; camera <= 4; ++camera)
            settings.GetChannel(camera);
        settings.Save(ArchiveSettingsPath(tree.ArchiveFolder()));
        return folder;
    }();
    return volume;
}

// The export of every channel of the archive into folders below `outRoot`,
// beside the reference copy of the volume's files.
void CompareNative(benchmark::State& state, const std::string& outRoot)
{
    const int64_t base = testsupport::LocalUnixMs(2026, 3, 14, 10);
    auto fs = Storage::CreateVindaraFileSystem(NativeVolume());
    if (!fs) {
        state.SkipWithError("the archive does not open");
        return;
    }
    fs->Initialize(false);
    Compare(
        state, outRoot,
        [&](const std::string& out) {
            Storage::ExportTask task;
            task.ChannelIds = {"1", "2", "3", "4"};
            task.FromTime = Epoch() + pt::milliseconds(base);
            task.ToTime = Epoch() + pt::milliseconds(base + 3'600'000);
            return Storage::RunExportToCompletion(Storage::CreateNativeExport(fs), out, {task}) == 0;
        },
        [&](const std::string& out) { return ReferenceArchiveCopy(NativeVolume(), out + "/d1"); });
}

void Export_Native(benchmark::State& state)
{
    CompareNative(state, WorkDir() + "/native-out");
}
BENCHMARK(Export_Native)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void Export_NativeOtherFileSystem(benchmark::State& state)
{
    struct stat here {}, shm {};
    if (::stat(WorkDir().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        state.SkipWithError("/dev/shm is no other file system than the archive's");
        return;
    }
    const std::string out = "/dev/shm/gavex-export-bench-" + std::to_string(getpid());
    CompareNative(state, out);
    std::error_code ec;
    fsys::remove_all(out, ec);
}
BENCHMARK(Export_NativeOtherFileSystem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// A run of the program, timed as a whole command: wall and CPU seconds
// (user and system) of the process.
struct CommandTime {
    bool ok = false;
    int status = -1;  // the exit status, -1 when it did not exit
    double wall = 0;
    double cpu = 0;
};

CommandTime RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& log)
{
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen"};
    for (const char* name : {"GAVEX_REGISTRY_DIR", "XDG_DATA_HOME"})
        environment.push_back(std::string(name) + "=" + WorkDir() + "/program-" + name);
    if (const char* zone = std::getenv("TZ"))
        environment.push_back(std::string("TZ=") + zone);
    if (const char* path = std::getenv("PATH"))
        environment.push_back(std::string("PATH=") + path);
    // Started from a shell, as a user starts it: the program looks at its
    // parent's executable for a video a portable player carries.
    const std::string shell = "/bin/sh", script = "\"$@\"; exit $?", name = "sh";
    std::vector<char*> argv{const_cast<char*>(shell.c_str()), const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), const_cast<char*>(name.c_str()),
                            const_cast<char*>(program.c_str())},
        envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    CommandTime time;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return time;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return time;
    time.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    time.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    time.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    time.ok = time.status == 0;
    return time;
}

// "YYYY-MM-DD hh:mm:ss.zzz", local time: the program's form of a time.
std::string ProgramTime(int64_t unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

const int64_t kAgainHour = testsupport::LocalUnixMs(2026, 3, 14, 10);

// How many files of 64 MB the re-exported hour holds: 4, or as many as the
// environment's GAVEX_BENCH_AGAIN_MB gives (at most 16: 1 GB).
uint32_t LargeHourFiles()
{
    const char* megabytes = std::getenv("GAVEX_BENCH_AGAIN_MB");
    const long wanted = megabytes != nullptr ? std::strtol(megabytes, nullptr, 10) / 64 : 4;
    return static_cast<uint32_t>(std::clamp(wanted, 1L, 16L));
}

// A recorder's volume "vol0" below `root` whose camera 1 recorded files of
// 64 MB (LargeHourFiles) in the hour, numbered from 0, from `fromMs` 3
// minutes apart, each of 1024 pictures `stepMs` apart.
void WriteLargeHour(const std::string& root, int64_t fromMs, int64_t stepMs = 100)
{
    testsupport::ArchiveTree tree(root + "/vol0");
    for (uint32_t file = 0; file < LargeHourFiles(); ++file) {
        const int64_t start = fromMs + file * 180'000;
        const auto frames = testsupport::MakeSyntheticFrames(1024, start, stepMs, 25, 64 * 1024 - 64);
        tree.Add({1, file, start, frames.back().unixMs});
        testsupport::WriteBytes(tree.ArchiveFolder() + "/" + testsupport::LocalHourFolder(start) + "/" +
                                    testsupport::ArchiveFileName(1, file),
                                testsupport::BuildArchiveFile(frames));
    }
    tree.WriteIndexes();
    Settings settings;
    settings.GetChannel(1);
    settings.Save(ArchiveSettingsPath(tree.ArchiveFolder()));
}

std::vector<std::string> ExportHourArguments(const std::string& source, const std::string& destination)
{
    return {"--source", source + "/vol0", "--channels", "1", "--destination", destination,
            "--from", ProgramTime(kAgainHour), "--to", ProgramTime(kAgainHour + 3'599'000)};
}

void Export_NativeAgain(benchmark::State& state)
{
    struct stat shm {};
    if (::stat("/dev/shm", &shm) != 0) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    const std::string ours = GAVEX_PLAYER_PROGRAM;
    const char* other = std::getenv("GAVEX_BENCH_REFERENCE_PLAYER");
    const std::string reference = other != nullptr && *other != 0 ? other : ours;
    const std::string root = "/dev/shm/gavex-export-again-" + std::to_string(getpid());
    fsys::remove_all(root);
    const std::string source = root + "/source", log = root + "/log.txt";
    WriteLargeHour(source, kAgainHour);
    // What stands in the folder before each run.
    const std::string standing = root + "/standing";
    const bool otherRecorder = state.range(0) == 1 || state.range(0) == 5;
    if (otherRecorder)
        WriteLargeHour(root + "/other", kAgainHour + (state.range(0) == 1 ? 60'000 : 0),
                       state.range(0) == 1 ? 100 : 99);
    CommandTime first;
    if (state.range(0) == 4)
        first.ok = fsys::create_directories(standing);
    else
        first = RunProgram(ours, ExportHourArguments(otherRecorder ? root + "/other" : source, standing), log);
    bool made = first.ok;
    if (made && (state.range(0) == 2 || state.range(0) == 3)) {
        for (const auto& item : fsys::recursive_directory_iterator(standing)) {
            if (!item.is_regular_file() || item.path().filename().string().find("._") == std::string::npos)
                continue;
            const auto middle = item.file_size() / 2;
            if (state.range(0) == 3) {
                std::error_code ec;
                fsys::resize_file(item.path(), middle, ec);
                made = made && !ec;
                continue;
            }
            std::fstream file(item.path(), std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(middle));
            const char byte = static_cast<char>(file.get() ^ 0xFF);
            file.seekp(static_cast<std::streamoff>(middle));
            file.put(byte);
            made = made && static_cast<bool>(file);
        }
    }
    if (!made) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        state.SkipWithError(
            ("the folder to export into could not be made (" + std::to_string(first.status) + "): " + text).c_str());
        fsys::remove_all(root);
        return;
    }
    const auto putBack = [&](const std::string& out) {
        fsys::remove_all(out);
        fsys::copy(standing, out, fsys::copy_options::recursive);
    };
    double oursWall = 0, oursCpu = 0, theirsWall = 0, theirsCpu = 0;
    benchfiles::PairRatios wallPairs, cpuPairs;
    int64_t turn = 0;
    for (auto _ : state) {
        CommandTime a, b;
        for (int side = 0; side < 2; ++side) {
            const bool isOurs = (side == 0) == (turn % 2 == 0);
            const std::string out = root + (isOurs ? "/ours" : "/reference");
            putBack(out);
            (isOurs ? a : b) = RunProgram(isOurs ? ours : reference, ExportHourArguments(source, out), log);
        }
        ++turn;
        if (!a.ok || !b.ok) {
            state.SkipWithError(a.ok ? "the reference's export failed" : "our export failed");
            break;
        }
        oursWall += a.wall;
        oursCpu += a.cpu;
        theirsWall += b.wall;
        theirsCpu += b.cpu;
        wallPairs.Add(a.wall, b.wall);
        cpuPairs.Add(a.cpu, b.cpu);
        state.SetIterationTime(a.wall);
    }
    fsys::remove_all(root);
    const double n = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["ours_s"] = oursWall / n;
    state.counters["reference_s"] = theirsWall / n;
    state.counters["ratio"] = theirsWall > 0 ? oursWall / theirsWall : 0;
    state.counters["ours_cpu_s"] = oursCpu / n;
    state.counters["reference_cpu_s"] = theirsCpu / n;
    state.counters["cpu_ratio"] = theirsCpu > 0 ? oursCpu / theirsCpu : 0;
    wallPairs.Report(state);
    cpuPairs.Report(state, "cpu_");
}
BENCHMARK(Export_NativeAgain)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// The engine's hand-over alone: a batch of one task with nothing to do, run
// to its end through the windowless runner (started on a parked worker, its
// report and the worker's leaving waited for), beside a job that does
// nothing handed to the reference's parked thread and waited for.
class IdleExport : public Storage::BasePlayerExport {
protected:
    void ExportTask(const Storage::ExportTask&, const boost::filesystem::path&) override {}
};

void Export_HandOver(benchmark::State& state)
{
    Storage::ExportTask task;
    task.ChannelIds = {"1"};
    Compare(
        state, WorkDir() + "/hand-over",
        [&](const std::string& out) {
            return Storage::RunExportToCompletion(boost::make_shared<IdleExport>(), out, {task}) == 0;
        },
        [](const std::string&) { return true; });
}
BENCHMARK(Export_HandOver)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
