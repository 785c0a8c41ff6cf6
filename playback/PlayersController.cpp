/*
 * Turns the channels of a source into players and drives them together. Each channel is wrapped in
 * a time-converting source over the shared play converter, then fed to a source pin, its pin
 * thread and a renderer pin. Play, pause, step and seek commands fan out to every player, and
 * per-player pin work runs in parallel. A coarse Qt timer calls Tick, which ends or loops play,
 * moves the cursors, restarts deferred sound and fades channels that have no recording at the
 * playing time. Pins and seeks use continuous ms and time lines use archive ms, so the code maps
 * between them with MapTimeBetweenIntervals. m_players and m_channelStates are kept parallel by
 * index, and m_currentPlayer decides which time line and which sound are used.
 */
#include "playback/PlayersController.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <future>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTimerEvent>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "archive/files/PlayInfo.h"
#include "base/Log.h"
#include "base/StringConv.h"
#include "config/QApplicationSettings.h"
#include "config/StartOptions.h"
#include "media/SourceConfiguration.h"
#include "media/TimeConversion.h"
#include "media/VideoSourceInterfaces.h"
#include "base/PtimeConversion.h"
#include "playback/QtMediaSample.h"
#include "playback/SourcePin.h"
#include "playback/TimeConverterSource.h"
#include "playback/TimeSynchronizer.h"
#include "render/BasicRenderer.h"
#include "render/Renderer.h"
#include "render/RendererPin.h"
#include "render/Titles.h"

