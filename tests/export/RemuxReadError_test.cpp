// Media-file export from a source whose reads fail part way (a failing disk,
// a stick pulled out): the copy fails with the read's error and leaves no
// file, in the copy's own read loop and in the second reading of a long
// lead-in, while a source that merely ends there (a recording cut short)
// still exports the pictures it holds. The failing source is the file read
// through I/O of the test's own that fails from a given byte on, as a bad
// sector does: each read reaching it, however often the file is sought.

#include "export/FFmpegExport.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "export/FFmpegException.h"
#include "export/WindowlessExport.h"
#include "media/MediaFileVideoSource.h"
#include "support/MediaFileRecords.h"
#include "support/MediaFiles.h"
#include "support/PictureNumbers.h"
#include "support/TempDir.h"
#include "support/UtcZone.h"

namespace {

namespace fsys = std::filesystem;
namespace pt = boost::posix_time;

// The file read through an I/O context of the test's own: a subclass says
// what a read gives; seeks and the size are the file's own.
class FileBytes : public Storage::InputBytes {
public:
    explicit FileBytes(const std::string& path) : m_path(path), m_file(std::fopen(path.c_str(), "rb"))
    {
        constexpr int kBufferSize = 32 << 10;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        m_io = avio_alloc_context(buffer, kBufferSize, 0, this, &ReadThrough, nullptr, &Seek);
    }
    ~FileBytes() override
    {
        if (m_io != nullptr)
            av_freep(&m_io->buffer);
        avio_context_free(&m_io);
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    AVIOContext* Io() override { return m_io; }

protected:
    // Up to `size` bytes into `buffer` from where the file stands, as an
    // AVIOContext's read does: their count, AVERROR_EOF or an error.
    virtual int Read(uint8_t* buffer, int size) = 0;
    std::FILE* File() const { return m_file; }

private:
    static int ReadThrough(void* opaque, uint8_t* buffer, int size)
    {
        return static_cast<FileBytes*>(opaque)->Read(buffer, size);
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<FileBytes*>(opaque);
        if ((whence & AVSEEK_SIZE) != 0)
            return static_cast<int64_t>(fsys::file_size(self.m_path));
        if (std::fseek(self.m_file, offset, whence & ~AVSEEK_FORCE) != 0)
            return AVERROR(errno);
        return std::ftell(self.m_file);
    }
    std::string m_path;
    std::FILE* m_file;
    AVIOContext* m_io = nullptr;
};

// The file's bytes up to `failAt`; a read at or past it fails with `error`.
class FailingBytes : public FileBytes {
public:
    FailingBytes(const std::string& path, int64_t failAt, int error) : FileBytes(path), m_failAt(failAt), m_error(error)
    {
    }

private:
    int Read(uint8_t* buffer, int size) override
    {
        const int64_t at = std::ftell(File());
        if (at >= m_failAt)
            return m_error;
        const auto wanted = static_cast<size_t>(std::min<int64_t>(size, m_failAt - at));
        const size_t got = std::fread(buffer, 1, wanted, File());
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
    int64_t m_failAt;
    int m_error;
};

// The inputs the remuxer opens: the n-th (from 0) fails at failAt[n], later
// ones as the last.
Storage::InputBytesMaker FailingInputs(std::vector<int64_t> failAt, int error)
{
    auto made = std::make_shared<size_t>(0);
    return [=](const std::string& path) -> std::unique_ptr<Storage::InputBytes> {
        const int64_t at = failAt[std::min(*made, failAt.size() - 1)];
        ++*made;
        return std::make_unique<FailingBytes>(path, at, error);
    };
}

constexpr int64_t kNever = INT64_MAX;

// The file read as it changes under the copy: the first read from before
// byte `at` that would reach it first runs `change` on the file (a recorder
// cutting it to free space, or writing on). Reads of the file's end while it
// is opened (an MKV's index) start past `at` and change nothing.
class ChangingBytes : public FileBytes {
public:
    ChangingBytes(const std::string& path, int64_t at, std::function<void()> change)
        : FileBytes(path), m_at(at), m_change(std::move(change))
    {
    }

private:
    int Read(uint8_t* buffer, int size) override
    {
        const int64_t from = std::ftell(File());
        if (m_change && from < m_at && from + size >= m_at) {
            m_change();
            m_change = nullptr;
        }
        // A stream that met the file's end reads on once it has grown.
        std::clearerr(File());
        const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), File());
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
    int64_t m_at;
    std::function<void()> m_change;
};

class RemuxReadError : public ::testing::Test {
protected:
    // 8 s of numbered pictures at 25 a second, a key frame every 2 s.
    std::string Numbered(const std::string& container)
    {
        const std::string path = m_dir / (container + "/Cam 2019-03-04 03-06-00_000." + container);
        if (fsys::exists(path))
            return path;
        fsys::create_directories(fsys::path(path).parent_path());
        EXPECT_TRUE(testsupport::MakeNumberedVideo(path, 200, 25,
                                                   {"-c:v", "libx264", "-bf", "2", "-g", "50", "-preset", "ultrafast",
                                                    "-x264-params", "scenecut=0"}));
        return path;
    }

