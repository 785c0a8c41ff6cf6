// The players controller's products besides playback: export runs with
// their progress and final report, snapshots and prints of the scene.

#include "playback/PlayersController.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMetaObject>
#include <QString>
#include <boost/lexical_cast.hpp>

#include "config/ApplicationTexts.h"
#include "config/QApplicationSettings.h"
#include "config/QLocalizer.h"
#include "base/Log.h"
#include "base/StringConv.h"
#include "FSImplementation/VindaraFileSystemFactory.h"
#include "render/Renderer.h"

namespace playback {

namespace {

QorLog::CDebug* Log()
{
    return getDefaultDebugInstance();
}

ExportEngineFactory& InstalledExportEngineFactory()
{
    static ExportEngineFactory factory;
    return factory;
}

// The user's text of a report's kind, translated in the application's
// context; kinds 1 to 10.
const char* const kExportReasons[] = {
    QT_TRANSLATE_NOOP("QLocalizer", "Cancelled by user"),
    QT_TRANSLATE_NOOP("QLocalizer", "No space"),
    QT_TRANSLATE_NOOP("QLocalizer", "No destination"),
    QT_TRANSLATE_NOOP("QLocalizer", "Copy error"),
    QT_TRANSLATE_NOOP("QLocalizer", "Destination folder is the same as the source folder"),
    QT_TRANSLATE_NOOP("QLocalizer", "No video"),
    QT_TRANSLATE_NOOP("QLocalizer", "Error create exported file"),
    QT_TRANSLATE_NOOP("QLocalizer", "Open output file error"),
    QT_TRANSLATE_NOOP("QLocalizer", "Write header file error"),
    QT_TRANSLATE_NOOP("QLocalizer", "Write frame error"),
};

const char* const kExportFailed = QT_TRANSLATE_NOOP("QLocalizer", "Export error");

// A batch of several tasks stops at its first failure: which task failed
// (numbered from 1 in the batch's order) and which were therefore not run.
const char* const kLastTaskFailed = QT_TRANSLATE_NOOP("QLocalizer", "Task %1 of %2: %3.");
const char* const kTaskFailedOneNotRun = QT_TRANSLATE_NOOP("QLocalizer", "Task %1 of %2: %3. Task %4 was not run.");
const char* const kTaskFailedSomeNotRun =
    QT_TRANSLATE_NOOP("QLocalizer", "Task %1 of %2: %3. Tasks %4 to %5 were not run.");
const char* const kNoExportEngine = QT_TRANSLATE_NOOP("QLocalizer", "The open source cannot be exported");

bool ExportSucceeded(const Storage::ExportError& error)
{
    return error.kind == Storage::ExportErrorNone && error.code == 0;
}

// Empty for a successful run; the engine's own reason for a failure of a
// kind without a text of ours, and a text of ours when it gave none: a
// failure never shows as an empty message.
std::string ExportMessage(const Storage::ExportError& error)
{
    constexpr int count = static_cast<int>(sizeof kExportReasons / sizeof kExportReasons[0]);
    if (error.kind >= 1 && error.kind <= count)
        return QLocalizer::tr(kExportReasons[error.kind - 1]).toLocal8Bit().toStdString();
    if (ExportSucceeded(error))
        return std::string();
    return !error.reason.empty() ? error.reason : QLocalizer::tr(kExportFailed).toLocal8Bit().toStdString();
}

// The message of a batch of `count` tasks of which `done` ended: the failure
// is told as the next task's. A single task's message, a success, a cancel
// (the user ended the batch), a refused destination (checked before the first
// task) and a failure after the last task keep the plain message.
std::string BatchExportMessage(const Storage::ExportError& error, int count, int done)
{
    const std::string message = ExportMessage(error);
    const bool beforeFirstTask = done == 0 && (error.kind == Storage::ExportErrorNoDestination ||
                                               error.kind == Storage::ExportErrorSameFolder);
    if (count < 2 || done < 0 || done >= count || ExportSucceeded(error) ||
        error.kind == Storage::ExportErrorCancelled || beforeFirstTask)
        return message;
    QString reason = QString::fromLocal8Bit(message.c_str());
    // The texts end the sentence themselves.
    while (reason.endsWith('.'))
        reason.chop(1);
    const int failed = done + 1;
    const QString number = QString::number(failed);
    const QString all = QString::number(count);
    // All places at once: a reason holding "%4" stays as it is.
    QString text;
    if (failed == count)
        text = QLocalizer::tr(kLastTaskFailed).arg(number, all, reason);
    else if (failed + 1 == count)
        text = QLocalizer::tr(kTaskFailedOneNotRun).arg(number, all, reason, all);
    else
        text = QLocalizer::tr(kTaskFailedSomeNotRun).arg(number, all, reason, QString::number(failed + 1), all);
    return text.toLocal8Bit().toStdString();
}

}  // namespace

void SetExportEngineFactory(ExportEngineFactory factory)
{
    InstalledExportEngineFactory() = std::move(factory);
}

// A seek in export mode leaves the copy of the time inputs into the selected
// task to the next cursor update, and a seek made during a drag skips the one
// it runs itself. An export started before that update still exports the
// window the inputs show; the copy is made before the first row is selected,
// which loads that row into the inputs.
void PlayersController::ExportAllTasks()
{
    SettleTaskInterval();
    std::vector<Storage::ExportTask> tasks;
    if (m_gui.exportPanel) {
        m_gui.exportPanel->SelectItem(0, true);
        m_gui.exportPanel->GetTasks(tasks);
    }
    StartExport(tasks);
}

void PlayersController::ExportCurrentTask()
{
    SettleTaskInterval();
    std::vector<Storage::ExportTask> tasks;
    if (m_gui.exportPanel) {
        const int row = std::min(m_gui.exportPanel->CurrentIndex(), m_gui.exportPanel->ItemCount() - 1);
        Storage::ExportTask task;
        if (row >= 0)
            m_gui.exportPanel->GetTask(row, task);
        tasks.push_back(task);
    }
    StartExport(tasks);
}

// A time line still gliding after a flick (or travelling after a click) moves
// the edge being edited, and so the time input, without choosing a time: the
// task keeps the interval from before the drag. The export writes what the
// inputs show at the click, so the glide ends there, as if the user had let
// go at that point; it must not move the inputs away from the interval being
// written.
void PlayersController::SettleTaskInterval()
{
    for (const std::shared_ptr<ITimeLineControl>& line : {m_gui.playTimeLine, m_gui.exportTimeLine})
        if (line)
            line->StopMoving();
    FlushTaskInterval();
}

void PlayersController::ResetExportProgress()
{
    if (m_gui.exportPanel) {
        // Every row, not only as many as have channels: a bar left on a row
        // after the tasks were rearranged would tell of work not done.
        const int rows = m_gui.exportPanel->ItemCount();
        for (int row = 0; row < rows; ++row)
            m_gui.exportPanel->PostProgressItem(row, 0);
    }
    if (m_gui.exportControl)
        m_gui.exportControl->PostProcessed(0);
}

std::vector<std::string> PlayersController::SourceChannelsOf(const std::vector<std::string>& ids)
{
    // The ids as each engine looks them up: an archive's channels are
    // numbers ("01" is channel 1), a media file's are texts.
    std::vector<std::string> channels;
    if (m_fileSystem) {
        m_fileSystem->GetChannels(channels);
    } else {
        for (const auto& channel : m_channels)
            if (channel)
                channels.push_back(WStringToString(channel->GetId()));
    }
    auto number = [](const std::string& id) {
        int value = 0;
        return boost::conversion::try_lexical_convert(id, value) ? std::optional<int>(value) : std::nullopt;
    };
    std::vector<std::string> known;
    for (const std::string& id : ids) {
        const std::optional<int> wanted = m_fileSystem ? number(id) : std::nullopt;
        const auto found = std::find_if(channels.begin(), channels.end(), [&](const std::string& channel) {
            return channel == id || (wanted && wanted == number(channel));
        });
        if (found != channels.end()) {
            // A channel named twice ("1 1", or "1 01" for an archive) is
            // exported once.
            if (std::find(known.begin(), known.end(), *found) == known.end())
                known.push_back(*found);
            continue;
        }
        std::string list;
        for (const std::string& channel : channels)
            list += (list.empty() ? "\"" : ", \"") + channel + "\"";
        const std::string text = "Unknown channel \"" + id + "\": " +
                                 (list.empty() ? "the source has no channels" : "the source's channels are " + list) +
                                 ". It is not exported.";
        Log()->Warning("%s", text.c_str());
        LeftOut(text);
    }
    return known;
}

void PlayersController::StartExport(const std::vector<Storage::ExportTask>& tasks)
{
    ResetExportProgress();
    const SettingsProfile& live = QApplicationSettings::Instance().Live;
    const auto sources = live.VideoFolders.find(live.SourceMode.load());
    const std::string destination = ToNarrowString(live.ExportFolder);
    const bool haveSources = sources != live.VideoFolders.end() && !sources->second.empty();
    std::vector<Storage::ExportTask> kept;
    for (Storage::ExportTask task : tasks) {
        // The command line names channels without seeing the source; the
        // export panel offers only the source's own.
        if (m_windowlessExport && haveSources && !m_export)
            task.ChannelIds = SourceChannelsOf(task.ChannelIds);
        if (!task.ChannelIds.empty())
            kept.push_back(task);
    }
    if (!haveSources || m_export || kept.empty() || destination.empty()) {
        if (m_gui.exportControl)
            m_gui.exportControl->PostComplete();
        if (m_windowlessExport)
            Completed(kCompletedFailed, ResultCodeKind::Named);
        return;
    }
    if (m_windowlessExport && !m_fileSystem) {
        // The command line names no container or prefix: those the export
        // panel would give the task.
        for (Storage::ExportTask& task : kept) {
            if (task.OutputContainer.empty())
                task.OutputContainer = GetMediaFileExtension();
            if (task.PrefixFileName.empty())
                task.PrefixFileName = "Exported " + std::to_string(task.ChannelIds.size());
        }
    }
    SetEnabledState(false, false);
    m_taskCount = static_cast<int>(kept.size());
    m_tasksDone = 0;
    m_export = CreateExport();
    if (!m_export) {
        QOR_ERROR_SITE(Log()).Report("Can't get export storage ptr. taskSize = [%i]", static_cast<int>(kept.size()));
        // Nothing will report the end: the run ends here as failed, with the
        // controls given back.
        m_taskCount = 0;
        SetEnabledState(true, false);
        if (m_gui.exportControl) {
            m_gui.exportControl->PostComplete();
            m_gui.exportControl->PostMessage(QLocalizer::tr(kNoExportEngine).toLocal8Bit().toStdString());
        }
        if (m_windowlessExport)
            Completed(kCompletedFailed, ResultCodeKind::Named);
        return;
    }
    m_export->TaskProgress.connect(
        [this](const Storage::IPlayerExport& engine, int percent, const Storage::ExportTask& task) {
            OnExportProgress(engine, percent, task);
        });
    m_export->Completed.connect([this](const Storage::IPlayerExport& engine, const Storage::ExportError& error) {
        OnExportFinished(engine, error);
    });
    // Held by the call: a refused start reports (and queues the release of
    // m_export) before Start returns.
    const boost::shared_ptr<Storage::IPlayerExport> engine = m_export;
    engine->Start(destination, kept);
}

boost::shared_ptr<Storage::IPlayerExport> PlayersController::CreateExport()
{
    const ExportEngineFactory& factory = InstalledExportEngineFactory();
    if (!factory)
        return {};
    // A windowless run exports what it opened: an archive natively, media
    // files through their channels.
    const bool native = m_windowlessExport ? static_cast<bool>(m_fileSystem)
                                           : QApplicationSettings::Instance().Live.SourceNativeVideo.load();
    if (native)
        return factory(m_fileSystem, {});
    if (m_channels.empty())
        return {};
    return factory(nullptr, m_channels);
}

void PlayersController::OnExportProgress(const Storage::IPlayerExport&, int percent, const Storage::ExportTask& task)
{
    const int count = m_taskCount;
    const int done = m_tasksDone;
    if (count <= 0)
        return;
    if (m_gui.exportPanel) {
        m_gui.exportPanel->PostProgressItem(task.row, percent);
        if (count > 1 && percent == 100 && done < count - 1)
            m_gui.exportPanel->PostSelectTask(done + 1);
    }
    if (m_gui.exportControl)
        m_gui.exportControl->PostProcessed(static_cast<int>(std::floor((percent / 100.0 + done) / count * 100.0 + 0.5)));
    if (percent == 100)
        ++m_tasksDone;
}

void PlayersController::OnExportFinished(const Storage::IPlayerExport&, const Storage::ExportError& error)
{
    const int count = m_taskCount;
    const int done = m_tasksDone;
    if (ExportSucceeded(error))
        Log()->Message("Export completed.");
    else
        Log()->Message("Export error. Reason: %s. Code: %d.", error.reason.c_str(), static_cast<int>(error.code));
    // Tasks that reported 100 but whose files the failing batch took away:
    // a tick beside them would tell of an export that is not there.
    if (m_gui.exportPanel)
        for (const int32_t row : error.undoneRows)
            m_gui.exportPanel->PostProgressItem(row, 0);
    if (m_gui.exportControl) {
        m_gui.exportControl->PostComplete();
        m_gui.exportControl->PostMessage(BatchExportMessage(error, count, done));
    }
    const int code = static_cast<int>(error.code);
    const ResultCodeKind codeKind = error.codeKind;
    // The engine's worker is still inside this signal: the engine is
    // released, and the run ended, on the controller's thread.
    QMetaObject::invokeMethod(
        this,
        [this, code, codeKind] {
            m_export.reset();
            m_taskCount = 0;
            SetEnabledState(true, false);
            if (m_windowlessExport) {
                Completed(code, codeKind);
            } else if (!QApplicationSettings::Instance().Live.SourceNativeVideo && m_activeTimeLine != nullptr) {
                // A media export paused on the interval: back to the edge
                // being edited.
                const bool begin = m_gui.beginInput && m_activeTimeLine == &m_gui.beginInput->Selector();
                const std::shared_ptr<ITimeInputPanel>& input = begin ? m_gui.beginInput : m_gui.endInput;
                if (input)
                    Seek(ClampToRecorded(input->CurrentTime()));
            }
        },
        Qt::QueuedConnection);
}

QImage PlayersController::CaptureScene()
{
    if (m_gui.controls)
        m_gui.controls->PrepareCapture();
    return m_renderer->RenderToImage(m_renderer->GetGeometry());
}

void PlayersController::SaveScreenshot()
{
    const QImage image = CaptureScene();
    const QDateTime now = m_snapshotClock ? m_snapshotClock() : QDateTime::currentDateTime();
    const QString stamp = now.toString("dd-MM-yyyy hh-mm-ss");
    QString folder = QString::fromStdWString(QApplicationSettings::Instance().Live.ExportFolder);
    if (folder.isEmpty()) {
        Log()->Message("Snapshot not saved: no export folder");
        return;
    }
    QDir().mkpath(folder);
    // The setting may or may not end with a separator; the file goes inside
    // the folder either way.
    if (!folder.endsWith('/'))
        folder += '/';
    QString name;
    for (int n = 0;; ++n) {
        const QString suffix = n == 0 ? QString() : QString(" %1").arg(n);
        name = QString("%1%2%3.jpg").arg(folder, stamp, suffix);
        if (!QFile::exists(name))
            break;
    }
    if (!image.save(name))
        Log()->Message("Snapshot not saved: %s", name.toLocal8Bit().constData());
}

void PlayersController::PrintFrame()
{
    const QImage image = CaptureScene();
    if (m_gui.controls)
        m_gui.controls->PrintImage(PrintDialogTitle(), image);
}

}  // namespace playback