namespace playback {

namespace {

// Grid alpha for a channel whose time falls outside its own recording; it is both the target of
// the fade out and the start of the fade back in.
constexpr int32_t kOutOfRecordAlpha = 150;

QorLog::CDebug* Log()
{
    return getDefaultDebugInstance();
}

// A value that is not a multiple of 1000 becomes the next multiple of 1000.
int64_t RoundUpToSecond(int64_t ms)
{
    // The double modulo keeps the remainder non-negative for negative input: -1500 gives (-500 +
    // 1000) % 1000 = 500, so the result is -1500 - 500 + 1000 = -1000; 1200 gives rest 200 and
    // returns 2000.
    const int64_t rest = ((ms % 1000) + 1000) % 1000;
    return rest == 0 ? ms : ms - rest + 1000;
}

// Archive ms of a record end, one microsecond after its last; special
// values unchanged.
int64_t EndAfter(const boost::posix_time::ptime& last)
{
    // Special values such as not_a_date_time are converted as they are, with no microsecond added.
    if (last.is_special())
        return utils::MillisecondsFromPtime(last);
    return utils::MillisecondsFromPtime(last + boost::posix_time::microseconds(1));
}

}  // namespace

std::shared_ptr<render::Renderer> MakePlaybackRenderer(const render::DevicePtr& device)
{
    // A null device gives a default-constructed renderer rather than a renderer on no device.
    return device ? std::make_shared<render::Renderer>(device) : std::make_shared<render::Renderer>();
}

// pinThread is built from pin, so pin must stay declared before pinThread in the class; otherwise
// the thread would get a null pin.
Player::Player()
    : pin(std::make_shared<filters::VindaraSourcePin>())
    , pinThread(std::make_unique<filters::SourcePin>(pin))
{
}

Player::~Player()
{
    titles.reset();
    converter.reset();
    // The pin thread is released before the pin it was built on.
    pinThread.reset();
    pin.reset();
}

void Player::Init(const boost::shared_ptr<filters::IVideoSource>& source,
                  const std::shared_ptr<filters::TimeSynchronizer>& synchronizer,
                  const std::shared_ptr<render::BasicRenderer>& renderer)
{
    // Checked first because the renderer's device description is read in the very next step.
    if (!renderer)
        throw std::runtime_error("renderer cannot be NULL");
    pin->SetSource(source, synchronizer, renderer->GetDeviceDescription());
    // AddPin gives a generic pin; only a MediaSamplePin can take the rotation and provide titles,
    // so any other kind is rejected.
    rendererPin = boost::dynamic_pointer_cast<render::MediaSamplePin>(renderer->AddPin());
    if (!rendererPin)
        throw std::runtime_error("The renderer made no picture pin");
    rendererPin->SetRotation(source->GetCameraSettings().rotation);
    // The source pin and the renderer pin share one Titles object, so titles set through the
    // source pin appear on this channel's picture.
    titles = rendererPin->GetTitles();
    pin->SetTitles(titles);
    pinThread->SetRendererPin(rendererPin);

    // The channel's own converter needs the periods of the wrapped channel, not of the
    // time-converting wrapper built over the shared play converter.
    boost::shared_ptr<filters::IVideoSource> inner = source;
    if (auto* converting = dynamic_cast<filters::TimeConverterSource*>(source.get()))
        inner = converting->GetInner();
    converter = std::make_shared<utils::TimeConverter>();
    // Periods closer than utils::kJoinGapMs are merged, so tiny gaps do not split the channel's
    // time line.
    utils::MergeCloseIntervals(inner->GetPeriods(), *converter, utils::kJoinGapMs);
    converter->SetTimeZoneOffset(inner->GetTimeShift());
    // Rebuilt only after the periods and the time zone offset are both set, because the continuous
    // periods are derived from them.
    converter->RebuildContinuous();
}

PlayersController::PlayersController(PlaybackGui gui, std::shared_ptr<render::Renderer> renderer,
                                     std::shared_ptr<filters::AudioPlayer> audio)
    : m_gui(std::move(gui))
    , m_renderer(renderer ? std::move(renderer) : MakePlaybackRenderer(nullptr))
    , m_playConverter(std::make_shared<utils::TimeConverter>())
    , m_exportConverter(std::make_shared<utils::TimeConverter>())
{
    // These settings are copied once at construction; later reads use m_settings, except
    // ApplySettings, which reads SkipFrames again.
    const QApplicationSettings& settings = QApplicationSettings::Instance();
    m_settings.skipFrames = settings.SkipFrames;
    m_settings.playCycle = settings.PlayCycle;
    m_settings.soundVolume = settings.SoundVolume;
    m_settings.lastPosition = static_cast<int64_t>(settings.Live.LastPosition.load());
    ConnectGui();
    // The timer id is kept so the destructor can kill it; a coarse timer is enough for cursor and
    // fade updates.
    m_timer = startTimer(kTimerIntervalMs, Qt::CoarseTimer);
    m_audioPlayer = audio ? std::move(audio) : std::make_shared<filters::AudioPlayer>();
}

PlayersController::~PlayersController()
{
    // GUI signals are cut first, so no GUI handler reaches a controller that is half torn down.
    m_guiConnections.clear();
    if (m_timer != 0)
        killTimer(m_timer);
    if (m_export) {
        // A running engine must not call back into a controller that is
        // gone: it is cut off and stopped before it is released.
        m_export->TaskProgress.disconnect_all_slots();
        m_export->Completed.disconnect_all_slots();
        m_export->Cancel();
        m_export.reset();
    }
    m_fileConnections.clear();
    m_audioPlayer.reset();
    // Players are released before the synchronizer and the renderer that their pins were attached
    // to.
    m_channels.clear();
    m_channelStates.clear();
    m_currentPlayer.reset();
    m_players.clear();
    m_synchronizer.reset();
    m_renderer.reset();
}

int64_t PlayersController::PinTime(const std::shared_ptr<Player>& player)
{
    // Continuous ms of the player's pin; 0 without a player or a source, so callers never need to
    // check.
    return player && player->pin->HasSource() ? player->pin->GetCurrentTime() : 0;
}

void PlayersController::Play()
{
    // Repeated calls do nothing, so the audio and the pin threads are not restarted.
    if (m_playing)
        return;
    m_playing = true;
    m_gui.controls->StopPrevFrameAlpha();
    // The previous-frame overlay is cleared on both the controls and the renderer, so no fading
    // ghost covers running play.
    m_gui.controls->SetPrevFrameAlpha(0);
    m_gui.controls->InvalidateAll();
    m_renderer->SetPrevFrameAlpha(0);
    m_renderer->InvalidateAll();
    // Sound is decided before the pins resume; UpdateAudio needs m_playing already set.
    UpdateAudio(true);
    for (const auto& player : m_players)
        if (player->pin->HasSource())
            player->pinThread->Resume();
}

void PlayersController::Pause()
{
    // Only clears the flag and stops the sound; the pins are paused below.
    ClearPlaying();
    // The clients pause in channel order (the first one stops the clock);
    // then every pin thread takes its command.
    for (const auto& player : m_players)
        if (player->pin->HasSource())
            player->pin->Pause();
    ForEachPlayer(true, [](Player& player) { player.pinThread->SetState(filters::SourcePin::kRun, true); });
}

void PlayersController::ClearPlaying()
{
    // With the flag cleared, UpdateAudio always stops the audio player.
    m_playing = false;
    UpdateAudio(true);
}

void PlayersController::StepFrame(bool forward, int64_t position, bool keepFade)
{
    if (m_players.empty())
        return;
    const bool wasPlaying = m_playing;
    // The previous-frame fade runs only for an explicit seek made while paused and not asked to
    // keep the fade. A user seek while paused fades; StepForward, with position -1, does not.
    const bool fade = !wasPlaying && position >= 0 && !keepFade;
    // Pins stand still during the seek even when playing; play resumes at the end if it was
    // running.
    Pause();
    if (fade)
        m_gui.controls->StopPrevFrameFade();
    // The current player is asked first for its adjacent frame; if it has none (negative), the
    // other players with a source are asked in order until one gives a time.
    if (position < 0) {
        if (m_currentPlayer && m_currentPlayer->pin->HasSource())
            position = m_currentPlayer->pinThread->GetAdjacentFrameTime(forward);
        for (const auto& player : m_players) {
            if (position >= 0)
                break;
            if (player == m_currentPlayer || !player->pin->HasSource())
                continue;
            position = player->pinThread->GetAdjacentFrameTime(forward);
        }
    }
    // No frame in that direction: every channel stays where it is.
    if (position >= 0) {
        // The master client's seek moves the common time line, and every
        // other pin times its frames from it: they seek once it has moved,
        // or a pin could report its frame against the old start position.
        Player* master = nullptr;
        // The loop does not break, so when several pins have client index 0, the last one found is
        // used.
        for (const auto& player : m_players)
            if (player->pin->HasSource() && player->pin->GetClientIndex() == 0)
                master = player.get();
        if (master)
            master->pinThread->Seek(position);
        // Without a master, every pin seeks concurrently.
        ForEachPlayer(true, [position, master](Player& player) {
            if (&player != master)
                player.pinThread->Seek(position);
        });
    }
    // Every pin is paused, sourceless ones included, and every pin thread takes the run command.
    for (const auto& player : m_players)
        player->pin->Pause();
    ForEachPlayer(false, [](Player& player) { player.pinThread->SetState(filters::SourcePin::kRun, true); });
    // Tick moves the cursors to the new position right away instead of waiting for the next timer
    // event.
    Tick();
    // Posted events are delivered now, so RenderDirty draws what the seek produced during this
    // call.
    QCoreApplication::sendPostedEvents();
    m_gui.controls->RenderDirty();
    if (wasPlaying)
        Play();
    // The fade starts only after the new frame has been rendered.
    if (fade)
        m_gui.controls->StartPrevFrameAlpha();
}

void PlayersController::ForEachPlayer(bool withSourceOnly, const std::function<void(Player&)>& work)
{
    std::vector<Player*> players;
    for (const auto& player : m_players)
        if (!withSourceOnly || player->pin->HasSource())
            players.push_back(player.get());
    // With one player or none, the work runs on the calling thread and no thread is started.
    if (players.size() <= 1) {
        for (Player* player : players)
            work(*player);
        return;
    }
    // Seeks decode up to their target and pauses wait for a frame in
    // progress, each on the calling thread; the channels are independent of
    // each other, so they do it at the same time.
    std::vector<std::future<void>> others;
    others.reserve(players.size() - 1);
    // Players from the second one on run on their own threads, and the first one runs here. The
    // lambdas capture `work` by reference, which holds only because every future is waited for
    // below.
    for (size_t i = 1; i < players.size(); ++i)
        others.push_back(std::async(std::launch::async, [&work, player = players[i]] { work(*player); }));
    std::exception_ptr failure;
    try {
        work(*players[0]);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every future is waited for even after a failure; returning early would leave running tasks
    // that use `work` and the players.
    for (std::future<void>& other : others) {
        try {
            other.get();
        } catch (...) {
            // The first failure wins: the calling thread's own, otherwise the one with the lowest
            // index.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void PlayersController::SeekAll(int64_t time, bool keepFade)
{
    const auto started = std::chrono::steady_clock::now();
    StepFrame(true, time, keepFade);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    // Elapsed µs are logged as fractional ms: 12345 µs becomes "SeekAll : 12.345 ms".
    Log()->Trace(boost::format("%1% : %2% ms\n") % "SeekAll" % (static_cast<double>(elapsed) / 1000.0));
}

void PlayersController::Seek(int64_t time)
{
    const utils::IntervalList& continuous = m_playConverter->GetContinuousPeriods();
    // With no continuous periods, or a total span that is not positive, there is nothing to seek
    // in and the seek is ignored.
    if (continuous.empty() || utils::IntervalEnd(continuous.back()) - continuous.front().start <= 0)
        return;
    if (m_exportMode) {
        // In export mode a seek cannot leave the recording of the export converter, or of the play
        // converter when the export converter has none.
        time = ClampToRecorded(time);
        // The next cursor update copies the time inputs into the task.
        m_taskIntervalDirty = true;
    }
    // Archive ms are mapped to continuous ms before reaching the pins.
    SeekAll(utils::MapTimeBetweenIntervals(time, m_playConverter->GetArchivePeriods(), continuous, 1), false);
    // Cleared after the seek, so Tick starts moving the cursors again.
    m_dragging = false;
}

void PlayersController::SetSpeed(double rate)
{
    if (m_synchronizer)
        m_synchronizer->GetClock()->SetRate(rate);
    // Sound plays only at rate 1.0, so each change of rate stops or restarts it.
    UpdateAudio(true);
}

double PlayersController::GetSpeed()
{
    // 1.0 before any players are built.
    return m_synchronizer ? m_synchronizer->GetClock()->GetRate() : 1.0;
}

void PlayersController::ApplySettings()
{
    m_settings.skipFrames = QApplicationSettings::Instance().SkipFrames;
    // Pins are paused while they take the setting, and play resumes afterwards only if it was
    // running before.
    const bool wasPlaying = m_playing;
    Pause();
    for (const auto& player : m_players)
        player->pin->SetSkipFrames(m_settings.skipFrames);
    ApplyCameraSettings();
    if (wasPlaying)
        Play();
}

void PlayersController::SetPlayCycle(bool cycle)
{
    // Kept both in the member, which OnFinishedPlay reads, and in the stored settings.
    m_settings.playCycle = cycle;
    QApplicationSettings::Instance().PlayCycle = cycle;
}

bool IsSameSecond(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b)
{
    // Any special value, even two equal ones, never counts as the same second.
    if (a.is_special() || b.is_special())
        return false;
    // Whole seconds of the day: 10:00:05.100 and 10:00:05.900 match, while 10:00:05.999 and
    // 10:00:06.000 do not.
    return a.date() == b.date() &&
           a.time_of_day().total_microseconds() / 1000000 == b.time_of_day().total_microseconds() / 1000000;
}

void LogSupportedImageFormats()
{
    Log()->Message("LogSupportedImageFormats");
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        Log()->Message("%s", format.constData());
}

void PlayersController::Initialize(const StartOptions& options, QWidget* widget, const QRect& rect)
{
    m_renderer->Start(widget, rect);
    bool created = false;
    if (const auto device = m_renderer->GetDevice()) {
        // The device's readiness is read under the renderer's lock.
        boost::mutex::scoped_lock lock(m_renderer->GetLock());
        created = device->IsReady();
    }
    if (!created) {
        // A windowless run still completes.
        if (!options.destination.empty())
            Completed(kCompletedFailed, ResultCodeKind::Named);
        return;
    }
    // A destination without a time is a windowless export of the stored tasks; a destination with
    // a time saves frames at that time.
    m_windowlessExport = !options.destination.empty() && options.time.is_special();
    OpenSource(options);
    if (!options.destination.empty()) {
        if (m_windowlessExport) {
            StartExport(QApplicationSettings::Instance().Live.ExportTasks);
        } else {
            Completed(SaveFrames(options), ResultCodeKind::Named);
        }
        return;
    }
    RestoreExportTasks();
    m_guiConnections.emplace_back(m_gui.exportPanel->CurrentTaskChanged.connect([this] { OnExportTasksChanged(); }));
    // Called once directly, so the current task is loaded before the user changes anything.
    OnExportTasksChanged();
    m_gui.playPanel->SetVolume(m_settings.soundVolume);
    if (options.portable)
        OpenParentFolder();
}

int PlayersController::SaveFrames(const StartOptions& options)
{
    const QString destination = QString::fromLocal8Bit(options.destination.c_str());
    const QFileInfo info(destination);
    QString suffix = info.suffix();
    // A suffix marks a file name. "/out/shot.png" saves into /out as "shot.png", or as "shot
    // <id>.png" when there are several players. "/out/frames" is a folder, with time-stamped names
    // and the jpg suffix.
    const bool named = !suffix.isEmpty();
    QString folder;
    if (!named) {
        suffix = "jpg";
        folder = destination;
    } else {
        folder = info.absolutePath();
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        Log()->Message("Error creating folder");
        return kCompletedFailed;
    }
    LogSupportedImageFormats();
    const QString base =
        named ? info.completeBaseName()
              : utils::QDateTimeFromPtime(options.time).toLocalTime().toString("dd-MM-yyyy hh-mm-ss-zzz");
    int saved = 0;
    for (size_t i = 0; i < m_players.size(); ++i) {
        const auto source = m_players[i]->pin->GetSource();
        if (!source)
            continue;
        const QString part = named && m_players.size() == 1
                                 ? QString()
                                 : QString(" ") + QString::fromStdWString(source->GetId());
        const QString path = QString("%1/%2%3.%4").arg(folder, base, part, suffix);
        QImage image;
        try {
            image = GetFrameImage(i, options.time, source->GetCameraSettings().rotation);
        } catch (const std::exception& e) {
            Log()->Message("Frame not decoded: %s", e.what());
        }
        if (image.isNull()) {
            Log()->Message("No frame to save");
            continue;
        }
        // A failed write stops the whole run at once, so later channels are not attempted.
        if (!image.save(path)) {
            Log()->Message("Error saving image");
            return kCompletedFailed;
        }
        ++saved;
    }
    // A save that saved nothing did not succeed.
    return saved > 0 ? kCompletedOk : kCompletedFailed;
}

QImage PlayersController::GetFrameImage(size_t index, const boost::posix_time::ptime& time, int rotation)
{
    if (index >= m_players.size() || time.is_special())
        return QImage();
    QtMediaSample first;
    QtMediaSample second;
    // The archive time is mapped to continuous ms for the pin thread, which fills the two samples
    // nearest that time.
    const int64_t t = utils::MapTimeBetweenIntervals(utils::MillisecondsFromPtime(time),
                                                     m_playConverter->GetArchivePeriods(),
                                                     m_playConverter->GetContinuousPeriods(), 1);
    m_players[index]->pinThread->RenderFrameAt(&first, &second, t);
    const boost::posix_time::ptime t1 = utils::PtimeFromMilliseconds(first.GetTime());
    const boost::posix_time::ptime t2 = utils::PtimeFromMilliseconds(second.GetTime());
    bool useFirst = false;
    if (!second.HasImage())
        useFirst = IsSameSecond(time, t1);
    else if (time - t1 < t2 - time)
        useFirst = IsSameSecond(time, t1);
    if (useFirst && first.HasImage())
        return first.ComposeImage(rotation);
    if (!useFirst && second.HasImage() && IsSameSecond(time, t2))
        return second.ComposeImage(rotation);
    // A null image when the chosen sample is missing or falls in another second.
    return QImage();
}

void PlayersController::OpenSource(const StartOptions& options)
{
    SourceConfiguration configuration(options);
    // The kind of a remembered source was stored when it was chosen; a source
    // named on the command line replaces it for this run, and the export
    // engine must be the one of the source that plays.
    if (!options.source.empty())
        configuration.StoreSourceKind();
    // takeCameraView false keeps the stored camera views and overwrites only each channel's
    // circle.
    LoadSources(configuration, m_settings.lastPosition, false);
}

void PlayersController::LoadSources(ISourceConfiguration& configuration, int64_t startTime, bool takeCameraView)
{
    // The file system is kept even for a windowless run; the export engine is chosen from it.
    m_fileSystem = configuration.GetFileSystem();
    if (m_windowlessExport) {
        // A windowless run plays nothing; the channels of media files are
        // kept for the engine that exports them.
        if (!m_fileSystem)
            m_channels = configuration.GetVideoSources();
        return;
    }
    // The report of an export from the previous source says nothing of this
    // one.
    if (m_gui.exportControl)
        m_gui.exportControl->PostMessage(std::string());
    const std::vector<boost::shared_ptr<filters::IVideoSource>> channels = configuration.GetVideoSources();
    std::vector<std::wstring> ids;
    SettingsProfile& live = QApplicationSettings::Instance().Live;
    for (const auto& channel : channels) {
        if (!channel)
            continue;
        ids.push_back(channel->GetId());
        // operator[] creates a settings entry for a channel seen for the first time.
        CameraSettings& stored = live.CamSettings[channel->GetId()];
        const filters::CameraViewSettings& own = channel->GetCameraSettings();
        if (takeCameraView) {
            stored.Lens = own.lens;
            stored.Pos = own.position;
            stored.Display = own.display;
            stored.Rotation = own.rotation;
        }
        // The circle is taken from the channel every time, even when the stored view is kept.
        stored.Circle = QRectF(own.x, own.y, own.w, own.h);
    }
    live.SourceMode = static_cast<int>(configuration.GetSourceMode());
    live.SetChannels(ids);
    Log()->Message("Init complete. %d sources found.", static_cast<int>(ids.size()));
    m_gui.playPanel->ResetSpeed();
    // Runs even with no channels, so the players of the previous source are removed.
    BuildPlayers(channels);
    if (ids.empty()) {
        // An empty window is no answer: the user is told what was wrong.
        const std::string reason = configuration.DescribeNoVideo();
        // An empty description leaves the window empty with no message.
        if (!reason.empty()) {
            Log()->Warning("%s", reason.c_str());
            NothingToPlay(reason);
        }
        return;
    }
    // Mapped archive to continuous; keepFade true means opening a source starts no previous-frame
    // fade.
    SeekAll(utils::MapTimeBetweenIntervals(startTime, m_playConverter->GetArchivePeriods(),
                                           m_playConverter->GetContinuousPeriods(), 1),
            true);
    std::vector<std::wstring> names;
    // Null channels are skipped just as in BuildPlayers, so the camera names keep player order.
    for (const auto& channel : channels)
        if (channel)
            names.push_back(channel->GetName());
    m_gui.cameras->SetCameras(names);
    m_gui.exportPanel->ResetTasks();
}

void PlayersController::BuildPlayers(const std::vector<boost::shared_ptr<filters::IVideoSource>>& channels)
{
    ClearPlaying();
    m_gui.playPanel->SetPlaying(false);
    m_fileConnections.clear();
    m_channelStates.clear();
    m_currentPlayer.reset();
    m_players.clear();
    m_channels = channels;
    // Old pins, grid items and intervals go before anything new is made; the controls stay
    // disabled while building.
    m_renderer->RemoveAllPins();
    m_gui.grid->RemoveItems();
    m_gui.playTimeLine->ClearIntervals();
    m_gui.exportTimeLine->ClearIntervals();
    SetEnabledState(false, false);
    try {
        // A fresh converter each build; converting sources still held elsewhere keep the old one
        // they were given.
        m_playConverter = std::make_shared<utils::TimeConverter>();
        std::vector<const utils::IntervalList*> lists;
        for (const auto& channel : m_channels)
            if (channel)
                lists.push_back(&channel->GetPeriods());
        m_playConverter->BuildArchivePeriods(lists);
        m_playConverter->RebuildContinuous();
        // The synchronizer runs on the audio player's clock, so sound and picture share one time
        // base.
        m_synchronizer = std::make_shared<filters::TimeSynchronizer>(m_audioPlayer->GetClock());
        for (const auto& channel : m_channels) {
            if (!channel)
                continue;
            auto player = std::make_shared<Player>();
            auto converting = boost::make_shared<filters::TimeConverterSource>(channel, m_playConverter);
            m_playConverter->SetTimeZoneOffset(channel->GetTimeShift());
            player->Init(converting, m_synchronizer, m_renderer);
            m_players.push_back(player);
            player->titles->SetTitleText(0, player->pin->GetSource()->GetName());
            converting->SetTitles(player->titles);
            Storage::IPlayInfo* playInfo = channel->GetPlayInfo();
            if (playInfo != nullptr) {
                // The player's index, which is also its grid item and its m_channelStates slot.
                const int32_t index = static_cast<int32_t>(m_players.size() - 1);
                // Raised on a reader thread: it only posts, through the layer
                // (which may outlive the controller).
                std::weak_ptr<IControlsLayer> controls = m_gui.controls;
                // The lambda captures a weak pointer and an index, never the controller, so a late
                // signal cannot reach a destroyed controller.
                m_fileConnections.emplace_back(playInfo->ChangeSignal.connect([controls, index] {
                    if (auto layer = controls.lock())
                        layer->PostNewFile(index);
                }));
            }
            // One state is pushed per player, even without play info, so m_channelStates stays
            // parallel to m_players.
            m_channelStates.push_back(ChannelState{false, playInfo});
        }
        SetEnabledState(true, false);
        std::vector<render::TitlesPtr> titles;
        for (const auto& player : m_players)
            titles.push_back(player->titles);
        m_gui.grid->CreateItems(QApplicationSettings::Instance().Live.Layout, titles);
        OnSelectionModeChanged();
        if (!m_players.empty())
            SelectPlayer(0);
    } catch (const std::exception& e) {
        Log()->Trace("%s", e.what());
        // Nothing half built plays; the GUI stays usable for another source.
        m_fileConnections.clear();
        m_channelStates.clear();
        m_currentPlayer.reset();
        m_players.clear();
        m_renderer->RemoveAllPins();
        m_playConverter = std::make_shared<utils::TimeConverter>();
        SetEnabledState(true, false);
    }
    // Runs on both paths, so the skip-frames setting and camera settings reach whatever players
    // exist.
    ApplySettings();
}

void PlayersController::SelectPlayer(size_t index)
{
    // Re-selecting the current player does nothing.
    if (index >= m_players.size() || m_players[index] == m_currentPlayer)
        return;
    m_currentPlayer = m_players[index];
    // The time line shows this channel's own periods, not the merged ones.
    m_gui.playTimeLine->SetIntervals(m_currentPlayer->converter);
    if (m_currentPlayer->pin->HasSource())
        m_gui.cameras->SelectCamera(m_currentPlayer->pin->GetSource()->GetName());
    m_gui.grid->SelectChannel(static_cast<int32_t>(index));
}

int64_t PlayersController::CurrentPosition()
{
    if (!m_currentPlayer)
        return 0;
    // Continuous ms are mapped back to archive ms; the last argument is 0 here, while
    // archive-to-continuous calls pass 1.
    return utils::MapTimeBetweenIntervals(PinTime(m_currentPlayer), m_playConverter->GetContinuousPeriods(),
                                          m_playConverter->GetArchivePeriods(), 0);
}

int64_t PlayersController::ClampToRecorded(int64_t time)
{
    const utils::TimeConverter& converter =
        m_exportMode && !m_exportConverter->GetArchivePeriods().empty() ? *m_exportConverter : *m_playConverter;
    if (converter.GetArchivePeriods().empty())
        return time;
    return utils::ClampToPeriods(time, converter.GetArchivePeriods());
}

void PlayersController::timerEvent(QTimerEvent*)
{
    // Nothing may leave a Qt event handler.
    try {
        // m_refreshPending can be set from another thread; re-seeking every player to the current
        // time redraws them all at the same position.
        if (m_refreshPending && m_currentPlayer) {
            SeekAll(PinTime(m_currentPlayer), true);
            m_gui.controls->InvalidateAll();
            // Cleared only after a successful refresh, so a throwing SeekAll is retried on the
            // next tick.
            m_refreshPending = false;
        }
        Tick();
    } catch (const std::exception& e) {
        Log()->Warning("The playback tick failed: %s", e.what());
    }
}

void PlayersController::Tick()
{
    // While dragging, the cursor belongs to the user, and the tick must not move it back.
    if (m_dragging || !m_currentPlayer)
        return;
    if (m_playing) {
        const int64_t t = PinTime(m_currentPlayer);
        // A nonzero m_audioStartTime means sound was deferred until play reached its file; once
        // there, it starts.
        if (m_audioStartTime != 0 && t >= m_audioStartTime)
            UpdateAudio(true);
        // Play has run past the current player's duration.
        if (m_currentPlayer->pin->HasSource() && t >= m_currentPlayer->pin->GetDuration())
            OnFinishedPlay();
    }
    SetCursorTime(CurrentPosition());
    UpdateOutOfRecordFade();
}

void PlayersController::OnFinishedPlay()
{
    Log()->Message("PlayersController::onFinishedPlay");
    if (m_settings.playCycle) {
        // Looping restarts from continuous 0, the start of the whole time line.
        SeekAll(0, false);
        Play();
    } else {
        Pause();
        // The play button is reset because play stopped without the user asking.
        m_gui.playPanel->SetPlaying(false);
    }
}

void PlayersController::UpdateOutOfRecordFade()
{
    for (size_t i = 0; i < m_players.size() && i < m_channelStates.size(); ++i) {
        const Player& player = *m_players[i];
        const utils::IntervalList& own = player.converter->GetArchivePeriods();
        if (own.empty())
            continue;
        const int64_t t = utils::MapTimeBetweenIntervals(PinTime(m_players[i]), m_playConverter->GetContinuousPeriods(),
                                                         m_playConverter->GetArchivePeriods(), 0);
        // The period at or around the channel's archive time; outside all periods it is its
        // nearest edge, so out of record is detected.
        const auto& period = own[static_cast<size_t>(utils::FindIntervalIndex(t, own))];
        const int64_t rounded = RoundUpToSecond(t);
        // Compared in whole seconds. For a period of 10000 to 20500 ms, the bounds become 10000
        // and 21000: t = 9400 rounds to 10000 and stays in record, while t = 21300 rounds to 22000
        // and is out.
        const bool outOfRecord =
            rounded < RoundUpToSecond(period.start) || rounded > RoundUpToSecond(utils::IntervalEnd(period));
        if (outOfRecord == m_channelStates[i].outOfRecord)
            continue;
        // A channel the grid shows no item for is left as it is.
        const bool faded = outOfRecord ? m_gui.grid->FadeItem(static_cast<int32_t>(i), 0, kOutOfRecordAlpha)
                                       : m_gui.grid->FadeItem(static_cast<int32_t>(i), kOutOfRecordAlpha, 0);
        // The state is stored only when the grid faded the item, so a channel without an item is
        // retried on every tick.
        if (faded)
            m_channelStates[i].outOfRecord = outOfRecord;
    }
}

void PlayersController::UpdateAudio(bool restart)
{
    // Reset first; BuildAudioRequest sets it again when the sound has to wait.
    m_audioStartTime = 0;
    // Sound needs play, rate 1.0, a positive volume and a current player.
    if (!m_playing || GetSpeed() != 1.0 || m_audioPlayer->GetVolume() <= 0.0 || !m_currentPlayer) {
        m_audioPlayer->Stop();
        return;
    }
    size_t index = 0;
    while (index < m_players.size() && m_players[index] != m_currentPlayer)
        ++index;
    // m_channelStates is parallel to m_players, so the same index gives the current channel's play
    // info.
    Storage::IPlayInfo* playInfo = index < m_channelStates.size() ? m_channelStates[index].playInfo : nullptr;
    if (playInfo == nullptr) {
        m_audioPlayer->Stop();
        return;
    }
    // Entry 0 is the playing file and entry 1 the next, so the audio player can follow on without
    // a gap.
    const filters::AudioRequest current = BuildAudioRequest(playInfo->GetCurrentFileInfo(0), true);
    const filters::AudioRequest next = BuildAudioRequest(playInfo->GetCurrentFileInfo(1), false);
    m_audioPlayer->Play(current, next, restart);
}

filters::AudioRequest PlayersController::BuildAudioRequest(const Storage::PlayFileInfo& record, bool current)
{
    // No file, or a file without sound.
    if (record.audioPath.empty())
        return {};
    // b, c and e are all continuous ms: the play position and the bounds of the record.
    const int64_t b = PinTime(m_currentPlayer);
    const utils::IntervalList& archive = m_playConverter->GetArchivePeriods();
    const utils::IntervalList& continuous = m_playConverter->GetContinuousPeriods();
    const int64_t c = utils::MapTimeBetweenIntervals(utils::MillisecondsFromPtime(record.period.begin()), archive,
                                                     continuous, 1);
    // The end is taken just after the record's last moment, so e - c is the full length.
    const int64_t e = utils::MapTimeBetweenIntervals(EndAfter(record.period.last()), archive, continuous, 1);
    // f is the record's startOffset divided by 1000, the offset that the sound starts from.
    const int64_t f = record.startOffset / 1000;
    if (!current)
        return {record.audioPath, record.streamTitle, f, e - c};
    if (b < c) {
        // Play has not reached the file yet: there is no sound now, and Tick restarts the audio
        // once the pin reaches c.
        m_audioStartTime = c;
        return {};
    }
    if (b < e)
        return {record.audioPath, record.streamTitle, f + (b - c), e - c};
    return {};
}

}  // namespace playback