    // The remuxer's copy of the first stream's window [startMs, endMs) of
    // `input`, read through `inputs`, into `output`; throws as Remux does.
    static void RemuxWindow(const std::string& input, Storage::InputBytesMaker inputs, int64_t startMs,
                            int64_t endMs, const std::string& output)
    {
        Storage::FFmpegRemuxer remuxer;
        remuxer.SetInputBytes(std::move(inputs));
        if (!remuxer.OpenInput(input))
            throw std::runtime_error("the input does not open: " + input);
        Storage::ExportWindow window;
        window.startMs = startMs;
        window.endMs = endMs;
        window.streamIndexes = {0};
        remuxer.Remux(Storage::ExportTask{}, window, output);
    }

    // An empty folder of its own for one case's output.
    std::string OutputFolder(const std::string& name)
    {
        const std::string folder = m_dir / name;
        fsys::create_directories(folder);
        return folder;
    }

    testsupport::UtcZone m_zone;
    gavex_test::TempDir m_dir{"remux-read-error"};
};

TEST_F(RemuxReadError, AFailingReadFailsTheCopyWhileAnEndExportsWhatIsThere)
{
    struct Case {
        const char* name;
        std::string container;
        int error;  // what reads from the middle of the file on give
        bool fails;
    };
    const Case cases[] = {
        {"EIO mkv", "mkv", AVERROR(EIO), true},
        {"EIO avi", "avi", AVERROR(EIO), true},
        {"ENODEV mkv", "mkv", AVERROR(ENODEV), true},
        {"end mkv", "mkv", AVERROR_EOF, false},
        {"end avi", "avi", AVERROR_EOF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = Numbered(c.container);
        const auto half = static_cast<int64_t>(fsys::file_size(input) / 2);
        const std::string out = OutputFolder("out-" + std::string(c.name));
        const std::string output = out + "/Cam.mkv";
        if (c.fails) {
            try {
                RemuxWindow(input, FailingInputs({half}, c.error), 0, 8000, output);
                ADD_FAILURE() << "the copy ended as a success";
            } catch (const utils::FFmpegException& e) {
                EXPECT_EQ(e.ffmpegError, c.error);
                EXPECT_EQ(e.stage, 0);
                char text[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(c.error, text, sizeof text);
                EXPECT_EQ(e.what(), "FFMPEG.Failed read frame[av_read_frame] of input file '" + input + "':" + text);
            }
            EXPECT_TRUE(fsys::is_empty(out)) << gavex_test::FolderNames(out).front();
        } else {
            RemuxWindow(input, FailingInputs({half}, c.error), 0, 8000, output);
            // The pictures of the file cut there, as FFmpeg decodes them.
            const std::string cut = m_dir / ("cut." + c.container);
            fsys::copy_file(input, cut, fsys::copy_options::overwrite_existing);
            fsys::resize_file(cut, static_cast<uintmax_t>(half));
            const auto numbers = [](const std::string& path) {
                std::vector<int> found;
                for (const auto& picture : testsupport::DecodeNumberedPictures(path))
                    found.push_back(picture.number);
                return found;
            };
            const std::vector<int> held = numbers(cut);
            ASSERT_GT(held.size(), 40u);
            EXPECT_LT(held.size(), 200u);
            EXPECT_EQ(numbers(output), held);
        }
    }
}

TEST_F(RemuxReadError, AFailingReadEndsTheExportWithItsCodeAndLeavesNoFile)
{
    const std::string input = Numbered("mkv");
    auto channel = boost::shared_ptr<filters::VideoSource>(new filters::VideoSource);
    channel->SetRecords(testsupport::RecordsOfFile(input));
    auto engine = boost::shared_ptr<Storage::FFmpegExport>(new Storage::FFmpegExport({channel}));
    engine->SetInputBytes(FailingInputs({static_cast<int64_t>(fsys::file_size(input) / 2)}, AVERROR(EIO)));
    Storage::ExportTask task;
    task.ChannelIds = {"Cam"};
    const pt::ptime start = pt::time_from_string("2019-03-04 03:06:00");
    task.FromTime = start + pt::seconds(1);
    task.ToTime = start + pt::seconds(7);
    task.OutputContainer = "mkv";
    task.PrefixFileName = "Export";
    Storage::ExportError report;
    const std::string out = m_dir / "out";
    Storage::RunExportToCompletion(engine, out, {task}, {}, [&](const Storage::ExportError& error) { report = error; });
    // No kind of its own: the user is shown the reason, which names the
    // source and the system's text.
    EXPECT_EQ(report.kind, 0);
    EXPECT_EQ(report.code, AVERROR(EIO));
    EXPECT_EQ(report.codeKind, playback::ResultCodeKind::FFmpeg);
    EXPECT_EQ(report.reason,
              "FFMPEG.Failed read frame[av_read_frame] of input file '" + input + "':Input/output error");
    EXPECT_TRUE(gavex_test::FolderNames(out).empty());
}

TEST_F(RemuxReadError, ALeadInThatCannotBeReadAgainFailsTheCopy)
{
    // A key frame only at the start, and pictures of noise: a late window's
    // lead-in is too long to hold and is read from the file a second time.
    const std::string input = m_dir / "one-key.mkv";
    std::vector<std::string> args = gavex_test::TestVideoInput(12, 25, "320x240");
    args.insert(args.end(), {"-vf", "noise=alls=60:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "20",
                             "-x264-params", "keyint=infinite:scenecut=0", input});
    ASSERT_TRUE(gavex_test::RunFfmpeg(args));
    ASSERT_GT(fsys::file_size(input), 2 * Storage::FFmpegRemuxer::kHeldBytesLimit);
    struct Case {
        const char* name;
        int64_t failAt;  // of the second reading; the first reads the whole file
        int error;
        bool fails;
    };
    const Case cases[] = {
        // The file no longer opens (its drive went away).
        {"reopen", 0, AVERROR(ENODEV), true},
        // A read of the lead-in fails.
        {"read", 1 << 20, AVERROR(EIO), true},
        // Read again whole.
        {"whole", kNever, AVERROR(EIO), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = OutputFolder("lead-in-" + std::string(c.name));
        const std::string output = out + "/Cam.mkv";
        if (!c.fails) {
            RemuxWindow(input, FailingInputs({kNever, c.failAt}, c.error), 10000, 11000, output);
            EXPECT_GT(fsys::file_size(output), fsys::file_size(input) * 9 / 10);
            continue;
        }
        try {
            RemuxWindow(input, FailingInputs({kNever, c.failAt}, c.error), 10000, 11000, output);
            ADD_FAILURE() << "the copy ended as a success";
        } catch (const utils::FFmpegException& e) {
            EXPECT_EQ(e.ffmpegError, c.error);
            EXPECT_EQ(e.stage, 0);
            EXPECT_EQ(std::string(e.what()).rfind(
                          "FFMPEG.Can't read the window's lead-in again from input file '" + input + "': stream[0]:", 0),
                      0u)
                << e.what();
        }
        EXPECT_TRUE(fsys::is_empty(out));
    }
}

}  // namespace

namespace {

// A window from before an AVI file: the seek fails, and the copy reads the
// file from its start on the file opened again. A file that no longer opens
// then (its drive went away) fails the copy, which would otherwise lose the
// pictures the failed seek passed over.
TEST_F(RemuxReadError, AFileThatCannotBeOpenedAgainFromItsStartFailsTheCopy)
{
    const std::string input = Numbered("avi");
    struct Case {
        const char* name;
        int64_t failAt;  // of the file opened again
        bool fails;
    };
    const Case cases[] = {{"gone", 0, true}, {"there", kNever, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = OutputFolder("from-start-" + std::string(c.name));
        const std::string output = out + "/Cam.mkv";
        if (!c.fails) {
            RemuxWindow(input, FailingInputs({kNever, c.failAt}, AVERROR(ENODEV)), -1000, 1000, output);
            const std::vector<testsupport::NumberedPicture> pictures = testsupport::DecodeNumberedPictures(output);
            ASSERT_FALSE(pictures.empty());
            EXPECT_EQ(pictures.front().number, 0);
            continue;
        }
        try {
            RemuxWindow(input, FailingInputs({kNever, c.failAt}, AVERROR(ENODEV)), -1000, 1000, output);
            ADD_FAILURE() << "the copy ended as a success";
        } catch (const utils::FFmpegException& e) {
            EXPECT_EQ(e.ffmpegError, AVERROR(ENODEV));
            EXPECT_EQ(std::string(e.what()).rfind("FFMPEG.Can't open the input file again to read it from its start:", 0),
                      0u)
                << e.what();
        }
        EXPECT_TRUE(fsys::is_empty(out));
    }
}

}  // namespace

namespace {

// A recorder freeing space cuts the file being copied: the copy fails with
// a reason that says so and leaves no file. A file still being recorded
// grows instead, and is copied as far as it has grown.
TEST_F(RemuxReadError, AFileCutWhileItIsCopiedFailsTheCopyWhileAGrowingOneIsCopied)
{
    // Numbered pictures with noise: megabytes, far more than opening the
    // file reads.
    const std::string whole = m_dir / "noisy.mkv";
    ASSERT_TRUE(gavex_test::RunFfmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x240:rate=25", "-frames:v", "200",
                                       "-vf", testsupport::PictureNumberFilter() + ",noise=alls=12:allf=t", "-pix_fmt",
                                       "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "20", "-g", "50",
                                       whole}));
    const std::string bytes = gavex_test::ReadFileString(whole);
    ASSERT_GT(bytes.size(), size_t{1} << 20);
    const auto size = static_cast<int64_t>(bytes.size());
    struct Case {
        const char* name;
        int64_t firstSize;  // of the file when the copy opens it
        int64_t at;  // the first read that reaches this byte changes the file
        int64_t cutTo;  // to this size; -1: the rest of it is written
    };
    const Case cases[] = {
        {"cut", size, size * 3 / 4, size / 2},
        {"growing", size * 3 / 4, size * 3 / 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = m_dir / (std::string(c.name) + "/Cam 2019-03-04 03-06-00_000.mkv");
        fsys::create_directories(fsys::path(input).parent_path());
        gavex_test::WriteFileString(input, bytes.substr(0, static_cast<size_t>(c.firstSize)));
        const auto change = [&] {
            if (c.cutTo >= 0)
                fsys::resize_file(input, static_cast<uintmax_t>(c.cutTo));
            else
                gavex_test::WriteFileString(input, bytes);
        };
        const Storage::InputBytesMaker inputs = [&](const std::string& path) {
            return std::make_unique<ChangingBytes>(path, c.at, change);
        };
        const std::string out = OutputFolder("changing-" + std::string(c.name));
        const std::string output = out + "/Cam.mkv";
        if (c.cutTo < 0) {
            RemuxWindow(input, inputs, 0, 8000, output);
            ASSERT_EQ(testsupport::DecodeNumberedPictures(output).size(), 200u);
            EXPECT_EQ(testsupport::DecodeNumberedPictures(output).back().number, 199);
            continue;
        }
        try {
            RemuxWindow(input, inputs, 0, 8000, output);
            ADD_FAILURE() << "the copy ended as a success";
        } catch (const utils::FFmpegException& e) {
            EXPECT_EQ(e.stage, 0);
            EXPECT_EQ(e.what(), "FFMPEG.The input file '" + input + "' was cut from " + std::to_string(bytes.size()) +
                                    " to " + std::to_string(c.cutTo) + " bytes while it was copied");
        }
        EXPECT_TRUE(fsys::is_empty(out)) << gavex_test::FolderNames(out).front();
    }
}

}  // namespace
