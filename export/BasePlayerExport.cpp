#include "export/BasePlayerExport.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <vector>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include "base/Log.h"
#include "export/ExportErrors.h"
#include "export/FFmpegException.h"
#include "platform/Drives.h"

namespace Storage {

namespace bfs = boost::filesystem;

// One started batch, shared by its engine and the worker that runs it, so
// that the worker can mark it ended after the engine may be gone.
struct ExportBatch {
    std::function<void()> work;
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool cancelled = false;           // cancelled before a worker took it
    boost::thread* worker = nullptr;  // the worker while it runs the batch
};

namespace {

// Batches run on workers that stay parked between batches instead of a
// thread started for each. Memory freed by a thread stays in its malloc
// arena only while the thread lives: a thread per batch gives back, when it
// ends, the buffers its decoders and muxers used (about 6 MB for a 1080p
// re-mux), and the next batch faults every page of them in again. A worker
// serves one batch at a time; a batch finding none idle gets a new one, so
// batches of different engines still run side by side. Workers live as long
// as the process (at most as many as batches ever ran at once).
class ExportWorkers {
public:
    static ExportWorkers& Instance()
    {
        static ExportWorkers* const workers = new ExportWorkers;  // never destroyed: workers may be parked at exit
        return *workers;
    }

    void Run(const std::shared_ptr<ExportBatch>& batch)
    {
        Worker* worker = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_idle.empty()) {
                worker = m_idle.back();
                m_idle.pop_back();
            }
        }
        if (worker == nullptr) {
            worker = new Worker;
            // The thread waits for its object to be assigned before it reads it.
            std::lock_guard<std::mutex> lock(worker->lock);
            worker->thread = boost::thread([this, worker] { Serve(*worker); });
        }
        {
            std::lock_guard<std::mutex> lock(worker->lock);
            worker->batch = batch;
        }
        worker->wake.notify_one();
    }

private:
    struct Worker {
        std::mutex lock;
        std::condition_variable wake;
        std::shared_ptr<ExportBatch> batch;
        boost::thread thread;
    };

    void Serve(Worker& worker)
    {
        for (;;) {
            std::shared_ptr<ExportBatch> batch;
            {
                std::unique_lock<std::mutex> lock(worker.lock);
                worker.wake.wait(lock, [&] { return worker.batch != nullptr; });
                batch = std::move(worker.batch);  // leaves the worker's slot empty
            }
            // A cancel that reached the previous batch while it was reporting
            // is still pending: it is not this batch's.
            if (boost::this_thread::interruption_requested()) {
                try {
                    boost::this_thread::interruption_point();
                } catch (const boost::thread_interrupted&) {
                }
            }
            {
                std::lock_guard<std::mutex> lock(batch->lock);
                batch->worker = &worker.thread;
                if (batch->cancelled)
                    worker.thread.interrupt();
            }
            try {
                batch->work();
            } catch (...) {
                // The batch reports its own failures; nothing else may end the worker.
            }
            {
                std::lock_guard<std::mutex> lock(batch->lock);
                batch->worker = nullptr;
                batch->work = nullptr;  // drops what the work held before anyone is told
            }
            // Back among the idle before the batch is told it ended: a batch
            // started as soon as this one is waited for finds this worker
            // free instead of starting another.
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_idle.push_back(&worker);
            }
            {
                std::lock_guard<std::mutex> lock(batch->lock);
                batch->done = true;
            }
            batch->ended.notify_all();
        }
    }

    std::mutex m_lock;
    std::vector<Worker*> m_idle;
};

// The report of ReportError: the message, ": " and the code's text.
ExportError MakeReport(int kind, int code, playback::ResultCodeKind codeKind, const char* message)
{
    ExportError error;
    error.kind = kind;
    error.code = code;
    error.codeKind = codeKind;
    const std::string text = ExportCodeText(code, codeKind);
    error.reason = message != nullptr && *message != '\0' ? std::string(message) + ": " + text : text;
    return error;
}

}  // namespace

