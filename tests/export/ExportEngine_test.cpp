// The export engine over a scripted engine: one report per start, the busy
// refusal, the destination check of the worker, cancellation, the progress
// rounding and how each kind of failure becomes a report.

#include "export/BasePlayerExport.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/filesystem/exception.hpp>
#include <gtest/gtest.h>

#include "NativeFixture.h"
#include "export/ExportErrors.h"
#include "export/FFmpegException.h"
#include "export/WindowlessExport.h"
#include "support/RemovableMedia.h"
#include "support/TempDir.h"

namespace {

using Storage::ExportError;
using Task = Storage::ExportTask;

// Runs a script per task; records what ran and every report.
class ScriptedExport : public Storage::BasePlayerExport {
public:
    std::function<void(ScriptedExport&, const Task&)> script;
    std::function<bool(const std::string&)> check;
    std::vector<std::string> calls;
    std::vector<int> percents;
    std::vector<ExportError> reports;
    std::vector<std::thread::id> reportThreads;
    std::mutex mutex;
    std::condition_variable done;

    ScriptedExport()
    {
        // The progress handler appends without the mutex, so `percents` is read only after
        // `WaitReport` has joined the worker. Completed takes the mutex, because a refused `Start`
        // reports on the caller's thread while a batch reports on the worker's.
        TaskProgress.connect([this](const IPlayerExport&, int percent, const Task&) { percents.push_back(percent); });
        Completed.connect([this](const IPlayerExport&, const ExportError& error) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(error);
            reportThreads.push_back(std::this_thread::get_id());
            done.notify_all();
        });
    }

    // Blocks until at least `count` reports exist in all, counting every batch and refusal this
    // engine has had. A third batch therefore waits for 3, not 1. It then joins the worker, so
    // `calls` and `percents` are complete before the caller reads them. It returns the newest
    // report, or a default report when none came within 30 s.
    ExportError WaitReport(size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A timeout fails the expectation but does not stop the test. The predicate is checked
        // under the lock, so a report that lands between checks is not missed.
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return reports.size() >= count; }));
        // The lock is released before `Join`, so that a worker still inside a Completed handler,
        // which takes this mutex, can return.
        lock.unlock();
        Join();
        return reports.empty() ? ExportError{} : reports.back();
    }

    // Exposes the protected `AddProgressStep` to scripts. The step adds to the task's running
    // total. The progress test shows each new rounded total emitted once, falls and totals above
    // 100 emitting nothing. The cancel test shows that a step after `Cancel` does not return.
    void Step(double step, const Task& task) { AddProgressStep(step, task); }

protected:
    // Records the row first, then resets the running total before the script. This lets each
    // task's steps count from zero: two tasks of `Step(100)` emit 100 twice.
    void ExportTask(const Storage::ExportTask& task, const boost::filesystem::path&) override
    {
        calls.push_back("task " + std::to_string(task.row));
        ResetProgress();
        if (script)
            script(*this, task);
    }
    // `Prepare` and `Finish` frame every batch that passes the destination check. An empty batch
    // still gets both, giving `{"prepare", "finish"}`.
    void Prepare(const boost::filesystem::path&) override { calls.push_back("prepare"); }
    void Finish(const boost::filesystem::path&) override { calls.push_back("finish"); }
    // Called by `Start` before any worker runs. A refusal reports kind 5 and code 143 at once on
    // the calling thread, and returns false, so nothing is prepared or run. An unset `check`
    // accepts every destination.
    bool CheckDestination(const std::string& destination, const std::vector<Storage::ExportTask>&) override
    {
        if (check && !check(destination)) {
            ReportError(Storage::ExportErrorSameFolder, Storage::kExportCodeSameFolder,
                        playback::ResultCodeKind::Named, "refused");
            return false;
        }
        return true;
    }
};

