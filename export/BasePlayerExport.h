#pragma once
// The export engine: runs a batch of tasks on a worker thread (one no other
// batch uses while it runs), turns every failure into one ExportError, and
// reports progress as whole percents of the current task. Derived engines
// supply the work of a task and the optional prepare, destination-check and
// finish steps; their workers report progress as steps through
// AddProgressStep.
//
// Cancellation is boost thread interruption: it takes effect at the next
// progress step or interruptible wait of the worker.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/thread/thread.hpp>

#include "export/ExportTask.h"

namespace Storage {

struct ExportBatch;

class BasePlayerExport : public IPlayerExport {
public:
    BasePlayerExport();
    // Leaves a running batch alone; the owner keeps the engine alive until
    // Completed has been delivered.
    ~BasePlayerExport() override;
    BasePlayerExport(const BasePlayerExport&) = delete;
    BasePlayerExport& operator=(const BasePlayerExport&) = delete;

    void Start(const std::string& destination, const std::vector<Storage::ExportTask>& tasks) override;
    void Cancel() override;
    // Waits until the worker has left the batch, its report delivered (a
    // call on the worker itself returns at once).
    void Join();

    // Adds a step to the current task's progress and emits the rounded
    // percent when it rose and is at most 100; then an interruption point,
    // unless the task has reached 100 (it is finished).
    void AddProgressStep(double step, const Storage::ExportTask& task);

    boost::signals2::signal<void(int, const Storage::ExportTask&)> Progress;

protected:
    // The work of one task, on the worker thread; throws on failure.
    virtual void ExportTask(const Storage::ExportTask& task, const boost::filesystem::path& destination) = 0;
    virtual void Prepare(const boost::filesystem::path& destination);
    // On the caller's thread; a refusal reports through ReportError itself.
    virtual bool CheckDestination(const std::string& destination, const std::vector<Storage::ExportTask>& tasks);
    // After the last task; when a task fails or the batch is cancelled,
    // also before the report, with Tasks() cut to the tasks that finished
    // (reported 100), when there are any.
    virtual void Finish(const boost::filesystem::path& destination);
    // Builds the report (the message, ": " and the code's text) and emits
    // Completed. `codeKind` says what `code` is (a named code or a number of
    // the system or of FFmpeg), and goes with it into the report.
    virtual void ReportError(int kind, int code, playback::ResultCodeKind codeKind, const char* message);

    // From Finish, on the worker: the failing batch took away the files of
    // the tasks of these rows (ExportTask::row), which had reported 100. The
    // batch's report names them as not done (ExportError::undoneRows); it is
    // then made as the base's ReportError makes it.
    void TasksUndone(const std::vector<int32_t>& rows);

    // Progress of the current task; each task resets both.
    void ResetProgress();
    void SetProgress(double percent, const Storage::ExportTask& task);

    const std::vector<Storage::ExportTask>& Tasks() const { return m_tasks; }

private:
    void Run(std::string destination);
    // Finish of the first `done` tasks of a batch that failed after them;
    // a failure of it is logged, not reported.
    void FinishDoneTasks(const boost::filesystem::path& destination, size_t done);
    std::shared_ptr<ExportBatch> CurrentBatch();

    // The batch's report: ReportError's, naming the undone rows when there
    // are any.
    void ReportBatchEnd(int kind, int code, playback::ResultCodeKind codeKind, const std::string& reason,
                        std::vector<int32_t> undone);

    double m_progress = 0;
    int m_lastPercent = 0;
    std::vector<Storage::ExportTask> m_tasks;
    std::vector<int32_t> m_undoneRows;  // the running batch's; worker only
    // Set by a successful Start, cleared by the worker before it reports.
    std::atomic<bool> m_busy{false};
    std::mutex m_workerLock;  // guards m_batch between Start, Cancel and Join
    std::shared_ptr<ExportBatch> m_batch;  // the last batch started
};

}  // namespace Storage
