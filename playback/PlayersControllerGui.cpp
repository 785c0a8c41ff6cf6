// The players controller's side of the GUI: the connections to the GUI's
// signals, their handlers, the enabled state of the panels, the cursors and
// the cut selection of the time lines, the camera choice, the selected
// export task and the state saved when the main window closes.

#include <cmath>
#include <exception>
#include <functional>

#include <QFileInfo>
#include <QMetaType>
#include <boost/make_shared.hpp>

#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "base/Log.h"
#include "base/ParentProcess.h"
#include "base/PtimeConversion.h"
#include "base/StringConv.h"
#include "media/SourceConfiguration.h"
#include "media/TimeConversion.h"
#include "playback/PlayersController.h"
#include "playback/SourcePin.h"
#include "render/BasicRenderer.h"
#include "render/Renderer.h"
#include "render/RendererPin.h"
#include "render/Titles.h"

namespace playback {

namespace {

// The default debug instance; every message of this file goes through it.
QorLog::CDebug* Log()
{
    return getDefaultDebugInstance();
}

}  // namespace

// Registering EnabledGui lets that type travel through Qt's queued calls. Only the GUI parts that
// are present get connected.
void PlayersController::ConnectGui()
{
    qRegisterMetaType<EnabledGui>("EnabledGui");
    // Every connection made below is stored in m_guiConnections, so the controller holds all of
    // them in one place.
    auto keep = [this](boost::signals2::connection connection) { m_guiConnections.emplace_back(connection); };
    const PlaybackGui& gui = m_gui;

    // A drag moves every cursor but seeks only when the user lets go.
    const auto dragged = [this](int64_t time) {
        // The flag tells SetActiveTimeLine not to seek while a drag is in progress: the seek waits
        // for the release, which arrives as TimeSelected.
        m_dragging = true;
        // Clamping keeps every cursor inside the recording, even when the drag goes past either
        // end.
        SetCursorTime(ClampToRecorded(time));
    };
    if (gui.calendar)
        keep(gui.calendar->TimeSelected.connect([this](int64_t time) { Seek(time); }));
    // The time inputs do not seek directly. OnTimeInputChanged first orders the two edges, and
    // ApplyCutInterval then seeks to the edge being edited.
    if (gui.beginInput)
        keep(gui.beginInput->Selector().TimeSelected.connect([this](int64_t) { OnTimeInputChanged(); }));
    if (gui.endInput)
        keep(gui.endInput->Selector().TimeSelected.connect([this](int64_t) { OnTimeInputChanged(); }));
    if (gui.playTimeLine)
        keep(gui.playTimeLine->TimeSelected.connect([this](int64_t time) { Seek(time); }));
    if (gui.exportTimeLine)
        keep(gui.exportTimeLine->TimeSelected.connect([this](int64_t time) { Seek(time); }));
    // Both time lines share the same drag handler, so dragging either one moves all the cursors
    // together.
    if (gui.playTimeLine)
        keep(gui.playTimeLine->PositionDragged.connect(dragged));
    if (gui.exportTimeLine) {
        keep(gui.exportTimeLine->PositionDragged.connect(dragged));
        // A cut drag on the export time line also counts as a drag: SetCutSelection sets
        // m_dragging itself.
        keep(gui.exportTimeLine->CutSelectionChanged.connect(
            [this](ECutSelectionMode mode, int64_t time) { SetCutSelection(mode, time); }));
    }
    if (gui.playPanel) {
        keep(gui.playPanel->PlayClicked.connect([this] { Play(); }));
        keep(gui.playPanel->PauseClicked.connect([this] { Pause(); }));
        keep(gui.playPanel->StepBackwardClicked.connect([this] { StepBackward(); }));
        keep(gui.playPanel->StepForwardClicked.connect([this] { StepForward(); }));
        keep(gui.playPanel->SpeedChanged.connect([this](double rate) { SetSpeed(rate); }));
        keep(gui.playPanel->VolumeChanged.connect([this](int volume) { OnVolumeChanged(volume); }));
    }
    if (gui.cameras)
        keep(gui.cameras->CameraChanged.connect([this](const std::wstring& name) { SelectCamera(name); }));
    // On the render thread: only a flag for the next tick.
    keep(m_renderer->DeviceCreated.connect([this] { m_refreshPending = true; }));
    if (gui.controls) {
        IControlsLayer& layer = *gui.controls;
        keep(layer.ScreenshotRequested.connect([this] { SaveScreenshot(); }));
        keep(layer.PrintRequested.connect([this] { PrintFrame(); }));
        keep(layer.SourcesChosen.connect(
            [this](ISourceConfiguration& configuration) { LoadSources(configuration, 0, true); }));
        // Showing settings pauses playback and leaves only the configuration enabled.
        // ComputeEnabledState enables configuration from `configuring`, but playback needs
        // `enabled`.
        keep(layer.SettingsPanelShown.connect([this] {
            Pause();
            m_gui.playPanel->SetPlaying(false);
            SetEnabledState(false, true);
        }));
        // Hiding settings gives the controls back, applies the new settings and asks the next tick
        // for a refresh.
        keep(layer.SettingsPanelHidden.connect([this] {
            SetEnabledState(true, false);
            ApplySettings();
            m_refreshPending = true;
        }));
        keep(layer.ExportSourceSelected.connect([this](int channel) { SelectExportSource(channel); }));
        // Switching between play and export mode pauses playback. OnSelectionModeChanged then
        // hands the time lines the converter of the new mode.
        keep(layer.ExportModeChanged.connect([this](bool exportMode) {
            Pause();
            m_gui.playPanel->SetPlaying(false);
            m_exportMode = exportMode;
            OnSelectionModeChanged();
        }));
        keep(layer.ActiveTimeLineChanged.connect([this](ITimeLineControl* timeLine) { SetActiveTimeLine(timeLine); }));
        keep(layer.FileOpened.connect([this](int channel) { OnFileOpened(channel); }));
    }
    if (gui.exportControl) {
        keep(gui.exportControl->ExportCurrentTaskClicked.connect([this] { ExportCurrentTask(); }));
        keep(gui.exportControl->ExportAllTasksClicked.connect([this] { ExportAllTasks(); }));
        keep(gui.exportControl->CancelExportClicked.connect([this] {
            // Cancel acts only while a run exists; m_export is reset when the run ends.
            if (m_export)
                m_export->Cancel();
        }));
    }
    if (gui.exportPanel)
        keep(gui.exportPanel->TaskSelected.connect([this](int row) { SelectExportTask(row); }));
    // An edit in the task settings panel is written back into the export panel's current row, so
    // both panels are needed.
    if (gui.taskSettings && gui.exportPanel) {
        keep(gui.taskSettings->TaskEdited.connect(
            [this](Storage::ExportTask& task) { m_gui.exportPanel->SetCurrentTask(task); }));
    }
}

// The slider gives a percentage and the player takes a fraction: 50 becomes 0.5. Reaching zero
// stops the audio. Rising from zero restarts it through UpdateAudio(true); any other change only
// sets the level.
void PlayersController::OnVolumeChanged(int volume)
{
    const double old = m_audioPlayer->GetVolume();
    m_audioPlayer->SetVolume(volume / 100.0);
    if (m_audioPlayer->GetVolume() == 0.0)
        m_audioPlayer->Stop();
    else if (old == 0.0)
        UpdateAudio(true);
}

// A worked case: with `enabled` false and `configuring` true, playback is off and configuration is
// on. exportVideo always follows the setting, whatever the other flags are.
EnabledGui PlayersController::ComputeEnabledState(bool enabled, bool configuring)
{
    bool hasChannel = false;
    // One non-null channel is enough; empty slots in m_channels don't count.
    for (const auto& channel : m_channels)
        hasChannel = hasChannel || channel != nullptr;
    EnabledGui state;
    state.playback = enabled && hasChannel;
    state.configuration = enabled || configuring;
    // The export buttons are considered only when playback is on; otherwise they keep EnabledGui's
    // defaults. Export-current needs channels in the selected task; export-all needs at least one
    // task.
    if (state.playback && m_gui.exportPanel) {
        Storage::ExportTask task;
        m_gui.exportPanel->GetTask(m_gui.exportPanel->CurrentIndex(), task);
        state.exportCurrentTask = !task.ChannelIds.empty();
        state.exportAllTasks = m_gui.exportPanel->CountTasks() > 0;
    }
    // Capture needs players as well as playback, because CaptureScene renders the players' scene.
    state.capture = state.playback && !m_players.empty();
    state.exportVideo = QApplicationSettings::Instance().Live.ExportVideo;
    return state;
}

void PlayersController::SetEnabledState(bool enabled, bool configuring)
{
    // Without an enabled-state sink the computed state is dropped.
    if (m_gui.enabled)
        m_gui.enabled->SetEnabledState(ComputeEnabledState(enabled, configuring));
}

void PlayersController::NotifyNewFile(int32_t channel)
{
    // Needs a controls layer: m_gui.controls is used without a check.
    m_gui.controls->PostNewFile(channel);
}

void PlayersController::OnFileOpened(int channel)
{
    // Out-of-range channels and the absence of a current player are ignored.
    if (channel < 0 || static_cast<size_t>(channel) >= m_players.size() || !m_currentPlayer)
        return;
    // Only a file opened by the current player reloads the audio, since the audio follows that
    // player.
    if (m_players[static_cast<size_t>(channel)] == m_currentPlayer)
        UpdateAudio(false);
}

void PlayersController::SetCursorTime(int64_t time)
{
    // Needs both time lines, which are used without checks. The calendar is optional.
    m_gui.playTimeLine->SetPosition(time);
    m_gui.exportTimeLine->SetPosition(time);
    if (m_gui.calendar)
        m_gui.calendar->SetPosition(time);
    // The cut cursor follows last, so the selector of the edited edge stays with the other
    // cursors.
    SyncCutCursor(time);
}

void PlayersController::SyncCutCursor(int64_t time)
{
    // Only the selector of the edge being edited follows the cursor; the other edge stays where it
    // is.
    if (m_activeTimeLine != nullptr) {
        if (m_gui.beginInput && m_activeTimeLine == &m_gui.beginInput->Selector())
            m_gui.beginInput->Selector().SetPosition(time);
        if (m_gui.endInput && m_activeTimeLine == &m_gui.endInput->Selector())
            m_gui.endInput->Selector().SetPosition(time);
    }
    FlushTaskInterval();
}

void PlayersController::FlushTaskInterval()
{
    // The task is written once per change: the flag is cleared after the write, so repeated calls
    // without a new change do nothing.
    if (!m_taskIntervalDirty)
        return;
    SyncTaskInterval();
    m_taskIntervalDirty = false;
}

std::shared_ptr<utils::TimeConverter> PlayersController::ActiveConverter()
{
    // In export mode the time lines show the selected task's channels, as built by SyncExportTask;
    // otherwise they show the play converter.
    return m_exportMode ? m_exportConverter : m_playConverter;
}

void PlayersController::OnSelectionModeChanged()
{
    const std::shared_ptr<utils::TimeConverter> converter = ActiveConverter();
    // The export time line and the calendar always take the active converter. The input selectors
    // take it only in export mode.
    m_gui.exportTimeLine->SetIntervals(converter);
    if (m_gui.calendar)
        m_gui.calendar->SetIntervals(converter);
    if (m_exportMode && m_gui.beginInput && m_gui.endInput) {
        m_gui.beginInput->Selector().SetIntervals(converter);
        m_gui.endInput->Selector().SetIntervals(converter);
    }
}

void PlayersController::SelectCamera(const std::wstring& name)
{
    // The first player whose source carries the name becomes the selected one, and the audio
    // follows it. An unknown name changes nothing. Each player's pin is used without a check.
    for (size_t i = 0; i < m_players.size(); ++i) {
        const auto source = m_players[i]->pin->GetSource();
        if (source && source->GetName() == name) {
            SelectPlayer(i);
            UpdateAudio(true);
            return;
        }
    }
}

void PlayersController::SetActiveTimeLine(ITimeLineControl* timeLine)
{
    // Only the step from no active line to one loads the selected task's interval. Moving between
    // the begin and end selectors keeps the interval being edited.
    const bool firstActivation = m_activeTimeLine == nullptr && timeLine != nullptr;
    m_activeTimeLine = timeLine;
    if (firstActivation)
        SyncExportTask();
    if (timeLine != nullptr) {
        const bool begin = m_gui.beginInput && timeLine == &m_gui.beginInput->Selector();
        m_gui.exportTimeLine->SetCutSelectionMode(begin ? CutSelectionBegin : CutSelectionEnd);
        const std::shared_ptr<ITimeInputPanel>& input = begin ? m_gui.beginInput : m_gui.endInput;
        // During a drag the seek is left to the release, so the drag itself is not interrupted.
        if (!m_dragging && input)
            Seek(ClampToRecorded(input->CurrentTime()));
    } else {
        // Deactivating clears the cut mode and the selection from the export time line.
        m_gui.exportTimeLine->SetCutSelectionMode(CutSelectionNone);
        m_gui.exportTimeLine->ClearSelection();
    }
}

void PlayersController::SetCutSelection(ECutSelectionMode mode, int64_t time)
{
    m_dragging = true;
    if (!m_gui.beginInput || !m_gui.endInput)
        return;
    // Both selectors take the same time, which collapses the interval at the point of the cut
    // drag. The next input change orders the edges again.
    m_gui.beginInput->Selector().SetPosition(time);
    m_gui.endInput->Selector().SetPosition(time);
    ITimeInputPanel& input = mode == CutSelectionBegin ? *m_gui.beginInput : *m_gui.endInput;
    // Activating it makes the controls layer report it as the active time
    // line.
    if (!input.IsActive())
        input.Activate();
}

void PlayersController::OnTimeInputChanged()
{
    if (!m_gui.beginInput || !m_gui.endInput)
        return;
    // A worked case: with begin at 5000 ms, end at 3000 ms and the end selector active, begin
    // becomes 3000, so the interval is 3000–3000.
    int64_t begin = ClampToRecorded(m_gui.beginInput->CurrentTime());
    int64_t end = ClampToRecorded(m_gui.endInput->CurrentTime());
    // The edge being edited wins: the other one gives way.
    if (end < begin) {
        if (m_activeTimeLine == &m_gui.beginInput->Selector())
            end = begin;
        else
            begin = end;
    }
    ApplyCutInterval(begin, end);
}

void PlayersController::ApplyCutInterval(int64_t begin, int64_t end)
{
    if (!m_gui.beginInput || !m_gui.endInput)
        return;
    // The inputs always take the interval. The time line's selection and the seek only happen
    // while a selector is active, and the seek goes to the edge being edited.
    m_gui.beginInput->Selector().SetPosition(begin);
    m_gui.endInput->Selector().SetPosition(end);
    if (m_activeTimeLine == nullptr)
        return;
    m_gui.exportTimeLine->SetSelectionBegin(begin);
    m_gui.exportTimeLine->SetSelectionEnd(end);
    Seek(m_activeTimeLine == &m_gui.beginInput->Selector() ? begin : end);
}

void PlayersController::SyncTaskInterval()
{
    if (!m_gui.beginInput || !m_gui.endInput || !m_gui.exportPanel)
        return;
    // The task stores ptime values, so the clamped millisecond times are converted before they are
    // written into the selected row.
    const int64_t begin = ClampToRecorded(m_gui.beginInput->CurrentTime());
    const int64_t end = ClampToRecorded(m_gui.endInput->CurrentTime());
    m_gui.exportPanel->SetTaskInterval(utils::PtimeFromMilliseconds(begin), utils::PtimeFromMilliseconds(end));
}

std::vector<boost::shared_ptr<filters::IVideoSource>> PlayersController::FindTaskChannels(
    const std::vector<std::string>& ids)
{
    // The result follows the order of m_channels, not of `ids`. Each channel appears once, and ids
    // match exactly as strings. Unknown ids drop out, and empty ids give an empty result.
    std::vector<boost::shared_ptr<filters::IVideoSource>> found;
    for (const auto& channel : m_channels) {
        if (!channel)
            continue;
        const std::string id = ToNarrowString(channel->GetId());
        for (const std::string& wanted : ids) {
            if (wanted == id) {
                found.push_back(channel);
                break;
            }
        }
    }
    return found;
}

void PlayersController::SyncExportTask()
{
    if (!m_gui.exportPanel)
        return;
    Storage::ExportTask task;
    m_gui.exportPanel->GetTask(m_gui.exportPanel->CurrentIndex(), task);

    // The task's time line is the union of its channels' recordings: each
    // channel's periods are inserted among those already there (a later
    // channel's recording may lie before or between an earlier one's), and
    // gaps of at most utils::kJoinGapMs within a channel are joined.
    m_exportConverter->Clear();
    for (const auto& channel : FindTaskChannels(task.ChannelIds))
        utils::AddMergedPeriods(channel->GetPeriods(), *m_exportConverter);
    m_exportConverter->RebuildContinuous();
    OnSelectionModeChanged();

    // Special times (not-a-date-time, the infinities) and an empty or
    // reversed interval take the whole recording of the active converter.
    int64_t from = task.FromTime.is_special() ? 0 : utils::MillisecondsFromPtime(task.FromTime);
    int64_t to = task.ToTime.is_special() ? 0 : utils::MillisecondsFromPtime(task.ToTime);
    if (task.FromTime.is_special() || task.ToTime.is_special() || to <= from) {
        // The fallback uses ActiveConverter: in play mode that is the play converter, not the
        // task's union built above.
        const utils::IntervalList& periods = ActiveConverter()->GetArchivePeriods();
        from = periods.empty() ? 0 : periods.front().start;
        to = periods.empty() ? 0 : utils::IntervalEnd(periods.back());
    }
    // A bound of 0 counts as no time and takes the current position. For example, with no periods
    // both edges land on CurrentPosition.
    ApplyCutInterval(from != 0 ? from : CurrentPosition(), to != 0 ? to : CurrentPosition());
}

void PlayersController::OnExportTasksChanged()
{
    // m_taskCount is 0 only between runs, so a change made during an export leaves the controls
    // disabled.
    if (m_taskCount == 0)
        SetEnabledState(true, false);
    SyncExportTask();
    const SettingsProfile& live = QApplicationSettings::Instance().Live;
    // Only media exports need a container and prefix; native exports keep the task as it is.
    if (!live.SourceNativeVideo && live.ExportVideo)
        PrepareMediaExportTask();
}

void PlayersController::PrepareMediaExportTask()
{
    if (!m_gui.exportPanel)
        return;
    // CurrentIndex may point past the last row, so the row is clamped to the last one.
    const int row = std::min(m_gui.exportPanel->CurrentIndex(), m_gui.exportPanel->ItemCount() - 1);
    Storage::ExportTask task;
    m_gui.exportPanel->GetTask(row, task);
    if (task.ChannelIds.empty())
        return;
    const std::string container = GetMediaFileExtension();
    // For example, a task with three channels gets the prefix "Exported 3".
    const std::string prefix = "Exported " + std::to_string(task.ChannelIds.size());
    // A panel may report its own edit as a change of the task list: setting
    // what is already there would come back here without end.
    if (task.OutputContainer == container && task.PrefixFileName == prefix)
        return;
    task.OutputContainer = container;
    task.PrefixFileName = prefix;
    m_gui.exportPanel->SetCurrentTask(task);
}

std::string GetMediaFileExtension()
{
    try {
        const SettingsProfile& live = QApplicationSettings::Instance().Live;
        const auto files = live.VideoFolders.find(2);  // one exported or media file
        if (files != live.VideoFolders.end() && !files->second.empty()) {
            const std::wstring& path = files->second.front();
            const size_t separator = path.find_last_of(L"/\\");
            const size_t dot = path.rfind(L'.');
            // Only an extension of exactly three characters in the last path component counts.
            // "clip.mp4" gives "mp4", while "clip.mpeg" and "dir.x/file" fall back to "avi".
            if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator) &&
                path.size() - dot == 4)
                return ToNarrowString(path.substr(dot + 1));
        }
    } catch (const std::exception&) {
        // A failure to read the settings also ends in "avi".
        Log()->Trace("Failed get extension file");
    }
    return "avi";
}