// Rows run 0 to count-1, and each task has the one channel "1". A task without channels counts as
// nothing to export, as the windowless test shows with 22. A count of 0 gives an empty batch.
std::vector<Task> Tasks(int count)
{
    std::vector<Task> tasks(count);
    for (int i = 0; i < count; ++i) {
        tasks[i].row = i;
        tasks[i].ChannelIds = {"1"};
    }
    return tasks;
}

TEST(ExportEngine, BatchRunsPrepareTasksAndFinishAndReportsSuccessOnce)
{
    gavex_test::TempDir dir("export-engine");
    // Both the empty batch and a batch of two end in exactly one success report. That report comes
    // from a thread other than the test's.
    for (int count : {0, 2}) {
        ScriptedExport engine;
        engine.script = [](ScriptedExport& e, const Task& task) { e.Step(100, task); };
        engine.Start(dir / "out/", Tasks(count));  // made by the export; its parent exists
        const ExportError error = engine.WaitReport();
        EXPECT_EQ(error.kind, 0);
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(engine.reports.size(), 1u);
        std::vector<std::string> expected = {"prepare"};
        for (int i = 0; i < count; ++i)
            expected.push_back("task " + std::to_string(i));
        expected.push_back("finish");
        EXPECT_EQ(engine.calls, expected);
        // One percent of 100 per task: the count 0 pass expects none, the count 2 pass expects
        // `{100, 100}`.
        EXPECT_EQ(engine.percents, std::vector<int>(count, 100));
        EXPECT_NE(engine.reportThreads.front(), std::this_thread::get_id());
    }
}

TEST(ExportEngine, SecondStartWhileBusyIsRefusedOnTheCallersThread)
{
    gavex_test::TempDir dir("export-busy");
    ScriptedExport engine;
    std::mutex gate;
    // The gate is locked before `Start`, so the first batch's only task blocks in its script. The
    // engine is therefore still busy when the second `Start` comes.
    gate.lock();
    engine.script = [&](ScriptedExport& e, const Task& task) {
        std::lock_guard<std::mutex> wait(gate);
        e.Step(100, task);
    };
    engine.Start(dir / "out", Tasks(1));
    engine.Start(dir / "out", Tasks(1));
    {
        // The refusal was stored synchronously by the second `Start`. The lock guards only against
        // the held worker, which could report meanwhile.
        std::lock_guard<std::mutex> lock(engine.mutex);
        ASSERT_EQ(engine.reports.size(), 1u);
        EXPECT_EQ(engine.reports[0].kind, 0);
        EXPECT_EQ(engine.reports[0].code, 170);
        EXPECT_EQ(engine.reports[0].reason.rfind("Cannot start new export: previous tasks are not finished yet: ", 0),
                  0u);
        EXPECT_EQ(engine.reportThreads[0], std::this_thread::get_id());
    }
    gate.unlock();
    // The refusal counts as report 1, so the held batch's success is report 2.
    const ExportError error = engine.WaitReport(2);
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"prepare", "task 0", "finish"}));
    // Idle again: a new batch starts.
    engine.Start(dir / "out", Tasks(1));
    EXPECT_EQ(engine.WaitReport(3).code, 0);
}

TEST(ExportEngine, StartRefusedByTheDestinationCheckLeavesTheEngineUsable)
{
    gavex_test::TempDir dir("export-refused");
    ScriptedExport engine;
    // Only the exact string of the temp dir is refused. `dir / "out"` passes the check, which
    // shows that a refusal leaves the engine idle.
    engine.check = [&](const std::string& destination) { return destination != dir.path(); };
    engine.Start(dir.path(), Tasks(1));
    // Read without waiting, because a refusal from `CheckDestination` is reported before `Start`
    // returns.
    ASSERT_EQ(engine.reports.size(), 1u);
    EXPECT_EQ(engine.reports[0].kind, 5);
    EXPECT_EQ(engine.reports[0].code, 143);
    EXPECT_TRUE(engine.calls.empty());
    engine.Start(dir / "out", Tasks(1));
    EXPECT_EQ(engine.WaitReport(2).code, 0);
}