BasePlayerExport::BasePlayerExport()
{
    Progress.connect([this](int percent, const Storage::ExportTask& task) { TaskProgress(*this, percent, task); });
}

BasePlayerExport::~BasePlayerExport() = default;

void BasePlayerExport::Start(const std::string& destination, const std::vector<Storage::ExportTask>& tasks)
{
    bool expected = false;
    if (!m_busy.compare_exchange_strong(expected, true)) {
        ReportError(0, kExportCodeBusy, playback::ResultCodeKind::Named,
                    "Cannot start new export: previous tasks are not finished yet");
        return;
    }
    if (!CheckDestination(destination, tasks)) {
        m_busy = false;
        return;
    }
    m_tasks = tasks;
    auto batch = std::make_shared<ExportBatch>();
    batch->work = [this, destination] { Run(destination); };
    {
        // Set before any worker sees the batch, so that a Cancel made at
        // once (even from the worker itself) reaches it.
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_batch = batch;
    }
    ExportWorkers::Instance().Run(batch);
}

std::shared_ptr<ExportBatch> BasePlayerExport::CurrentBatch()
{
    std::lock_guard<std::mutex> lock(m_workerLock);
    return m_batch;
}

void BasePlayerExport::Cancel()
{
    const std::shared_ptr<ExportBatch> batch = CurrentBatch();
    if (!batch)
        return;
    std::lock_guard<std::mutex> lock(batch->lock);
    if (batch->done)
        return;
    if (batch->worker != nullptr)
        batch->worker->interrupt();
    else
        batch->cancelled = true;
}

void BasePlayerExport::Join()
{
    const std::shared_ptr<ExportBatch> batch = CurrentBatch();
    if (!batch)
        return;
    std::unique_lock<std::mutex> lock(batch->lock);
    if (batch->worker != nullptr && batch->worker->get_id() == boost::this_thread::get_id())
        return;
    batch->ended.wait(lock, [&] { return batch->done; });
}

void BasePlayerExport::ResetProgress()
{
    m_progress = 0;
    m_lastPercent = 0;
}

void BasePlayerExport::SetProgress(double percent, const Storage::ExportTask& task)
{
    m_progress = percent;
    AddProgressStep(0, task);
}

void BasePlayerExport::AddProgressStep(double step, const Storage::ExportTask& task)
{
    m_progress += step;
    const int percent = static_cast<int>(std::floor(m_progress + 0.5));
    if (percent > m_lastPercent && percent <= 100) {
        m_lastPercent = percent;
        Progress(percent, task);
    }
    // A task that reported 100 is finished, its files in place: a cancel
    // made now stops the batch at the next task's first step, not this one.
    if (m_lastPercent < 100)
        boost::this_thread::interruption_point();
}

void BasePlayerExport::Prepare(const bfs::path&) {}

bool BasePlayerExport::CheckDestination(const std::string&, const std::vector<Storage::ExportTask>&)
{
    return true;
}

void BasePlayerExport::Finish(const bfs::path&) {}

void BasePlayerExport::ReportError(int kind, int code, playback::ResultCodeKind codeKind, const char* message)
{
    Completed(*this, MakeReport(kind, code, codeKind, message));
}

void BasePlayerExport::TasksUndone(const std::vector<int32_t>& rows)
{
    m_undoneRows.insert(m_undoneRows.end(), rows.begin(), rows.end());
    std::sort(m_undoneRows.begin(), m_undoneRows.end());
    m_undoneRows.erase(std::unique(m_undoneRows.begin(), m_undoneRows.end()), m_undoneRows.end());
}

void BasePlayerExport::ReportBatchEnd(int kind, int code, playback::ResultCodeKind codeKind, const std::string& reason,
                                      std::vector<int32_t> undone)
{
    if (undone.empty()) {
        ReportError(kind, code, codeKind, reason.c_str());
        return;
    }
    ExportError error = MakeReport(kind, code, codeKind, reason.c_str());
    error.undoneRows = std::move(undone);
    Completed(*this, error);
}