void PlayersController::RestoreExportTasks()
{
    if (!m_gui.exportPanel)
        return;
    // The stored tasks are copied before the panel is touched.
    const std::vector<Storage::ExportTask> tasks = QApplicationSettings::Instance().Live.ExportTasks;
    for (size_t i = 0; i < tasks.size(); ++i) {
        // Channels of a stored task that are not loaded now are dropped by FindTaskChannels.
        for (const auto& channel : FindTaskChannels(tasks[i].ChannelIds))
            m_gui.exportPanel->AddChannel(channel->GetId(), channel->GetName());
        m_gui.exportPanel->SetTaskInterval(tasks[i].FromTime, tasks[i].ToTime);
        // Each stored task fills the selected row; selecting row i+1 then moves on to where the
        // next task is written. Row 0 is selected again at the end.
        m_gui.exportPanel->SelectItem(static_cast<int>(i) + 1, false);
    }
    m_gui.exportPanel->SelectItem(0, false);
}

void PlayersController::SelectExportTask(int row)
{
    if (!m_gui.exportPanel || !m_gui.taskSettings)
        return;
    Storage::ExportTask task;
    m_gui.exportPanel->GetTask(row, task);
    // The settings panel shows the selected row's task and slides in or out.
    m_gui.taskSettings->SetTask(task);
    m_gui.taskSettings->ToggleSlide();
}