// An unplugged stick leaves at most its empty mount folder: a destination
// there is no destination, and nothing is made on the drive below it.
TEST(ExportEngine, DestinationOnADriveThatIsGoneIsNoDestinationAndRunsNoTask)
{
    gavex_test::TempDir dir("export-nodest");
    // `media` holds an empty `usb` folder and no `card` folder. The three destinations are the
    // empty mount folder itself, a path deep below it, and a path under the absent card.
    const std::string media = dir / "media";
    std::filesystem::create_directories(media + "/usb");
    const testsupport::ScopedRemovableMedia removable({media});
    for (const std::string& destination : {media + "/usb", media + "/usb/export/out/", media + "/card/out"}) {
        SCOPED_TRACE(destination);
        ScriptedExport engine;
        engine.Start(destination, Tasks(2));
        const ExportError error = engine.WaitReport();
        EXPECT_EQ(error.kind, 3);
        EXPECT_EQ(error.code, 55);
        EXPECT_EQ(error.reason.rfind("Destination path doesn't exists: ", 0), 0u);
        EXPECT_TRUE(engine.calls.empty());
        // The listing after each attempt holds only `media/` and `media/usb/`: the engine made no
        // folder on the missing drive.
        EXPECT_EQ(exporttest::Listing(dir.path()), (std::vector<std::string>{"media/", "media/usb/"})) << "nothing created";
    }
}

// A drive that is there takes a destination whose folders do not exist yet,
// as the default export folder on a new machine: making them is the
// export's.
TEST(ExportEngine, DestinationWhoseFoldersDoNotExistYetRunsTheTasks)
{
    gavex_test::TempDir dir("export-newfolders");
    ScriptedExport engine;
    // Five missing folder levels below an existing temp dir are no reason to refuse. The export
    // runs and makes them.
    engine.Start(dir / "Documents/GavexSoft/GavexPlayer/Export/Screenshots/", Tasks(1));
    const ExportError error = engine.WaitReport();
    EXPECT_EQ(error.code, 0) << error.reason;
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"prepare", "task 0", "finish"}));
}

TEST(ExportEngine, CancelStopsAtTheNextStepAndRunsNoLaterTask)
{
    gavex_test::TempDir dir("export-cancel");
    ScriptedExport engine;
    // The second step emits its 60 before it stops the task. It never returns, so tasks 1 and 2
    // and `Finish` never run.
    engine.script = [](ScriptedExport& e, const Task& task) {
        e.Step(30, task);
        e.Cancel();  // as the GUI would, between two steps
        e.Step(30, task);
        ADD_FAILURE() << "the step after a cancel returned";
    };
    engine.Start(dir / "out", Tasks(3));
    const ExportError error = engine.WaitReport();
    EXPECT_EQ(error.kind, 1);
    EXPECT_EQ(error.code, 240);
    EXPECT_EQ(error.reason.rfind("Export interrupted: ", 0), 0u);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"prepare", "task 0"}));
    EXPECT_EQ(engine.percents, (std::vector<int>{30, 60}));
}