void BasePlayerExport::FinishDoneTasks(const bfs::path& destination, size_t done)
{
    m_tasks.resize(done);
    try {
        Finish(destination);
    } catch (const std::exception& e) {
        // The failure that ended the batch is the one reported.
        QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to finish the exported tasks after export failure: %s",
                      e.what());
    } catch (...) {
        QOR_LOG_ERROR(getDefaultDebugInstance(), "Failed to finish the exported tasks after export failure");
    }
}

void BasePlayerExport::Run(std::string destinationText)
{
    Started(*this);
    // Codes stored by an earlier batch on this thread are not this batch's.
    SetLastExportError(0);
    m_undoneRows.clear();
    int kind = 0;
    int code = 0;
    // Only a code the export stored itself is named; the errno of a
    // file-system error and an FFmpeg error number may equal one by chance.
    playback::ResultCodeKind codeKind = playback::ResultCodeKind::Named;
    bool failed = true;
    std::string reason;
    const bfs::path destination(destinationText);
    // Tasks begun; the batch is in its tasks while `inTasks` holds.
    size_t begun = 0;
    bool inTasks = false;
    try {
        // The export makes the destination's missing folders itself; only
        // its drive must be there (an unplugged stick's is not, and a write
        // into its empty mount folder would land on another drive).
        if (destination.empty() || platform::DriveRoot(destinationText).empty()) {
            SetLastExportError(kExportCodeNoDestination);
            throw std::runtime_error("Destination path doesn't exists");
        }
        Prepare(destination);
        inTasks = true;
        for (const Storage::ExportTask& task : m_tasks) {
            ++begun;
            ResetProgress();
            ExportTask(task, destination);
        }
        inTasks = false;
        Finish(destination);
        failed = false;
    } catch (const boost::thread_interrupted&) {
        kind = ExportErrorCancelled;
        code = kExportCodeCancelled;
        reason = "Export interrupted";
    } catch (const bfs::filesystem_error& e) {
        kind = ExportErrorCopy;
        code = ExportCodeFromErrno(e.code().value());
        codeKind = ExportCodeKindFromErrno(e.code().value());
        reason = e.what();
    } catch (const utils::FFmpegException& e) {
        code = e.ffmpegError;
        codeKind = playback::ResultCodeKind::FFmpeg;
        reason = e.what();
        switch (e.stage) {
        case 1: kind = ExportErrorCreateFile; break;
        case 2: kind = ExportErrorOpenFile; break;
        case 3: kind = ExportErrorWriteHeader; break;
        case 4: kind = ExportErrorWriteFrame; break;
        default: kind = ExportErrorNone; break;
        }
    } catch (const std::exception& e) {
        code = GetLastExportError();
        reason = e.what();
        switch (code) {
        case kExportCodeNoDestination: kind = ExportErrorNoDestination; break;
        case kExportCodeDiskFull:
        case kExportCodeHandleDiskFull: kind = ExportErrorNoSpace; break;
        case kExportCodeNoFiles: kind = ExportErrorNoVideo; break;
        default: kind = ExportErrorNone; break;
        }
    } catch (...) {
        reason = "Unknown export failure";
    }
    // A failure is never reported as a success, whatever it left behind; the
    // code that stands for "no code" is a named one.
    if (failed && code == 0)
        codeKind = playback::ResultCodeKind::Named;
    if (failed)
        code = FailureCode(code);
    // Interruption must not cut the finishing or the report short.
    boost::this_thread::disable_interruption noInterruption;
    if (failed && inTasks) {
        // The tasks that reported 100 were ticked as done: they are finished
        // (a native copy gets its indexes and settings) before the failure
        // is reported, so that each is a whole export. The failing task
        // removed what it wrote.
        const size_t done = begun - 1 + (m_lastPercent == 100 ? 1 : 0);
        if (done > 0)
            FinishDoneTasks(destination, done);
    }
    // Taken before the engine is free: a batch started from the report
    // has rows of its own.
    std::vector<int32_t> undone = std::move(m_undoneRows);
    m_undoneRows.clear();
    m_busy = false;
    ReportBatchEnd(kind, code, codeKind, reason, std::move(undone));
}

}  // namespace Storage