void PlayersController::SelectExportSource(int channel)
{
    if (channel < 0 || static_cast<size_t>(channel) >= m_players.size() || !m_gui.exportPanel)
        return;
    const auto source = m_players[static_cast<size_t>(channel)]->pin->GetSource();
    // A player without a source adds nothing to the task.
    if (source)
        m_gui.exportPanel->AddChannel(source->GetId(), source->GetName());
}

void PlayersController::OpenParentFolder()
{
    // Looks for video beside the parent process's executable.
    OpenFolderOf(GetParentProcessPath());
}

void PlayersController::OpenFolderOf(const std::string& executable)
{
    if (executable.empty())
        return;
    // An already loaded source is left alone: the lookup runs only when every channel slot is
    // empty.
    for (const auto& channel : m_channels)
        if (channel)
            return;  // a source is loaded already
    const QString folder = QFileInfo(QString::fromLocal8Bit(executable.c_str())).absolutePath();
    // Files are tried first, then the folder. The first mode that finds video is kept; a mode that
    // throws is logged and skipped.
    for (const ISourceConfiguration::ESourceMode mode : {ISourceConfiguration::AVI_FILES, ISourceConfiguration::FOLDER}) {
        SourceConfiguration configuration;
        try {
            configuration.Setup(folder.toLocal8Bit().toStdString(), mode, StartOptions{});
            if (!configuration.HasVideo())
                continue;
        } catch (const std::exception& e) {
            Log()->Trace("%s", e.what());
            continue;
        }
        QApplicationSettings& settings = QApplicationSettings::Instance();
        settings.Live.VideoFolders[mode] = {folder.toStdWString()};
        settings.Live.SourceMode = static_cast<int>(mode);
        // The new source starts with an empty channel list.
        settings.Live.SetChannels({});
        int64_t offset = 0;
        EmbeddedVideoKey key{};
        // Sources load at once only when the settings report embedded video; otherwise the user is
        // asked to browse for sources.
        if (settings.GetEmbeddedVideo(offset, key, std::string()))
            LoadSources(configuration, 0, true);
        else if (m_gui.controls)
            m_gui.controls->BrowseSources();
        return;
    }
}