// Workers serve one batch after another: a cancel that reached a batch only
// while it reported must not stop the next batch the same worker runs, and a
// cancel made before any worker took the batch still stops it.
TEST(ExportEngine, CancelReachesOnlyTheBatchItWasMadeFor)
{
    gavex_test::TempDir dir("export-cancel-once");
    ScriptedExport engine;
    engine.script = [](ScriptedExport& e, const Task& task) { e.Step(100, task); };
    // Cancels from inside the first batch's own Completed handler, after its report. The cancel
    // must not carry over to the next batch run on the same worker.
    boost::signals2::scoped_connection lateCancel =
        engine.Completed.connect([&](const Storage::IPlayerExport&, const ExportError&) { engine.Cancel(); });
    engine.Start(dir / "out", Tasks(1));
    EXPECT_EQ(engine.WaitReport(1).code, 0);
    lateCancel.disconnect();
    for (int batch = 2; batch <= 4; ++batch) {
        engine.Start(dir / "out", Tasks(2));
        const ExportError error = engine.WaitReport(size_t(batch));
        EXPECT_EQ(error.code, 0) << "batch " << batch << ": " << error.reason;
    }
    // Seven is 1 task of batch 1 plus 2 tasks in each of batches 2 to 4, all reaching 100. A stray
    // cancel would end a batch early with 240.
    EXPECT_EQ(engine.percents, std::vector<int>(7, 100));

    std::mutex gate;
    gate.lock();
    ScriptedExport blocked;
    blocked.script = [&](ScriptedExport& e, const Task& task) {
        std::lock_guard<std::mutex> wait(gate);
        e.Step(10, task);
        ADD_FAILURE() << "a batch cancelled at its start ran past its first step";
    };
    blocked.Start(dir / "out", Tasks(1));
    // Cancelled while the batch's only task waits on the gate, possibly before a worker took the
    // batch. The first `Step` must then stop the task, giving report 240.
    blocked.Cancel();
    gate.unlock();
    EXPECT_EQ(blocked.WaitReport().code, 240);
}

// A batch held up on one engine does not hold up another engine's batch.
TEST(ExportEngine, BatchesOfTwoEnginesRunSideBySide)
{
    gavex_test::TempDir dir("export-side-by-side");
    std::mutex gate;
    // Only `first` is held. `second` finishing while `first` has no report shows the two batches
    // do not share one worker queue.
    gate.lock();
    ScriptedExport first;
    first.script = [&](ScriptedExport& e, const Task& task) {
        std::lock_guard<std::mutex> wait(gate);
        e.Step(100, task);
    };
    first.Start(dir / "a", Tasks(1));
    ScriptedExport second;
    second.script = [](ScriptedExport& e, const Task& task) { e.Step(100, task); };
    second.Start(dir / "b", Tasks(1));
    EXPECT_EQ(second.WaitReport().code, 0);
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        EXPECT_TRUE(first.reports.empty());
    }
    gate.unlock();
    EXPECT_EQ(first.WaitReport().code, 0);
    // The reports came from different threads, so the two engines ran their batches on separate
    // workers.
    EXPECT_NE(first.reportThreads.front(), second.reportThreads.front());
}

TEST(ExportEngine, ProgressEmitsEachRoundedPercentOnceAndNeverAbove100)
{
    struct Case {
        std::vector<double> steps;
        std::vector<int> emitted;
    };
    const std::vector<Case> cases = {
        {{0.2, 0.2, 0.2}, {1}},               // 0.2 rounds to 0, 0.6 to 1
        {{33.3, 33.3, 33.4}, {33, 67, 100}},
        {{70.0 / 3, 70.0 / 3, 70.0 / 3, 2, 28}, {23, 47, 70, 72, 100}},
        {{60, 60}, {60}},                     // 120 is never emitted
        {{6, 10, 24, 60}, {6, 16, 40, 100}},
        {{50, -10, 20}, {50, 60}},            // a fall emits nothing
    };
    gavex_test::TempDir dir("export-progress");
    for (const Case& c : cases) {
        // A fresh engine per case, so `percents` holds only this case's emissions.
        ScriptedExport engine;
        engine.script = [&](ScriptedExport& e, const Task& task) {
            for (double step : c.steps)
                e.Step(step, task);
        };
        engine.Start(dir / "out", Tasks(1));
        engine.WaitReport();
        EXPECT_EQ(engine.percents, c.emitted) << ::testing::PrintToString(c.steps);
    }
}

