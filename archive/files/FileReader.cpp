/*
 * Reads the recorded frames of one camera from its archive files, either one at a time through
 * ReadFrame or through a play thread whose Run pass delivers frames to an attached receiver. Every
 * open goes through openFile, which takes a word ("first", "last", "prev", "next"), a "time …"
 * text or a file path, resolves it to a directory entry with findEntryForTime, findLastEntry or
 * openAdjacentFile, and hands the file to doOpenFile. Reads go through doReadFrame into
 * doReadFrameSwitch, which moves m_position by the read code; readFrameAt, readFrameExact and
 * rebuildExact turn predicted frames into decodable ones. m_playLock keeps play starts and single
 * reads apart, m_fileLock guards the frames reader and position, m_receiverLock the receiver, and
 * m_volumesLock the volume list. The compressor version and reader priority are read from the
 * registry once per process.
 */
#include "archive/files/FileReader.h"

#include "base/StringConv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "archive/files/FailureReports.h"
#include "archive/files/FrameCodecs.h"
#include "base/Log.h"
#include "base/Messages.h"
#include "base/RecordTime.h"
#include "base/Registry.h"
#include "base/VideoFrame.h"
#include "base/frames/FormatTags.h"

namespace {

// Registry key whose string values ReadVideoValue reads, opened for reading in the 32-bit registry
// view.
constexpr const char* kVideoKey = "SOFTWARE\\QOR\\Vindara\\Video";

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An empty path counts as missing without calling stat, and any stat failure counts as missing,
// not only a file that is absent.
bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Entries compare by their time span alone: volume, file id and protection are not looked at, so
// equal spans on two volumes count as one entry.
bool SameEntry(const VindaraFileSystem::DirEntry& a, const VindaraFileSystem::DirEntry& b) {
    return a.begin == b.begin && a.end == b.end;
}

// A frame has data only when both the buffer and its size are set; the frame pointer itself must
// not be null.
bool HasData(const VideoFrame* frame) { return frame->m_pData != nullptr && frame->m_cbData != 0; }

// Unix milliseconds of a local time stamp.
uint64_t UnixMsOf(const TSS& t) {
    // The stamp's archive-epoch milliseconds are turned into Unix milliseconds; a time before the
    // Unix epoch gives 0 instead of wrapping the unsigned subtraction.
    const uint64_t archive = t.ToUtcMilliseconds();
    return archive >= kArchiveUnixOffsetMs ? archive - kArchiveUnixOffsetMs : 0;
}

// The local time of Unix milliseconds as a plain date-time value.
boost::posix_time::ptime LocalPtimeOf(uint64_t unixMs) {
    // An empty stamp or one with an impossible date gives not_a_date_time rather than a wrong
    // date.
    const TSS t = TSS::FromUtc(unixMs + kArchiveUnixOffsetMs);
    if (t.IsEmpty() || !t.IsValidDate()) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    try {
        // The gregorian date constructor throws on out-of-range fields, which is caught below; the
        // milliseconds are taken modulo 1000 so a larger count cannot carry into the next second.
        return boost::posix_time::ptime(boost::gregorian::date(t.wYear, t.wMonth, t.wDay),
                                        boost::posix_time::hours(t.wHour) + boost::posix_time::minutes(t.wMinute) +
                                            boost::posix_time::seconds(t.wSecond) +
                                            boost::posix_time::milliseconds(t.dwMilliseconds % 1000));
    } catch (const std::exception&) {
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
}

// Each value is set once per process by its getter through call_once; a thread arriving during the
// first call waits until the value is stored.
std::once_flag g_compressorOnce;
int g_compressorVersion = 55;
std::once_flag g_priorityOnce;
int g_readerPriority = 0;

// A value that is missing from the registry comes back as an empty string, which the Make
// functions turn into their defaults.
std::string ReadVideoValue(const char* name) {
    RegistryKey key(kVideoKey, false, RegistryKey::kRead | RegistryKey::kWow64_32Key);
    return key.ReadString(name, "", 32);
}

}  // namespace

// --- process-wide values --------------------------------------------------------

int FileReader::MakeCompressorVersion(const std::string& text) {
    // An empty value gives 55; text that is not a number gives 0 through strtol. 122 and 124 are
    // both replaced by 110, and every other number passes through unchanged.
    if (text.empty()) return 55;
    const int value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return value == 122 || value == 124 ? 110 : value;
}

// Numbers outside -15..15 fall back to 0 instead of being clamped: "20" gives 0, "-3" gives -3,
// and non-numeric text gives 0.
int FileReader::MakeReaderPriority(const std::string& text) {
    if (text.empty()) return 0;
    const int value = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    return value > 15 || value < -15 ? 0 : value;
}

int FileReader::GetCompressorVersion() {
    // The registry is read only on the first call, so a value changed later takes effect only in a
    // new process.
    std::call_once(g_compressorOnce, [] { g_compressorVersion = MakeCompressorVersion(ReadVideoValue("CompressorVersion")); });
    return g_compressorVersion;
}

int FileReader::GetReaderPriority() {
    std::call_once(g_priorityOnce, [] { g_readerPriority = MakeReaderPriority(ReadVideoValue("ReaderPriority")); });
    return g_readerPriority;
}

// A dot counts as the extension only when it comes after the last slash, so dots in folder names
// are ignored. Each '_' of the extension becomes 'w': "D:/a.b/00001A.v_d" gives
// "D:/a.b/00001A.vwd". A name without an extension gets a bare "." appended. The companion name is
// returned only when that file exists, otherwise an empty string.
std::string GetCompanionFileName(const std::string& videoPath) {
    const size_t slash = videoPath.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = videoPath.rfind('.');
    std::string base = videoPath;
    std::string ext;
    if (dot != std::string::npos && dot >= nameStart) {
        base = videoPath.substr(0, dot);
        ext = videoPath.substr(dot);
    }
    for (char& c : ext)
        if (c == '_') c = 'w';
    if (ext.empty() || ext[0] != '.') ext.insert(ext.begin(), '.');
    const std::string companion = base + ext;
    return FileExists(companion) ? companion : std::string();
}

// --- life --------------------------------------------------------------------------

FileReader::FileReader(IFrameHook* hook, int camera, IFileReaderOwner* owner, const std::vector<Volume>& volumes)
    : FileProcessor(camera, owner, volumes),
      m_framesReader(owner ? owner->GetPFrameMode() : false),
      m_frameHook(hook),
      m_owner(owner) {
    // The compressor version is fetched here so that its registry read happens when the reader is
    // built rather than in the middle of a frame rebuild.
    GetCompressorVersion();
}

FileReader::~FileReader() {
    // The pause flag is cleared before stopping so that a paused thread is not left in its sleep
    // loop; the thread is stopped here even when StopPlay found no receiver and did nothing.
    m_paused = false;
    StopPlay();
    if (IsRunning()) Thread::Stop(false);
    SyncLock lock(m_fileLock);
    m_framesReader.Close();
}

bool FileReader::IsOpen() const {
    SyncLock lock(m_fileLock);
    return m_framesReader.IsReady();
}

bool FileReader::playThreadRunning() const { return IsRunning(); }

// Only the flag is set; the play thread sees it on its next pass and then polls every 10 ms
// without reading. Both Pause and Resume always return 1.
int FileReader::Pause() {
    m_paused = true;
    return 1;
}

int FileReader::Resume() {
    m_paused = false;
    return 1;
}

void FileReader::SetToken(const std::string& token) {
    SyncLock lock(m_valuesLock);
    m_token = token;
}

std::string FileReader::GetToken() const {
    SyncLock lock(m_valuesLock);
    return m_token;
}

void FileReader::SetSubSlaveId(const std::string& id) {
    SyncLock lock(m_valuesLock);
    m_subSlaveId = id;
}

std::string FileReader::GetSubSlaveId() const {
    SyncLock lock(m_valuesLock);
    return m_subSlaveId;
}

std::string FileReader::GetOpenFilePath() const {
    SyncLock lock(m_fileLock);
    return m_framesReader.IsReady() ? m_framesReader.GetFilePath() : std::string();
}

bool FileReader::isFaceCapture() const {
    // Only channels strictly above the owner's first face-capture id count; without an owner none
    // do.
    return m_owner && m_nChan > m_owner->GetFirstFaceCaptureId();
}

std::shared_ptr<VindaraFileSystem::Dir> FileReader::getDir() const {
    return m_owner ? m_owner->GetCameraDir(m_nChan) : nullptr;
}

// A null receiver is ignored. The event type follows isFaceCapture, and sub_slave_id is attached
// only when it is not empty. GetToken and GetSubSlaveId take m_valuesLock, so callers holding
// m_receiverLock take the two locks in that order.
void FileReader::sendEvent(IPlayReceiver* receiver, const char* action) const {
    if (!receiver) return;
    Event event(isFaceCapture() ? "CAM_FACECAPTURE" : "CAM", m_nChan, action);
    event.SetParam("token", GetToken());
    const std::string sub = GetSubSlaveId();
    if (!sub.empty()) event.SetParam("sub_slave_id", sub);
    receiver->SendMessage(event, 0);
}

// Copies the entry's volume, file id (cut to 32 bits), protection flag and the given folder into
// the reader and makes the entry current; no file is opened here.
void FileReader::takeEntry(const VindaraFileSystem::DirEntry& entry, const std::string& folder) {
    SetVolumeIndex(entry.volumeIndex);
    m_fileNumber = static_cast<int32_t>(entry.fileId);
    m_hourFolder = folder;
    m_protected = entry.isProtected;
    SetCurrentEntry(entry);
}

void FileReader::closeFramesReader() {
    m_framesReader.Close();
    // The open entry is forgotten together with the file so ReadFrame never prefers an entry whose
    // file is closed.
    m_openEntry = VindaraFileSystem::DirEntry::Empty();
}

// --- play -------------------------------------------------------------------------

int FileReader::StartPlay(std::shared_ptr<IPlayReceiver> receiver, int crossFiles, int rateLimit, int value,
                          int noWait, int direction) {
    // m_playLock keeps a play start apart from ReadFrame and GetFilePathForTime, which take it too
    // and stop any play first.
    SyncLock play(m_playLock);
    if (IsRunning()) {
        {
            SyncLock lock(m_receiverLock);
            // A running play is ended by dropping its receiver first, since Run ends its loop when
            // it sees none; the thread is resumed so a paused loop is not held, then stopped. No
            // PLAY_STOPPED event is sent on this path.
            m_receiver.reset();
        }
        Resume();
        if (IsRunning()) Thread::Stop(false);
    }
    {
        SyncLock lock(m_fileLock);
        m_framesReader.ResetPlayClock();
    }
    {
        SyncLock lock(m_receiverLock);
        m_receiver = std::move(receiver);
        if (m_receiver) {
            // The receiver may fill in the sub slave id for this channel; whatever it leaves is
            // stored back for later events and frame names.
            std::string sub = GetSubSlaveId();
            m_receiver->FillSubSlaveId(m_nChan, sub);
            SetSubSlaveId(sub);
            m_receiver->SetClientInfo(m_archiveClient, value);
            sendEvent(m_receiver.get(), "NEW_TOKEN");
        }
    }
    Resume();
    // The play parameters are replaced, and the delay, throttle state and speed are reset so a new
    // play starts without the previous one's rate-limit or back-pressure state.
    m_crossFiles = crossFiles;
    m_noWait = noWait;
    m_rateLimit = rateLimit;
    m_direction = direction;
    m_lastDelay = 0;
    m_throttled = 0;
    m_speed = 1.0;
    // The thread is held at its start until its priority is set: a short play
    // could otherwise end before the priority is given.
    if (!IsOpen() || !Thread::Start(kCreateSuspended, 0, "FileReader")) return 0;
    // The play thread runs even when its priority could not be set; only the return value of 0
    // reports that.
    const bool prioritySet = SetPriority(GetReaderPriority());
    Thread::Resume();
    return prioritySet ? 1 : 0;
}

int FileReader::StopPlay() {
    std::shared_ptr<IPlayReceiver> receiver;
    {
        // The receiver is taken out under its lock so Run sees it gone on its next check; with
        // none attached nothing is stopped and 0 is returned.
        SyncLock lock(m_receiverLock);
        receiver = std::move(m_receiver);
        m_receiver.reset();
        if (!receiver) return 0;
        receiver->Release();
        receiver->Detached(GetSubSlaveId(), m_nChan);
    }
    // The thread is stopped only after m_receiverLock is released, because Run takes that lock on
    // each pass.
    if (IsRunning()) {
        Resume();
        Thread::Stop(false);
    }
    // The stop event goes to the receiver that was just detached, after the thread has ended.
    sendEvent(receiver.get(), "PLAY_STOPPED");
    return 1;
}

// One pass of the play thread: true asks for another pass, false ends the play. Each pass delivers
// at most one frame.
bool FileReader::Run() {
    if (m_paused.load()) {
        SleepMs(10);
        return true;
    }
    // Direction 0 plays forward. After a change of file, forward play reads with ReadNext, which
    // reads frame 0 because doOpenFile leaves the position at -1, and backward play reads the last
    // frame.
    const bool forward = m_direction == 0;
    const int code = forward ? ReadNext : ReadPrev;
    const char* word = forward ? "next" : "prev";
    const int codeAfterChange = forward ? ReadNext : ReadLast;

    {
        SyncLock lock(m_receiverLock);
        if (!m_receiver) return false;
        // Back-pressure example: at 101 queued frames the thread starts waiting, still waits at
        // 80, and reads again once the queue is down to 50.
        const int queued = m_receiver->GetQueueLength(m_nChan);
        // Back-pressure with hysteresis: wait above 100 queued frames until
        // the receiver is down to 50.
        if (!m_throttled && queued > 100) {
            m_throttled = 1;
            SleepMs(10);
            return true;
        }
        if (m_throttled) {
            if (queued > 50) {
                SleepMs(10);
                return true;
            }
            m_throttled = 0;
        }
    }

    VideoFramePtr frame(new VideoFrame("", m_nChan), false);
    const double speed = m_speed.load();
    int ok = 0;
    uint32_t trailerFlag = 0;
    {
        SyncLock lock(m_fileLock);
        // The trailer flag is taken under the same lock as the read so both describe the same
        // file.
        ok = doReadFrame(frame.get(), code, nullptr, 0, speed);
        trailerFlag = m_framesReader.GetTrailerFlag();
    }
    // A failed read moves on to another file when crossing files is allowed, when the trailer flag
    // is 1, or always when playing backward. Each pass takes the file lock on its own; the loop
    // ends when openFile gives 0 or a file yields a frame, and tries again after an open failure
    // or an unreadable file.
    if (!ok && (m_crossFiles || trailerFlag == 1 || !forward)) {
        while (true) {
            SyncLock lock(m_fileLock);
            const int opened = openFile(word, nullptr, ReadTimeAnyHour);
            if (opened == 0) break;
            if (opened == 1 && doReadFrame(frame.get(), codeAfterChange, nullptr, 0, speed)) {
                ok = 1;
                break;
            }
        }
        // The last delay is cleared so the rate limit does not compare the new file's delays with
        // the old file's.
        m_lastDelay = 0;
    }

    if (!ok) {
        bool growing = false;
        // The file can still be growing only when waiting is allowed, files are crossed and the
        // trailer flag is 1; it is the newest file when the current entry spans the same time as
        // the directory's last entry.
        if (m_noWait == 0 && m_crossFiles && trailerFlag == 1) {
            if (auto dir = getDir()) {
                SyncLock lock(m_fileLock);
                growing = SameEntry(GetCurrentEntry(), dir->GetLastEntry());
            }
        }
        if (growing) {
            // The newest file of the camera is still being written: look again
            // later instead of ending the play.
            for (int i = 0; i < 100; ++i) {
                SleepMs(10);
                SyncLock lock(m_receiverLock);
                if (!m_receiver) return false;
            }
            return true;
        }
        // With nothing more to read, the play ends on its own: PLAY_STOP is sent, the receiver is
        // detached and dropped, and a later StopPlay then finds none and returns 0.
        SyncLock lock(m_receiverLock);
        if (m_receiver) {
            sendEvent(m_receiver.get(), "PLAY_STOP");
            m_receiver->Detached(GetSubSlaveId(), m_nChan);
            m_receiver.reset();
        }
        return false;
    }

    // Rate limit: frames too close to the last delivered one are dropped, and
    // so are predicted frames, so that only independently decodable frames go
    // out.
    if (m_rateLimit > 0) {
        // Example: a rate limit of 5 gives a window of 1000 / 5 - 10 = 190 ms; with a last delay
        // of 400, frames with delays 400..590 are dropped unless they are the file's last frame or
        // a key frame of a non-picture family. Above 100 the integer window is negative (200 gives
        // 5 - 10 = -5) and no frame falls inside it.
        const int d = m_lastDelay;
        const int window = 1000 / m_rateLimit - 10;
        const bool key = IsKeyFrame(frame.get()) != 0;
        if (d > 0 && frame->m_lDelay >= d && frame->m_lDelay <= d + window &&
            frame->m_nFrameNumber != frame->m_nTotalFrames - 1 &&
            (!key || GetVideoFormatFamily(frame.get()) == FamilyPicture))
            return true;
        // Under a rate limit every predicted frame of an inter-frame format is dropped, wherever
        // its delay falls.
        if (!key && IsInterFrameFormat(frame.get())) return true;
    }

    const std::string sub = GetSubSlaveId();
    if (!sub.empty()) {
        // The sub slave id is appended to the frame name after a "|".
        frame->m_strName += "|" + sub;
        SleepMs(1);
    }

    SyncLock lock(m_receiverLock);
    // The receiver may have been detached while the frame was read; the frame is then dropped and
    // the play ends.
    if (!m_receiver) return false;
    // Logs the first and the last frame of each file and the one that crosses
    // its middle. A one-frame file logs its frame once.
    const int t = std::abs(frame->m_nTotalFrames) - 1;
    bool logIt = true;
    int p = 0;
    if (t > 0) {
        p = std::abs(static_cast<int>(frame->m_nFrameNumber * 10000.0 / t));
        logIt = p % 5000 - static_cast<int>(10000.0 / t) < 0;
    }
    if (logIt) {
        const std::string time = frame->m_tssTime.ToString(true, true);
        Log()->Message("%s::FileReader ch=%05d %d%% -> time=%s; file=\"%s\"", GetLogPrefix().c_str(), frame->m_nChan,
                       p / 100, time.c_str(), frame->m_sFileId.c_str());
    }
    // The receiver gets the frame count with its sign flipped.
    frame->m_nTotalFrames = -frame->m_nTotalFrames;
    m_receiver->Deliver(sub, frame.get(), 0);
    // Only delivered frames set the delay the next rate-limit check compares with; dropped frames
    // leave it as it was.
    m_lastDelay = frame->m_lDelay;
    return true;
}

// --- single reads ---------------------------------------------------------------

int FileReader::ReadFrame(VideoFrame* frame, int code, IPlayReceiver* requester, int value) {
    // A single read always stops any play first, under m_playLock. The frame's file id field
    // carries the request: a path, or one of the words "first", "last", "prev", "prev!", "next" or
    // a "time …" text.
    if (!frame) return 0;
    SyncLock play(m_playLock);
    StopPlay();
    std::string w = frame->m_sFileId;

    // A ReadLast with "prev" while frames are left before the current one becomes a step back
    // inside the open file; the cleared file id keeps the file open instead of moving to the
    // previous one.
    if (code == ReadLast && w == "prev" && m_position > 0) {
        frame->m_sFileId.clear();
        code = ReadPrev;
    } else if (m_lastReadCode == ReadNext && code == ReadFirst && w == "next") {
        SyncLock lock(m_fileLock);
        if (m_position + 1 < static_cast<int64_t>(m_framesReader.GetFrameCount())) code = ReadNext;
    }
    m_lastReadCode = code;
    // "prev!" passes the check above unchanged, so it always opens the previous file, even in the
    // middle of the open one; after that it is handled as "prev".
    if (w == "prev!") {
        frame->m_sFileId = "prev";
        w = "prev";
    }

    SyncLock file(m_fileLock);
    const std::string text = frame->m_sFileId;
    // The open file's path is built only when a path was asked for.
    const std::string currentPath = text.empty() ? std::string() : GetFilePath(m_fileNumber, m_hourFolder.c_str());
    // A word never equals a file path, so any word opens a file; a path opens one only when it is
    // not the open file.
    if (!m_framesReader.IsReady() || (!text.empty() && text != currentPath)) {
        TSS time{};
        // The asked instant reaches openFileTime through this member and is cleared straight
        // after, so no later open can use it.
        m_askedInstant = frame->m_llTime > 0 ? static_cast<uint64_t>(frame->m_llTime) : 0;
        const int opened = openFile(text, &time, code);
        m_askedInstant = 0;
        if (opened != 1) {
            // Only a failed reopen of the current file or an empty request closes the reader; a
            // failure to reach another file returns 0 and leaves the reader as it is.
            if (text.empty() || text == currentPath) Close();
            return 0;
        }
        // A file opened by its path keeps the time the caller asked in it.
        if (!time.IsEmpty()) frame->m_tssTime = time;
    }

    // When the open file has no frame for the code, the walk goes to adjacent files until one
    // yields a frame or no file opens. Backward walks read each file's last frame; forward walks
    // repeat the code, so a ReadNext reads frame 0 of each file opened.
    if (!doReadFrame(frame, code, requester, value, 1.0)) {
        const bool backwards = w == "prev" || w == "last" || (w.empty() && code == ReadPrev);
        const char* word = backwards ? "prev" : "next";
        bool ok = false;
        while (openFile(word, nullptr, code) == 1) {
            if (doReadFrame(frame, backwards ? ReadLast : code, requester, value, 1.0)) {
                ok = true;
                break;
            }
        }
        if (!ok) return 0;
    }

    if (requester) {
        const std::string sub = GetSubSlaveId();
        if (!sub.empty()) frame->m_strName += "|" + sub;
        if (m_frameHook) {
            // The hook gets a reference of its own through AddRef before OnFrame. The requester is
            // remembered so DeleteCurrentFile can read for it later.
            frame->AddRef();
            m_frameHook->OnFrame(frame);
        }
        SyncLock lock(m_receiverLock);
        m_lastRequester = requester;
    }

    // The current entry follows the frame read: the entry of the open file
    // when the file was opened by it, so that the walk to the adjacent file
    // starts from the file actually played. The nearest entry to the frame
    // time may be another file's: where records overlap, and wherever the
    // entries were written by another clock than the frames' (every entry
    // then lies off its frames by one amount).
    if (auto dir = m_owner ? m_owner->GetCameraDir(frame->m_nChan) : nullptr) {
        // The frame's instant as its file's index tells it: its stamp alone
        // would put a frame of the repeated autumn hour's second occurrence
        // into the first, among the files of that hour.
        const int64_t instant = frame->GetTimestamp();
        // A frame with no positive instant is looked up at 0.
        const uint64_t t = instant > 0 ? static_cast<uint64_t>(instant) : 0;
        VindaraFileSystem::DirEntry entry = dir->FindNearestEntry(t);
        // The open entry wins over the nearest one only while its video path still names the file
        // the reader has open.
        if (m_openEntry.IsSet() && !SameEntry(entry, m_openEntry) &&
            m_owner->GetEntryFilePath(m_nChan, m_openEntry, kVideoLetter) == m_framesReader.GetFilePath())
            entry = m_openEntry;
        if (entry.IsSet()) takeEntry(entry, EntryFolderOf(entry.date));
    }
    return 1;
}

// The formatted folder is cached for one date and one time-zone generation and recomputed when
// either changes. The returned reference stays valid only until the next call.
const std::string& FileReader::EntryFolderOf(uint64_t date) {
    const uint64_t zone = TssTimeZone::UtcToLocalGeneration();
    if (!m_entryFolder.valid || m_entryFolder.date != date || m_entryFolder.zone != zone) {
        m_entryFolder.folder = FormatEntryDate(date);
        m_entryFolder.date = date;
        m_entryFolder.zone = zone;
        m_entryFolder.valid = true;
    }
    return m_entryFolder.folder;
}

int64_t FileReader::readPlain(VideoFrame* frame, int64_t n, double speed, bool backward, bool needPFrame) {
    // A negative frame number gives -1 without reading; otherwise the result is the number of the
    // frame actually read, negative on failure.
    if (n < 0) return -1;
    return m_framesReader.ReadFrame(*frame, static_cast<uint64_t>(n), needPFrame, true, speed, backward);
}

int FileReader::doReadFrame(VideoFrame* frame, int code, IPlayReceiver* requester, int value, double speed) {
    // Without an open file nothing is read. File and archive exceptions are logged, the reader is
    // closed and 0 is returned, so a caller's next openFile finds no open file; an error while
    // closing is logged as well.
    if (!m_framesReader.IsReady()) return 0;
    try {
        return doReadFrameSwitch(frame, code, requester, value, speed);
    } catch (const platform::FileException& e) {
        FailureReports::LogErrorLine(
            FailureReports::ReaderReadFrameFileError(GetLogPrefix(), m_framesReader.GetFilePath(), e));
    } catch (const platform::ArchiveException& e) {
        FailureReports::LogErrorLine(
            FailureReports::ReaderReadFrameArchiveError(GetLogPrefix(), m_framesReader.GetFilePath(), e));
    }
    try {
        closeFramesReader();
    } catch (const platform::FileException& e) {
        FailureReports::LogErrorLine(
            FailureReports::ReaderCloseError(GetLogPrefix(), m_framesReader.GetFilePath(), e));
    }
    return 0;
}

int FileReader::doReadFrameSwitch(VideoFrame* frame, int code, IPlayReceiver* requester, int value, double speed) {
    // The frame count and path are taken once before any case runs. The fallback re-enters with
    // value 0 and speed 1.0; ReadFirst never falls back and ReadLast falls back only to ReadFirst,
    // so at most three calls nest.
    const int64_t n = static_cast<int64_t>(m_framesReader.GetFrameCount());
    const std::string path = m_framesReader.GetFilePath();
    auto fallback = [&](int c) { return doReadFrameSwitch(frame, c, requester, 0, 1.0); };
    // A negative read result leaves the position where it was.
    auto setPosition = [&](int64_t read) {
        if (read >= 0) m_position = static_cast<int>(read);
    };
    // The cases test the position as it was when the read began, before any of them moves
    // m_position.
    const int position = m_position;

    switch (code) {
    case ReadFirst: {
        // Reading the first frame ends any rebuilt run and records the file's first frame format.
        m_reEncoded = 0;
        m_position = 0;
        setPosition(readPlain(frame, 0));
        if (HasData(frame) && !IsKeyFrame(frame))
            QOR_LOG_ERROR(Log(), "%s First frame is not PFrame. File: %s", GetLogPrefix().c_str(), path.c_str());
        m_firstFrameFormat = GetVideoFrameFormat(frame);
        break;
    }
    case ReadPrev:
        // At frame 0, or at -1 before any read, there is no previous frame and 0 is returned.
        if (position <= 0) return 0;
        setPosition(readPlain(frame, position - 1, speed, true));
        break;
    case ReadPrevExact:
        if (position <= 0) return 0;
        m_position = position - 1;
        if (!readFrameExact(frame, m_position, value)) return fallback(ReadFirst);
        break;
    case ReadNext:
        if (position >= n - 1) return 0;
        m_position = position + 1;
        // After a rebuilt frame the following frames are rebuilt too; a failed rebuild falls back
        // to the last frame.
        if (m_reEncoded) {
            if (!readFrameExact(frame, m_position, value)) return fallback(ReadLast);
        } else {
            setPosition(readPlain(frame, m_position, speed));
        }
        break;
    case ReadLast:
        // Already at the last frame, or in an empty file (position -1 >= 0 - 1), there is nothing
        // to read and 0 is returned. Backward play reads the last frame directly at the play
        // speed; every other caller gets it through readFrameAt.
        if (position >= n - 1) return 0;
        m_position = static_cast<int>(n - 1);
        if (m_direction != 0) {
            setPosition(readPlain(frame, m_position, speed, true));
        } else if (!readFrameAt(frame, value)) {
            return fallback(ReadFirst);
        }
        break;
    case ReadLastExact:
        if (position >= n - 1) return 0;
        m_position = static_cast<int>(n - 1);
        if (!readFrameExact(frame, value, 0)) return fallback(ReadFirst);
        break;
    case ReadNumber:
    case ReadNumberExact: {
        // The frame number comes from the frame passed in; one outside 0..count-1 reads nothing.
        const int64_t k = frame->m_nFrameNumber;
        if (k >= n || k < 0) return 0;
        m_position = static_cast<int>(k);
        setPosition(readPlain(frame, k));
        const int pos = m_position;
        // For a requester, a predicted frame of a format past 'g' or of an inter-frame format is
        // read again so it can be decoded: rebuilt exactly for ReadNumberExact, from its key frame
        // otherwise.
        if (requester && pos > 0 && pos < n && !IsKeyFrame(frame) &&
            (GetVideoFrameFormat(frame) > 'g' || IsInterFrameFormat(frame))) {
            const int r = code == ReadNumberExact ? readFrameExact(frame, pos, value) : readFrameAt(frame, value);
            if (!r) return fallback(ReadFirst);
        }
        break;
    }
    case ReadTimeAnyHour:
    case ReadTimeExact:
    case ReadTime: {
        const TSS t = frame->m_tssTime;
        // Apart from ReadTimeAnyHour, a time of exactly 00:00:00 is refused; its milliseconds are
        // not looked at.
        if (code != ReadTimeAnyHour && t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0) return 0;
        // A negative frame index means no frame fits the time, and the first frame is read
        // instead.
        const int64_t k = m_framesReader.ReadFrameAtTime(*frame, t, false, false);
        if (k < 0) return fallback(ReadFirst);
        m_position = static_cast<int>(k);
        const int r = code == ReadTimeExact ? readFrameExact(frame, m_position, value) : readFrameAt(frame, value);
        if (!r) return fallback(ReadFirst);
        break;
    }
    default:
        return 0;
    }

    // A last or numbered frame without data is replaced by the nearest earlier frame that has
    // data; other codes just fail.
    if ((code == ReadLast || code == ReadNumber) && !HasData(frame)) {
        for (int64_t i = static_cast<int64_t>(m_position) - 1; i >= 0; --i)
            if (readPlain(frame, i) >= 0 && HasData(frame)) break;
    }
    if (!HasData(frame)) return 0;

    // The frame is stamped with the open file's path, its position and the frame count of the
    // file.
    frame->m_sFileId = path;
    frame->m_nFrameNumber = m_position;
    frame->m_nTotalFrames = static_cast<int32_t>(n);
    if (m_framesReader.IsReady() && m_framesReader.GetHeaderIdMatch() == kHeaderIdDiffers) {
        // A file recorded under another password plays as a fixed picture.
        frame->FreeData();
        // The picture holds (m_bColor + 1) × width × height zeroed bytes: one plane when m_bColor
        // is 0, two when it is 1. The message is copied in with its terminating zero.
        const uint32_t size = static_cast<uint32_t>((frame->m_bColor + 1) * kPasswordImageWidth * kPasswordImageHeight);
        if (!frame->AllocData(size)) return 0;
        std::memset(frame->m_pData, 0, size);
        static const char kText[] = "password error";
        std::memcpy(frame->m_pData, kText, sizeof kText);
        frame->m_cbData = size;
        frame->m_nWidth = kPasswordImageWidth;
        frame->m_nHeight = kPasswordImageHeight;
        frame->m_nFormat = 0;
    }
    return 1;
}

int FileReader::readFrameAt(VideoFrame* frame, int back) {
    // A frame read this way is no longer a rebuilt one.
    m_reEncoded = 0;
    const int64_t read = readPlain(frame, m_position);
    if (read < 0) return 0;
    // The frame read is the position: a time after the last frame of a file
    // read without its index asks for frame "count", and gets count - 1.
    m_position = static_cast<int>(read);
    // Without an owner or outside P-frame mode the plain frame is the result.
    if (!m_owner || !m_owner->GetPFrameMode()) return 1;

    m_firstFrameFormat = GetVideoFrameFormat(frame);
    const bool key = IsKeyFrame(frame) != 0;
    const bool inter = IsInterFrameFormat(frame) != 0;
    // A predicted inter-frame frame, or any inter-frame frame asked with a non-zero back, is read
    // again in P-frame mode from back frames earlier, at 0 at the least; success then needs a
    // start above frame 0 and a key frame.
    if ((inter && !key) || (inter && back != 0)) {
        const int d = m_position - back;
        const int64_t got = readPlain(frame, d > 0 ? d : 0, 1.0, false, true);
        if (got >= 0) m_position = static_cast<int>(got);
        return d > 0 && IsKeyFrame(frame) ? 1 : 0;
    }
    // For other formats past 'g', a predicted frame is joined with the key frame read in P-frame
    // mode at the same position; when that read yields no data the frame's data is freed, so the
    // caller sees no data and fails.
    if (!key && GetVideoFrameFormat(frame) > 'g') {
        VideoFramePtr keyFrame(new VideoFrame("", m_nChan), false);
        readPlain(keyFrame.get(), m_position, 1.0, false, true);
        if (HasData(keyFrame.get())) {
            VideoFramePtr joined = MakeFrameWithKeyHeader(keyFrame.get(), frame);
            if (joined) frame->CopyWithData(*joined);
        } else {
            frame->FreeData();
        }
    }
    return 1;
}

// Key frames, and non-inter-frame formats below 'h', are returned as read. Otherwise readFrameAt
// goes back to a key frame, and when that lies before the target the frames up to the target are
// rebuilt; landing at or past the target returns readFrameAt's result.
int FileReader::readFrameExact(VideoFrame* frame, int target, int back) {
    m_reEncoded = 0;
    const int64_t read = readPlain(frame, m_position);
    if (read < 0) return 0;
    m_position = static_cast<int>(read);
    const int format = GetVideoFrameFormat(frame);
    if (IsKeyFrame(frame) || (format < 'h' && !IsInterFrameFormat(frame))) return 1;
    const int r = readFrameAt(frame, back);
    if (!(IsInterFrameFormat(frame) && m_position < target)) return r;
    return rebuildExact(frame, target);
}

// Decodes the frame at the current position and each following one up to the target, keeping only
// the last picture, then compresses that picture into the frame as one whole compressed frame.
// Example: a key frame at 20 and a target of 23 decode 20, 21, 22 and 23, and the frame ends up
// holding frame 23 with the position at 23.
int FileReader::rebuildExact(VideoFrame* frame, int target) {
    // The decompressor is made on first use and kept for later rebuilds.
    if (!m_decompressor) m_decompressor = FrameCodecs::CreateDecompressor();
    if (!m_decompressor) {
        QOR_LOG_ERROR(Log(), "%s::FileReader can't rebuild frame %d of %s: no frame decompressor is installed",
                      GetLogPrefix().c_str(), target, m_framesReader.GetFilePath().c_str());
        return 0;
    }
    VideoFramePtr picture;
    try {
        picture = m_decompressor->Decompress(frame, 0);
        // The frame's buffer is freed after each decode and refilled by the next read; on any
        // error the frame is left without data.
        frame->FreeData();
        while (m_position < target) {
            const int next = m_position + 1;
            if (readPlain(frame, next) < 0) return 0;
            m_position = next;
            picture = m_decompressor->Decompress(frame, 0);
            frame->FreeData();
            if (!picture || !picture->m_pData) return 0;
        }
    } catch (const std::exception& e) {
        QOR_LOG_ERROR(Log(), "%s::FileReader can't rebuild frame %d of %s: %s", GetLogPrefix().c_str(), target,
                      m_framesReader.GetFilePath().c_str(), e.what());
        frame->FreeData();
        return 0;
    }
    if (!picture || !picture->m_pData || picture->m_nWidth <= 0) return 0;

    const int version = GetCompressorVersion();
    // The compressor is made again whenever the process-wide version differs from the one it was
    // started with.
    if (!m_compressor || m_compressor->GetVersion() != version) {
        m_compressor = FrameCodecs::CreateCompressor();
        if (!m_compressor) {
            QOR_LOG_ERROR(Log(), "%s::FileReader can't rebuild frame %d of %s: no frame compressor is installed",
                          GetLogPrefix().c_str(), target, m_framesReader.GetFilePath().c_str());
            return 0;
        }
        m_compressor->Init(0, version);
    }
    // OtherColor pictures use layout 0, YUV 4:2:0 pictures layout 1, all others layout 2.
    const int layout =
        picture->m_nFormat == FrameFormatOtherColor ? 0 : (picture->m_nFormat == FrameFormatYuv420 ? 1 : 2);
    std::vector<uint8_t> packed;
    // The pixels may point into packed, which therefore stays in scope until Compress has
    // returned.
    const uint8_t* pixels = picture->ContiguousData(packed);
    if (!pixels) return 0;
    int size = 0;
    try {
        size = m_compressor->Compress(pixels, 2, picture->m_nWidth, picture->m_nHeight, picture->m_bColor,
                                      1, layout);
    } catch (const std::exception&) {
        // A compressor that threw is dropped, so the next rebuild makes a new one.
        m_compressor.reset();
        return 0;
    }
    if (size <= 0) return 0;
    if (!frame->AllocData(static_cast<uint32_t>(size))) return 0;
    std::memcpy(frame->m_pData, m_compressor->GetOutput(), static_cast<size_t>(size));
    frame->m_cbData = static_cast<uint32_t>(size);
    frame->m_nWidth = picture->m_nWidth;
    frame->m_nHeight = picture->m_nHeight;
    frame->m_nFormat = FrameFormatCompressed;
    // Marks the frame as rebuilt, so that following ReadNext reads are rebuilt too.
    m_reEncoded = 1;
    return 1;
}

// --- opening files --------------------------------------------------------------

int FileReader::openFile(const std::string& text, TSS* timeOut, int code) {
    if (text == "first") {
        auto dir = getDir();
        if (!dir) return 0;
        while (true) {
            // The entry is copied before opening, because a failed doOpenFile may clear the
            // current entry. An entry whose file does not open is removed from the directory and
            // the search repeats until one opens or none is left.
            if (findEntryForTime(TSS{}, 0) == 0) return 0;
            const auto entry = GetCurrentEntry();
            if (doOpenFile(m_fileNumber, m_hourFolder) == 1) {
                m_openEntry = entry;
                return 1;
            }
            dir->RemoveEntry(entry);
        }
    }
    if (text == "prev") return openAdjacentFile(false);
    if (text == "next") return openAdjacentFile(true);
    if (text == "last") {
        auto dir = getDir();
        if (!dir) return 0;
        while (true) {
            // A missing file for the newest entry ends the search with 0 and keeps that entry;
            // only an entry whose file exists but does not open is removed.
            if (findLastEntry() == 0) return 0;
            const auto entry = GetCurrentEntry();
            if (doOpenFile(m_fileNumber, m_hourFolder) == 1) {
                m_openEntry = entry;
                return 1;
            }
            dir->RemoveEntry(entry);
        }
    }
    // Texts starting with "time" open by time; texts starting with "find" are refused.
    if (text.rfind("time", 0) == 0) return openFileTime(text, timeOut, code);
    if (text.rfind("find", 0) == 0) return 0;

    std::vector<std::string> parts;
    {
        size_t start = 0;
        // The path is split at both kinds of slash, and empty parts are dropped, so doubled
        // slashes do not matter.
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '/' || text[i] == '\\') {
                if (i > start) parts.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
    }
    if (parts.size() < 2) {
        QOR_LOG_ERROR(Log(), "%s::FileReader::openFile(). Incorrect path: %s, this = %p", GetLogPrefix().c_str(),
                      text.c_str(), static_cast<const void*>(this));
        return 0;
    }
    const std::string& name = parts.back();
    const std::string& folder = parts[parts.size() - 2];
    // In a PROTECTED folder the file name is words separated by blanks, the third of them being
    // the hex file id; elsewhere the whole name is the id. strtoul stops at the first character
    // that is not hex, so "0001A2.vid" gives 0x1A2, and an empty id gives 0.
    const bool isProtected = folder == "PROTECTED";
    std::string idText = name;
    if (isProtected) {
        const auto words = SplitBlankSeparated(name);
        idText = words.size() > 2 ? words[2] : std::string();
    }
    const int64_t fileId = static_cast<int64_t>(std::strtoul(idText.c_str(), nullptr, 16));
    m_protected = isProtected ? 1 : 0;
    // The text itself is opened as the path.
    if (doOpenFile(fileId, folder, text) != 1) return 0;

    auto dir = getDir();
    // Without a camera directory the opened file counts as success with no entry taken.
    if (!dir) return 1;
    // Find the directory entry of the file from its folder's date and hour.
    const auto words = SplitBlankSeparated(isProtected ? name : folder);
    TSS date{};
    if (words.size() < 2 || !date.ParseDate(words[0].c_str())) return 0;
    date.wHour = static_cast<uint16_t>(std::strtol(words[1].c_str(), nullptr, 10));
    const int64_t hour = static_cast<int64_t>(UnixMsOf(date) / 3600000);
    bool found = false;
    VindaraFileSystem::DirEntry match = VindaraFileSystem::DirEntry::Empty();
    // The callback returns true to go on scanning and false once the match is found. A file that
    // opened but has no matching entry still gives 0.
    dir->ForEachEntryInHour(static_cast<int32_t>(hour), [&](const VindaraFileSystem::DirEntry& e) {
        if (e.fileId != static_cast<uint32_t>(fileId) || (e.isProtected != 0) != isProtected) return true;
        const std::string entryFolder = FormatEntryDate(e.date);
        if (!isProtected && entryFolder != folder) return true;
        TSS start = TSS::FromUtc(e.begin + kArchiveUnixOffsetMs);
        if (start.wHour != date.wHour) return true;
        TSS startDate = start.DateOnly();
        TSS parsedDate = date.DateOnly();
        if (!IsSameArchiveTime(startDate, parsedDate)) return true;
        match = e;
        found = true;
        return false;
    });
    if (found) {
        takeEntry(match, isProtected ? FormatEntryDate(match.date) : folder);
        m_openEntry = match;
    }
    return found ? 1 : 0;
}

int FileReader::openFileTime(const std::string& text, TSS* timeOut, int code) {
    // The date is the second word and the time, when present, the third; any invalid date or field
    // out of range refuses the open before anything is searched.
    const auto words = SplitBlankSeparated(text);
    TSS time{};
    const bool dateOk = words.size() > 1 && time.ParseDate(words[1].c_str());
    if (words.size() > 2) time.ParseTime(words[2].c_str());
    if (!dateOk || !time.IsValidDate() || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 ||
        time.dwMilliseconds > 999) {
        QOR_LOG_ERROR(Log(), "%s::FileReader can't open file %s. Filename is invalid", GetLogPrefix().c_str(),
                      text.c_str());
        return 0;
    }
    if (timeOut) *timeOut = time;
    // The instant asked with the time, when it is one the time names.
    uint64_t instant = 0;
    // The asked instant is used only when it is one of the UTC instants this local time names, as
    // with a repeated autumn hour; otherwise the local time alone decides.
    if (m_askedInstant != 0) {
        const LocalTimeOccurrences at = UtcOccurrencesOf(time);
        const uint64_t asked = m_askedInstant + kArchiveUnixOffsetMs;
        if (asked == at.first || asked == at.second) instant = m_askedInstant;
    }

    // For ReadTime and ReadTimeExact, a probe search finds the entry of the time; when it is
    // another file than the open one, the open one is closed. The file id and folder are then put
    // back as they were.
    if (code == ReadTimeExact || code == ReadTime) {
        const int32_t fileId = m_fileNumber;
        const std::string folder = m_hourFolder;
        findEntryForTime(time, 3, instant);
        if ((m_fileNumber != fileId || m_hourFolder != folder) && m_framesReader.IsReady()) closeFramesReader();
        m_fileNumber = fileId;
        m_hourFolder = folder;
    }
    // Years before 1975 are raised to 1975.
    if (time.wYear < 1975) time.wYear = 1975;
    auto dir = getDir();
    if (!dir) {
        QOR_LOG_ERROR(Log(), "%s::FileReader::GetDir for %d failed", GetLogPrefix().c_str(), m_nChan);
        return 0;
    }
    // findEntryForTime gives 2 when the time is at or before the nearest entry's end and 1 when
    // past it; in the latter case ReadTime asks for an entry containing the time and gives up
    // without one. Entries whose file will not open are removed and the search repeats.
    while (true) {
        int r = findEntryForTime(time, 3, instant);
        if (r == 0) return 0;
        if (r == 1 && code == ReadTime && findEntryForTime(time, 2, instant) == 0) return 0;
        const auto entry = GetCurrentEntry();
        if (doOpenFile(m_fileNumber, m_hourFolder) == 1) {
            m_openEntry = entry;
            break;
        }
        dir->RemoveEntry(entry);
    }

    // Unless the text asks for "time_first", the position is set to the frame at the time, or to
    // -1 when the time is before frame 0 or no frame fits, so the next ReadNext reads frame 0.
    // Exceptions are logged, the position is left as it was, and the open still succeeds.
    if (text.find("time_first") == std::string::npos && m_framesReader.IsReady()) {
        try {
            VideoFramePtr scratch(new VideoFrame("", m_nChan), false);
            const int64_t k = m_framesReader.ReadFrameAtTime(*scratch, time, false, false);
            const int64_t count = static_cast<int64_t>(m_framesReader.GetFrameCount());
            if (k >= 0 && k < count && (k != 0 || !TSS::IsEarlier(time, m_framesReader.GetFrameTime(0))))
                m_position = static_cast<int>(k);
            else
                m_position = -1;
        } catch (const platform::FileException& e) {
            LogException(e, "FileReader::openFileTime");
        } catch (const platform::ArchiveException& e) {
            FailureReports::LogErrorLine(FailureReports::ReaderOpenFileTimeArchiveError(GetLogPrefix(), e));
        }
    }
    return 1;
}

int FileReader::findEntryForTime(const TSS& time, int mode, uint64_t instant) {
    // A non-zero instant overrides the local time, so a repeated hour can be told apart.
    const uint64_t m = instant != 0 ? instant : UnixMsOf(time);
    // The current entry is cleared first, so a 0 return leaves none.
    ClearCurrentEntry();
    auto dir = getDir();
    if (!dir) return 0;
    while (true) {
        VindaraFileSystem::DirEntry entry;
        bool atOrBeforeEnd = false;
        switch (mode) {
        // Mode 0 takes the nearest entry, 1 the one before the time, 2 FindEntry's, and 3 the
        // nearest one while also noting whether the time is at or before its end.
        case 0: entry = dir->FindNearestEntry(m); break;
        case 1: entry = dir->FindEntryBefore(m); break;
        case 2: entry = dir->FindEntry(m); break;
        case 3:
            entry = dir->FindNearestEntry(m);
            atOrBeforeEnd = m <= entry.end;
            break;
        default: return 0;
        }
        if (!entry.IsSet()) return 0;
        std::string folder = FormatEntryDate(entry.date);
        bool found = FileExists(m_owner->GetEntryFilePath(m_nChan, entry, kVideoLetter));
        if (!found) {
            // Older archives keep their files in folders named by the date alone.
            SyncLock lock(m_volumesLock);
            // The date-only folder is the first eight characters of the formatted date, looked up
            // on the entry's volume under the volume lock.
            if (entry.volumeIndex < m_volumes.size() && folder.size() >= 8) {
                const std::string shortFolder = folder.substr(0, 8);
                if (FileExists(m_volumes[entry.volumeIndex].GetFilePath(m_nChan, entry.fileId, shortFolder))) {
                    folder = shortFolder;
                    found = true;
                }
            }
        }
        if (!found) {
            // An entry whose file is found in neither folder is removed from the directory, so
            // each call can shrink it before the search repeats.
            dir->RemoveEntry(entry);
            continue;
        }
        takeEntry(entry, folder);
        // 2 only in mode 3 when the time is at or before the entry's end; 1 for any other found
        // entry.
        return mode == 3 && atOrBeforeEnd ? 2 : 1;
    }
}

int FileReader::findLastEntry() {
    ClearCurrentEntry();
    auto dir = getDir();
    if (!dir) return 0;
    const auto entry = dir->GetLastEntry();
    if (!entry.IsSet()) return 0;
    std::string folder = FormatEntryDate(entry.date);
    takeEntry(entry, folder);
    // The start of the newest file is kept as a local time stamp.
    m_currentFileStart = TSS::FromUtc(entry.begin + kArchiveUnixOffsetMs);
    if (FileExists(m_owner->GetEntryFilePath(m_nChan, entry, kVideoLetter))) return 1;
    SyncLock lock(m_volumesLock);
    if (entry.volumeIndex < m_volumes.size() && folder.size() >= 8) {
        const std::string shortFolder = folder.substr(0, 8);
        if (FileExists(m_volumes[entry.volumeIndex].GetFilePath(m_nChan, entry.fileId, shortFolder))) {
            m_hourFolder = shortFolder;
            return 1;
        }
    }
    // The entry stays in the directory here; only the current entry is cleared.
    ClearCurrentEntry();
    return 0;
}

int FileReader::openAdjacentFile(bool forward) {
    auto dir = getDir();
    if (!dir) return 0;
    m_framesReader.ResetPlayClock();
    // At the directory's last entry going forward, or its first going back, there is no adjacent
    // file and 0 is returned at once.
    const bool volumeValid = GetVolumeIndex() >= 0 && static_cast<size_t>(GetVolumeIndex()) < GetVolumeCount();
    if (volumeValid) {
        const auto edge = forward ? dir->GetLastEntry() : dir->GetFirstEntry();
        if (SameEntry(GetCurrentEntry(), edge) && GetCurrentEntry().IsSet()) return 0;
    }
    TSS c{};
    // The walk keeps its own cursor: a file that turns out missing empties
    // the current entry, and the walk must go on past it.
    VindaraFileSystem::DirEntry cursor = GetCurrentEntry();
    while (true) {
        VindaraFileSystem::DirEntry entry = VindaraFileSystem::DirEntry::Empty();
        // Forward walks take FindEntry one millisecond past the cursor's start, backward walks
        // FindEntryBefore one millisecond before it.
        if (volumeValid && cursor.IsSet())
            entry = forward ? dir->FindEntry(cursor.begin + 1) : dir->FindEntryBefore(cursor.begin - 1);
        // doOpenFile changes the file number only when a file opens, so this stays the creation
        // time of the file the walk started from.
        c = GetFileCreationTime(m_fileNumber, m_hourFolder);
        if (!entry.IsSet()) break;
        SetVolumeIndex(entry.volumeIndex);
        m_protected = entry.isProtected;
        SetCurrentEntry(entry);
        if (doOpenFile(entry.fileId, FormatEntryDate(entry.date)) == 1) {
            SetCurrentEntry(entry);
            m_openEntry = entry;
            return 1;
        }
        dir->RemoveEntry(entry);
        cursor = entry;
    }
    // No directory entry: try the neighbouring file id in the same folder.
    if (!forward && m_fileNumber == 0) return 0;
    const int32_t next = forward ? m_fileNumber + 1 : m_fileNumber - 1;
    const TSS t = GetFileCreationTime(next, m_hourFolder);
    if (t.IsEmpty()) return 0;
    // The neighbouring id is taken only when its creation time does not go against the walk: not
    // later than the current file's going back, not earlier going forward.
    if (!forward && TSS::IsLater(t, c)) return 0;
    if (forward && TSS::IsEarlier(t, c)) return 0;
    m_fileNumber = next;
    return doOpenFile(next, m_hourFolder);
}

int FileReader::doOpenFile(int64_t fileId, const std::string& folder, const std::string& givenPath) {
    std::string path = givenPath;
    // A given path is used as it is; otherwise protected files take the protected path and the
    // rest the folder path.
    if (path.empty()) path = m_protected ? GetProtectedFilePath(fileId) : GetFilePath(fileId, folder.c_str());
    Log()->Message("%s::FileReader::doOpenFile() filename = %s, this = %p", GetLogPrefix().c_str(), path.c_str(),
                   static_cast<const void*>(this));
    // A file that is already open counts as opened and keeps its position.
    if (m_framesReader.IsReady() && IsCurrentFile(path)) return 1;
    if (!FileExists(path)) {
        QOR_LOG_ERROR(Log(), "%s File does not exist to read: %s", GetLogPrefix().c_str(), path.c_str());
        // A missing file clears the current entry and gives 0; a file that exists but does not
        // open gives -1 and closes the reader.
        ClearCurrentEntry();
        return 0;
    }
    try {
        if (m_framesReader.Open(path, -1)) {
            m_fileNumber = static_cast<int32_t>(fileId);
            m_hourFolder = folder;
            // A freshly opened file starts at -1 so the next ReadNext reads frame 0. The open
            // entry is cleared here; callers set it after a successful open.
            m_position = -1;
            m_openEntry = VindaraFileSystem::DirEntry::Empty();
            ChangeSignal();
            return 1;
        }
        QOR_LOG_ERROR(Log(), "%s Can't open file to read: %s, Error = %d", GetLogPrefix().c_str(), path.c_str(), errno);
        closeFramesReader();
        return -1;
    } catch (const platform::FileException& e) {
        LogException(e, "FileReader::doOpenFile");
        try {
            closeFramesReader();
        } catch (const platform::FileException& again) {
            LogException(again, "FileReader::doOpenFile");
        }
        return 0;
    }
}

// --- other operations ---------------------------------------------------------

bool FileReader::IsCurrentFile(const std::string& name) const {
    // m_fileLock is taken again here while doOpenFile already holds it.
    SyncLock lock(m_fileLock);
    return m_framesReader.IsReady() && m_framesReader.GetFilePath() == name;
}

void FileReader::Close(bool flag) {
    // The current entry is cleared and the play stopped before the file lock is taken and the file
    // closed.
    ClearCurrentEntry();
    StopPlay();
    SyncLock lock(m_fileLock);
    FileProcessor::Close(flag);
    closeFramesReader();
}

int FileReader::CloseFile(const char* name) {
    // A null name closes whatever is open; a name that is not the open file closes nothing and
    // gives 0.
    if (name && !IsCurrentFile(name)) return 0;
    Log()->Message("%s::FileReader::CloseFile() name = %s, this = %p", GetLogPrefix().c_str(), name ? name : "",
                   static_cast<const void*>(this));
    Close();
    return 1;
}

int FileReader::OpenEntryFile(const VindaraFileSystem::DirEntry& entry) {
    SyncLock lock(m_fileLock);
    // With any file already open, 1 is returned and the given entry is not opened. A failed open
    // closes the reader.
    if (m_framesReader.IsReady()) return 1;
    SetVolumeIndex(entry.volumeIndex);
    SetCurrentEntry(entry);
    m_protected = entry.isProtected;
    if (doOpenFile(entry.fileId, FormatEntryDate(entry.date)) == 1) {
        m_openEntry = entry;
        return 1;
    }
    Close();
    return 0;
}

int FileReader::DeleteCurrentFile() {
    // Nothing is deleted while a play runs. The reader first moves to the next frame, or back to
    // the previous one when there is no next, so that it leaves the file before it is removed.
    if (IsRunning()) return 0;
    // What is deleted is fixed before the reader moves on: the read below
    // changes the current entry and may change the volume.
    VindaraFileSystem::DirEntry entry;
    std::string path;
    {
        SyncLock lock(m_fileLock);
        entry = GetCurrentEntry();
        path = m_framesReader.IsReady() ? m_framesReader.GetFilePath() : GetFilePath(m_fileNumber, m_hourFolder.c_str());
    }
    IPlayReceiver* requester = nullptr;
    {
        SyncLock lock(m_receiverLock);
        requester = m_lastRequester;
    }
    {
        VideoFramePtr frame(new VideoFrame("", m_nChan), false);
        if (!ReadFrame(frame.get(), ReadNext, requester, 0)) {
            VideoFramePtr back(new VideoFrame("", m_nChan), false);
            ReadFrame(back.get(), ReadPrev, requester, 0);
        }
    }
    // The entry leaves the directory and the owner is asked to remove the file by path.
    if (auto dir = getDir(); dir && entry.IsSet()) dir->RemoveEntry(entry);
    if (m_owner && !path.empty()) m_owner->RemoveFile(path.c_str(), 0, 0);
    SyncLock lock(m_fileLock);
    ClearCurrentEntry();
    return 1;
}

// An empty time text parses to an empty stamp. On success the text is replaced by the file's
// creation time; on any failure an empty path is returned and the text is left as it was.
std::string FileReader::GetFilePathForTime(std::string& timeText) {
    SyncLock play(m_playLock);
    StopPlay();
    TSS time{};
    if (!timeText.empty()) time.Parse(timeText.c_str());
    SyncLock file(m_fileLock);
    // Mode 2 is used, so the path is that of FindEntry's entry for the time.
    if (findEntryForTime(time, 2) == 0) return std::string();
    std::string path;
    {
        SyncLock lock(m_volumesLock);
        if (m_volumeIndex >= 0 && static_cast<size_t>(m_volumeIndex) < m_volumes.size())
            path = m_volumes[static_cast<size_t>(m_volumeIndex)].GetFilePath(m_nChan, m_fileNumber, m_hourFolder);
    }
    uint64_t unixMs = 0;
    int error = 0;
    if (path.empty() || !GetFileCreationUnixMs(path, unixMs, error)) return std::string();
    timeText = TSS::FromUtc(unixMs + kArchiveUnixOffsetMs).ToString(true, false);
    return path;
}

Storage::PlayFileInfo FileReader::GetCurrentFileInfo(int which) {
    Storage::PlayFileInfo info;
    SyncLock file(m_fileLock);
    // Without a valid volume or a current entry the returned info stays default.
    if (GetVolumeIndex() < 0 || static_cast<size_t>(GetVolumeIndex()) >= GetVolumeCount()) return info;
    VindaraFileSystem::DirEntry e = GetCurrentEntry();
    if (!e.IsSet()) return info;
    auto dir = getDir();
    // which 1 asks for the file after the current one; without a directory it yields no entry and
    // default info.
    if (which == 1) e = dir ? dir->FindEntry(e.begin + 1) : VindaraFileSystem::DirEntry::Empty();
    if (!e.IsSet()) return info;
    const VindaraFileSystem::DirEntry after = dir ? dir->FindEntry(e.begin + 1) : VindaraFileSystem::DirEntry::Empty();
    // The period ends where the next entry begins, or at the entry's own end when there is none,
    // so a gap between files counts to the earlier file.
    const uint64_t end = after.IsSet() ? after.begin : e.end;
    {
        SyncLock lock(m_volumesLock);
        if (e.volumeIndex < m_volumes.size())
            info.videoPath = m_volumes[e.volumeIndex].GetFilePath(m_nChan, e.fileId, FormatEntryDate(e.date));
    }
    // The audio path is the companion file, or empty when that does not exist.
    info.audioPath = GetCompanionFileName(info.videoPath);
    info.period = boost::posix_time::time_period(LocalPtimeOf(e.begin), LocalPtimeOf(end));
    info.startOffset = 0;
    return info;
}