void PlayersController::SaveState()
{
    // The window is closing: a value that cannot be read (a grid without an
    // item for a channel, a panel that fails) keeps its stored value rather
    // than break the close.
    QApplicationSettings& settings = QApplicationSettings::Instance();
    // Each step is guarded on its own, so one failure doesn't skip the values saved after it.
    const auto save = [](const char* what, const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            Log()->Warning("The %s was not saved: %s", what, e.what());
        }
    };
    save("position", [&] { settings.Live.LastPosition = static_cast<uint64_t>(CurrentPosition()); });
    save("export task list", [&] {
        if (!m_gui.exportPanel)
            return;
        std::vector<Storage::ExportTask> tasks;
        m_gui.exportPanel->GetTasks(tasks);
        settings.Live.ExportTasks = tasks;
    });
    save("channel layout", [&] { settings.Live.Layout = m_gui.grid->GetLayout(); });
    // The volume is saved outside the guard, rounded to a percentage: 0.457 becomes 46.
    settings.SoundVolume = static_cast<int32_t>(std::floor(m_audioPlayer->GetVolume() * 100.0 + 0.5));
    save("title switches", [&] { SaveTitlesSettings(); });
}

void PlayersController::SaveTitlesSettings()
{
    QApplicationSettings& settings = QApplicationSettings::Instance();
    std::vector<std::vector<TitleSetting>> switches = settings.GetTitlesSettings();
    // Without stored switches there is nothing to update, and the settings are left untouched.
    if (switches.empty())
        return;
    for (size_t i = 0; i < m_players.size() && i < switches.size(); ++i) {
        if (!m_players[i]->titles)
            continue;
        const std::vector<render::TitlePtr> titles = m_players[i]->titles->GetTitles();
        // Titles from index 3 on map to switch j-3, so the first three titles are never stored.
        // With five titles, titles 3 and 4 set switches 0 and 1.
        for (size_t j = 3; j < titles.size(); ++j) {
            if (j - 3 >= switches[i].size())
                break;
            if (titles[j])
                switches[i][j - 3].Enabled = titles[j]->IsVisible();
        }
    }
    settings.SetTitlesSettings(std::move(switches));
}

void PlayersController::ApplyCameraSettings()
{
    SettingsProfile& live = QApplicationSettings::Instance().Live;
    // Pin i takes the camera settings of Channels[i]. Pins that are not MediaSamplePin are
    // skipped.
    for (int i = 0; i < m_renderer->GetCount(); ++i) {
        // The Channels setting lists one identifier per loaded channel; pins
        // beyond it (players built without a source) keep their view.
        if (static_cast<size_t>(i) >= live.Channels.size())
            break;
        const auto pin = boost::dynamic_pointer_cast<render::MediaSamplePin>(m_renderer->GetPin(i));
        if (!pin)
            continue;
        const CameraSettings& camera = live.CamSettings[live.Channels[static_cast<size_t>(i)]];
        pin->SetDewarping(camera.Lens, camera.Pos, camera.Display, camera.Circle);
    }
}

}  // namespace playback