TEST(ExportEngine, FailuresBecomeKindsAndCodes)
{
    using CodeKind = playback::ResultCodeKind;
    // Builds a throwing callable whose `filesystem_error` carries the given errno in the system
    // category. Only ENOSPC becomes the engine's named code 112; the other errno values keep their
    // errno code and `strerror` text.
    const auto fileSystemError = [](int error) {
        return [error] {
            throw boost::filesystem::filesystem_error(
                "copy", boost::system::error_code(error, boost::system::system_category()));
        };
    };
    struct Case {
        const char* name;
        std::function<void()> fail;
        int kind;
        int64_t code;
        CodeKind codeKind;
        std::string reasonStart;
        std::string reasonEnd;  // the code's text, where it is the engine's
    };
    const std::vector<Case> cases = {
        {"disk full while copying", fileSystemError(ENOSPC), 4, 112, CodeKind::Named, "copy",
         ": There is not enough space on the destination disk."},
        {"other filesystem error", fileSystemError(EACCES), 4, EACCES, CodeKind::Errno, "copy",
         std::string(": ") + strerror(EACCES)},
        // errno values equal to named codes stay errno values, with their
        // own texts.
        {"folder not empty", fileSystemError(ENOTEMPTY), 4, 39, CodeKind::Errno, "copy",
         std::string(": ") + strerror(ENOTEMPTY)},
        {"invalid argument", fileSystemError(EINVAL), 4, 22, CodeKind::Errno, "copy",
         std::string(": ") + strerror(EINVAL)},
        {"ffmpeg stage 1", [] { throw utils::FFmpegException("a", -2, 1); }, 7, -2, CodeKind::FFmpeg, "a", ""},
        {"ffmpeg stage 2", [] { throw utils::FFmpegException("b", -5, 2); }, 8, -5, CodeKind::FFmpeg, "b", ""},
        {"ffmpeg stage 3", [] { throw utils::FFmpegException("c", -22, 3); }, 9, -22, CodeKind::FFmpeg, "c", ""},
        {"ffmpeg stage 4", [] { throw utils::FFmpegException("d", -28, 4); }, 10, -28, CodeKind::FFmpeg, "d", ""},
        {"ffmpeg stage 0", [] { throw utils::FFmpegException("e", -1, 0); }, 0, -1, CodeKind::FFmpeg, "e", ""},
        {"no space",
         [] {
             // The stored code, not the exception's type, picks the kind of a plain
             // `runtime_error`: 112 and 39 give 2, 1168 gives 6, 55 gives 3.
             Storage::SetLastExportError(112);
             throw std::runtime_error("disk is full");
         },
         2, 112, CodeKind::Named, "disk is full", ""},
        {"handle disk full",
         [] {
             // The same number as ENOTEMPTY in the filesystem case above. Stored as the engine's
             // own code, it is Named with kind 2 and the text of a full disk.
             Storage::SetLastExportError(39);
             throw std::runtime_error("full");
         },
         2, 39, CodeKind::Named, "full", ": The destination disk is full."},
        {"no files",
         [] {
             Storage::SetLastExportError(1168);
             throw std::runtime_error("No video files to export");
         },
         6, 1168, CodeKind::Named, "No video files to export", ""},
        {"no destination",
         [] {
             Storage::SetLastExportError(55);
             throw std::runtime_error("gone");
         },
         3, 55, CodeKind::Named, "gone", ""},
        // Failures that stored no code still fail with a code of their own.
        {"unclassified",
         [] {
             // Stores 0, so the 55 the previous case stored does not classify this failure. With
             // no code stored, the result is kind 0 with `kExportCodeFailed` and its text
             // appended.
             Storage::SetLastExportError(0);
             throw std::logic_error("odd");
         },
         0, Storage::kExportCodeFailed, CodeKind::Named, "odd: The export failed.", ""},
        {"ffmpeg stage without an error number", [] { throw utils::FFmpegException("f", 0, 1); }, 7,
         Storage::kExportCodeFailed, CodeKind::Named, "f", ""},
        {"filesystem error without a value",
         [] { throw boost::filesystem::filesystem_error("copy", boost::system::error_code()); }, 4,
         Storage::kExportCodeFailed, CodeKind::Named, "copy", ": The export failed."},
        {"not a std::exception", [] { throw 42; }, 0, Storage::kExportCodeFailed, CodeKind::Named,
         "Unknown export failure", ""},
    };
    gavex_test::TempDir dir("export-failures");
    for (const Case& c : cases) {
        ScriptedExport engine;
        engine.script = [&](ScriptedExport&, const Task&) { c.fail(); };
        // Two tasks, yet the expected calls stop at task 0. A failure ends the batch without task
        // 1 and without `Finish`.
        engine.Start(dir / "out", Tasks(2));
        const ExportError error = engine.WaitReport();
        EXPECT_EQ(error.kind, c.kind) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.codeKind, c.codeKind) << c.name;
        EXPECT_EQ(error.reason.rfind(c.reasonStart, 0), 0u) << c.name << ": " << error.reason;
        // A suffix check. An empty `reasonEnd` always matches, so only cases where the engine adds
        // the code's text constrain the end.
        EXPECT_TRUE(error.reason.size() >= c.reasonEnd.size() &&
                    error.reason.compare(error.reason.size() - c.reasonEnd.size(), c.reasonEnd.size(), c.reasonEnd) == 0)
            << c.name << ": " << error.reason;
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"prepare", "task 0"})) << c.name;
    }
}

TEST(ExportEngine, ReportTextsAreOurOwnForTheFixedCodes)
{
    using CodeKind = playback::ResultCodeKind;
    EXPECT_EQ(Storage::ExportCodeText(112, CodeKind::Named), "There is not enough space on the destination disk.");
    EXPECT_EQ(Storage::ExportCodeText(0, CodeKind::Named), "The operation completed successfully.");
    EXPECT_EQ(Storage::ExportCodeText(ENOENT, CodeKind::Errno), std::string(strerror(ENOENT)));
    EXPECT_EQ(Storage::ExportCodeText(ENOTEMPTY, CodeKind::Errno), std::string(strerror(ENOTEMPTY)));
    // ENOSPC maps to the named 112. EFBIG has no named code and passes through unchanged as an
    // errno value.
    EXPECT_EQ(Storage::ExportCodeFromErrno(ENOSPC), 112);
    EXPECT_EQ(Storage::ExportCodeKindFromErrno(ENOSPC), CodeKind::Named);
    EXPECT_EQ(Storage::ExportCodeFromErrno(EFBIG), EFBIG);
    EXPECT_EQ(Storage::ExportCodeKindFromErrno(EFBIG), CodeKind::Errno);
}

TEST(ExportEngine, WindowlessRunReturnsTheReportCodeOr22WhenNothingToExport)
{
    gavex_test::TempDir dir("export-windowless");
    // `RunExportToCompletion` takes a `boost::shared_ptr`. The same engine serves all three calls,
    // so it must be idle again after the first.
    auto engine = boost::shared_ptr<ScriptedExport>(new ScriptedExport);
    engine->script = [](ScriptedExport& e, const Task& task) {
        e.Step(100, task);
        Storage::SetLastExportError(1168);
        throw std::runtime_error("none");
    };
    std::vector<int> seen;
    // The result is the report's code, here the 1168 the script stored. The callback still saw the
    // 100 emitted before the throw.
    EXPECT_EQ(Storage::RunExportToCompletion(engine, dir / "out", Tasks(1),
                                             [&](int percent, const Task&) { seen.push_back(percent); }),
              1168);
    EXPECT_EQ(seen, std::vector<int>{100});
    // Default tasks carry no channel IDs. Like an empty destination or a null engine, they count
    // as nothing to export and give 22.
    std::vector<Task> noChannels(2);
    EXPECT_EQ(Storage::RunExportToCompletion(engine, dir / "out", noChannels), 22);
    EXPECT_EQ(Storage::RunExportToCompletion(engine, "", Tasks(1)), 22);
    EXPECT_EQ(Storage::RunExportToCompletion(nullptr, dir / "out", Tasks(1)), 22);
}

}  // namespace
