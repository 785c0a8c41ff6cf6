/*
 * Keeps each channel's timed title text in memory, grouped by stream id, and writes it as XML
 * archive files next to the recorded files, one per directory entry. AddText marks nodes changed.
 * SaveChanged turns runs of changed nodes into merged time ranges and rewrites every entry file
 * those ranges touch, with all streams limited to that entry's window. It then clears flags only
 * for nodes whose every file was written, and prunes older written nodes. LoadTitlesFile checks an
 * XML file and merges its nodes into the channel. TitlesManager owns the channels and runs a
 * worker that saves them all each period and once more on Stop.
 */
#include "archive/files/Titles.h"


#include <set>
#include <sstream>

#include <boost/archive/xml_woarchive.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/version.hpp>

#include "archive/files/XmlArchiveCheck.h"
#include "base/StringConv.h"
#include "base/Thread.h"

namespace VindaraFileSystem {

namespace {

namespace pt = boost::posix_time;

// Base for the Unix millisecond conversions below.
const TitleTime kEpoch(boost::gregorian::date(1970, 1, 1));

// Nodes a save selected, so the caller can clear their changed flags once the
// file is in place.
using WrittenNodes = std::vector<TitleNode*>;

// boost writes special values as words such as "+infinity", which from_iso_string cannot read
// back, hence the explicit cases in ParseTimestamp.
std::wstring FormatTimestamp(const TitleTime& t) { return pt::to_iso_wstring(t); }

// Returns false for not-a-date-time or text from_iso_string rejects; the caller then marks the
// node unusable.
bool ParseTimestamp(const std::wstring& text, TitleTime& t) {
    if (text == L"+infinity") {
        t = TitleTime(boost::posix_time::pos_infin);
        return true;
    }
    if (text == L"-infinity") {
        t = TitleTime(boost::posix_time::neg_infin);
        return true;
    }
    try {
        t = pt::from_iso_string(WStringToString(text));
        return !t.is_not_a_date_time();
    } catch (const std::exception&) {
        return false;
    }
}

// Special values and times at or before the epoch all give 0, so +infinity maps to 0 too; epoch
// plus 1.5 s gives 1500.
uint64_t ToUnixMs(const TitleTime& t) {
    if (t.is_special() || t <= kEpoch) return 0;
    return static_cast<uint64_t>((t - kEpoch).total_milliseconds());
}

TitleTime FromUnixMs(uint64_t ms) { return kEpoch + pt::milliseconds(static_cast<int64_t>(ms)); }

// One title node as a Timestamp element followed by a Text element.
struct NodeSerializer {
    TitleTime time;
    std::wstring text;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        const std::wstring Timestamp = FormatTimestamp(time);
        ar << BOOST_SERIALIZATION_NVP(Timestamp);
        // Characters XML cannot hold are left out by the file's writer.
        ar << boost::serialization::make_nvp("Text", text);
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int) {
        std::wstring Timestamp;
        ar >> BOOST_SERIALIZATION_NVP(Timestamp);
        ar >> boost::serialization::make_nvp("Text", text);
        // Text is read before the time is judged, so the archive stays in step even when the node
        // is later dropped.
        if (!ParseTimestamp(Timestamp, time)) time = TitleTime(boost::posix_time::not_a_date_time);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// On save, writes the nodes of one stream within [begin, end] plus the node in effect at begin; on
// load, builds a fresh stream from the file.
struct StreamSerializer {
    std::wstring id;
    std::shared_ptr<TitlesStream> stream;
    TitleTime begin;
    TitleTime end;
    WrittenNodes* written = nullptr;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        ar << boost::serialization::make_nvp("Id", id);
        auto& nodes = stream->nodes;
        // The title in effect at begin, or the first node when none is.
        auto from = nodes.upper_bound(begin);
        // Nodes at 0 s, 300 s and 1200 s with begin at 600 s: upper_bound gives 1200 s, stepping
        // back gives 300 s, the title showing at begin.
        if (from != nodes.begin()) --from;
        // Nodes up to 1 µs past end are taken; with SaveChanged's end of entry end minus 1 µs, a
        // node exactly at the entry's end is written into that file too.
        const TitleTime last = end.is_special() ? end : end + pt::microseconds(1);
        auto stop = from;
        // Count precedes the nodes in the archive, so the span is walked once to count it before
        // any node is written.
        int32_t Count = 0;
        while (stop != nodes.end() && !(stop->first > last)) {
            ++stop;
            ++Count;
        }
        ar << BOOST_SERIALIZATION_NVP(Count);
        for (auto it = from; it != stop; ++it) {
            const NodeSerializer Node{it->first, it->second.text};
            ar << BOOST_SERIALIZATION_NVP(Node);
            // Pointers into the map stay valid while the channel lock is held and the node is not
            // erased; SaveChanged uses them to settle flags.
            if (written) written->push_back(&it->second);
        }
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int) {
        ar >> boost::serialization::make_nvp("Id", id);
        stream = std::make_shared<TitlesStream>();
        int32_t Count = 0;
        ar >> BOOST_SERIALIZATION_NVP(Count);
        for (int32_t i = 0; i < Count; ++i) {
            NodeSerializer Node;
            ar >> BOOST_SERIALIZATION_NVP(Node);
            // A node without a usable time cannot be placed; it is dropped.
            if (Node.time.is_not_a_date_time()) continue;
            // Loaded nodes are marked unchanged so they are not written back; a repeated timestamp
            // keeps the last node read.
            stream->nodes[Node.time] = TitleNode{Node.text, false};
        }
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// Writes every stream of the channel, each limited to the same window; on load, merges each stream
// read into the channel.
struct ChannelSerializer {
    ChannelTitles* channel = nullptr;
    TitleTime begin;
    TitleTime end;
    WrittenNodes* written = nullptr;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        const uint64_t Count = channel->streams.size();
        ar << BOOST_SERIALIZATION_NVP(Count);
        for (const auto& entry : channel->streams) {
            const StreamSerializer Stream{entry.first, entry.second, begin, end, written};
            ar << BOOST_SERIALIZATION_NVP(Stream);
        }
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int) {
        uint64_t Count = 0;
        ar >> BOOST_SERIALIZATION_NVP(Count);
        for (uint64_t i = 0; i < Count; ++i) {
            // begin and end play no part in loading.
            StreamSerializer Stream{std::wstring(), nullptr, begin, end, nullptr};
            ar >> BOOST_SERIALIZATION_NVP(Stream);
            auto existing = channel->streams.find(Stream.id);
            if (existing == channel->streams.end()) {
                channel->streams.emplace(Stream.id, Stream.stream);
                continue;
            }
            // A loaded node replaces an in-memory node at the same time, its cleared changed flag
            // included.
            for (const auto& node : Stream.stream->nodes) existing->second->nodes[node.first] = node.second;
        }
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};


}  // namespace
}  // namespace VindaraFileSystem

BOOST_CLASS_VERSION(VindaraFileSystem::NodeSerializer, 0)
BOOST_CLASS_VERSION(VindaraFileSystem::StreamSerializer, 0)
BOOST_CLASS_VERSION(VindaraFileSystem::ChannelSerializer, 0)

namespace VindaraFileSystem {

// Walks nodes in time order; each run of changed nodes becomes a range from its first node to the
// next unchanged node. Nodes at 0(c), 10(c), 20, 30(c) with now at 50 give [0,20] and [30,50].
void TitlesStream::CollectChangedRanges(std::vector<TitleRange>& ranges, const TitleTime& now) {
    // Keeps ranges sorted and disjoint across all streams: ranges ending before r are skipped,
    // overlapping or touching ones are absorbed. Inserting [15,45] into [0,20],[40,60] leaves
    // [0,60].
    auto insert = [&ranges](TitleRange r) {
        auto it = ranges.begin();
        while (it != ranges.end() && it->end < r.begin) ++it;
        // Merge every range that overlaps the new one.
        while (it != ranges.end() && !(r.end < it->begin)) {
            if (it->begin < r.begin) r.begin = it->begin;
            if (r.end < it->end) r.end = it->end;
            it = ranges.erase(it);
        }
        ranges.insert(it, r);
    };
    // Set again only when a changed run is found, so a stream with no changed nodes leaves the
    // save loop.
    changed = false;
    bool inRun = false;
    TitleTime runStart;
    for (const auto& node : nodes) {
        if (node.second.changed) {
            if (!inRun) {
                inRun = true;
                changed = true;
                runStart = node.first;
            }
        } else if (inRun) {
            insert(TitleRange{runStart, node.first});
            inRun = false;
        }
    }
    // A run reaching the last node extends to now, or stays a single point when now is not later.
    if (inRun) insert(TitleRange{runStart, runStart < now ? now : runStart});
}

// Only the first stream in id order is consulted; the result is the last node at or before time,
// empty when time precedes all nodes.
std::string ChannelTitles::GetText(const TitleTime& time) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (streams.empty()) return std::string();
    const auto& nodes = streams.begin()->second->nodes;
    auto it = nodes.upper_bound(time);
    if (it == nodes.begin()) return std::string();
    return WStringToString(std::prev(it)->second.text);
}

std::string ChannelTitles::GetText(uint64_t unixMs) const { return GetText(FromUnixMs(unixMs)); }

// Creates the stream on demand; a second text at the same time replaces the first and is marked
// for the next SaveChanged.
void ChannelTitles::AddText(const std::wstring& streamId, const TitleTime& time, const std::wstring& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto& stream = streams[streamId];
    if (!stream) stream = std::make_shared<TitlesStream>();
    stream->nodes[time] = TitleNode{text, true};
    stream->changed = true;
}

void ChannelTitles::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    streams.clear();
}

// Unsaved changes are dropped; the recursive mutex lets LoadTitlesFile take the same lock again.
void ChannelTitles::Reload(const std::string& titlesPath) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    streams.clear();
    LoadTitlesFile(*this, titlesPath);
}

size_t ChannelTitles::StreamCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return streams.size();
}

std::shared_ptr<TitlesStream> ChannelTitles::FindStream(const std::wstring& id) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second;
}

// Looks at node flags, not the streams' changed flags.
bool ChannelTitles::HasChanges() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& stream : streams)
        for (const auto& node : stream.second->nodes)
            if (node.second.changed) return true;
    return false;
}

namespace {

// The channel lock is held across the whole write so the collected node pointers stay valid until
// SaveChanged uses them.
bool SaveTitlesFileCollecting(ChannelTitles& channel, const std::string& path, const TitleTime& begin,
                              const TitleTime& end, WrittenNodes* written) {
    std::lock_guard<std::recursive_mutex> lock(channel.mutex);
    return SaveXmlWArchiveFile(path, [&](boost::archive::xml_woarchive& archive) {
        const ChannelSerializer Streams{&channel, begin, end, written};
        archive << BOOST_SERIALIZATION_NVP(Streams);
    });
}

}  // namespace

bool SaveTitlesFile(ChannelTitles& channel, const std::string& path, const TitleTime& begin, const TitleTime& end) {
    return SaveTitlesFileCollecting(channel, path, begin, end, nullptr);
}

// Merges into what the channel holds; Reload clears first. Files over the limit or failing the
// read are ignored.
void LoadTitlesFile(ChannelTitles& channel, const std::string& path) {
    // An hour's titles of many streams stay far below this.
    constexpr size_t kMaxTitlesBytes = 64u << 20;
    std::lock_guard<std::recursive_mutex> lock(channel.mutex);
    std::string bytes;
    if (!ReadXmlArchiveFile(path, kMaxTitlesBytes, bytes)) return;
    const XmlArchiveCheck check =
        CheckXmlArchive(bytes, "Streams", kMaxTitlesBytes, {"Count", "Stream", "Id", "Node", "Timestamp", "Text"});
    if (check == XmlArchiveCheck::Unsafe) return;
    std::wistringstream stream(XmlArchiveWideText(bytes));
    try {
        CheckedXmlWIArchive archive(stream);
        ChannelSerializer Streams{&channel, TitleTime(), TitleTime(), nullptr};
        archive >> BOOST_SERIALIZATION_NVP(Streams);
        // Thrown while the archive lives: its destructor then skips the
        // closing-tag check a damaged file would fail.
        if (check == XmlArchiveCheck::Damaged)
            throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    } catch (const std::exception&) {
        // What was read before the fault stays.
    }
}

// The underscore after the first "._" becomes 't', so "x._1" gives "x.t1"; empty when the path has
// no "._".
std::string TitlesFilePathFor(const std::string& videoPath) {
    const size_t at = videoPath.find("._");
    if (at == std::string::npos) return std::string();
    std::string path = videoPath;
    path[at + 1] = 't';
    return path;
}

// The lock is held for the whole round, so nodes and pointers cannot change under the writes.
void ChannelTitles::SaveChanged(ITitlesOwner& owner, const TitleTime& now) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::vector<TitleRange> ranges;
    for (auto& stream : streams)
        if (stream.second->changed) stream.second->CollectChangedRanges(ranges, now);
    if (ranges.empty()) return;
    std::shared_ptr<Dir> dir = owner.GetCameraDir(channelId);
    // Returning here leaves node and stream flags set, so the same ranges are tried again next
    // round.
    if (!dir) return;

    // A node is settled only when every file that had to carry it was written.
    std::map<TitleNode*, bool> settled;
    // Ranges from different streams can reach the same entry; its file already holds every stream,
    // so it is written once per round.
    std::set<uint64_t> done;  // files already written this round, by begin
    for (const auto& range : ranges) {
        dir->ForEachEntry(ToUnixMs(range.begin), ToUnixMs(range.end), [&](const DirEntry& entry) {
            if (!done.insert(entry.begin).second) return true;
            const std::string path = owner.GetEntryFilePath(channelId, entry, 't');
            WrittenNodes written;
            const bool ok = !path.empty() && SaveTitlesFileCollecting(*this, path, FromUnixMs(entry.begin),
                                                                       FromUnixMs(entry.end) - pt::microseconds(1),
                                                                       &written);
            for (TitleNode* node : written) {
                // emplace keeps an existing result; the next line ANDs in this write's outcome.
                auto it = settled.emplace(node, ok).first;
                it->second = it->second && ok;
            }
            return true;
        });
    }
    for (const auto& node : settled)
        if (node.second) node.first->changed = false;

    // Keep point 300 s back, moved to the start of the entry holding it: with keepMs at 1000 s and
    // an entry [900 s, 1200 s], keepFrom becomes 900 s; an entry already ended at 950 s gives 950
    // s.
    keepFrom = now - pt::seconds(300);
    const uint64_t keepMs = ToUnixMs(keepFrom);
    const DirEntry current = dir->GetEntryAt(keepMs);
    if (current.begin != 0 && current.end != 0 && current.begin < keepMs)
        keepFrom = FromUnixMs(current.end < keepMs ? current.end : current.begin);

    for (auto& stream : streams) {
        auto& nodes = stream.second->nodes;
        auto later = nodes.upper_bound(keepFrom);
        // With no node after keepFrom, or none at or before it, the stream is left as is.
        if (later == nodes.end() || later == nodes.begin()) continue;
        // The last node at or before keepFrom is the title still in effect; it
        // stays, and so does every node not written yet.
        auto inEffect = std::prev(later);
        // Written nodes older than the title in effect are erased; unwritten ones stay for a later
        // retry.
        for (auto it = nodes.begin(); it != inEffect;) {
            if (it->second.changed)
                ++it;
            else
                it = nodes.erase(it);
        }
        // Recomputed from what remains, so only streams still holding unwritten nodes are
        // collected next round.
        stream.second->changed = false;
        for (const auto& node : nodes)
            if (node.second.changed) stream.second->changed = true;
    }
}

// Thread that runs the manager's save loop once; destroying it stops the thread.
class TitlesManager::Worker : public Thread {
public:
    explicit Worker(TitlesManager& manager) : m_manager(manager) {}
    ~Worker() override { Stop(); }
    bool Run() override {
        m_manager.Run();
        return false;
    }

private:
    TitlesManager& m_manager;
};

TitlesManager::TitlesManager(ITitlesOwner* owner, int periodMs) : m_owner(owner), m_periodMs(periodMs) {}

// Starts the worker once, and not after Stop has cleared m_running; m_workerLock orders this
// against Stop taking the worker.
void TitlesManager::StartWorker() {
    std::lock_guard<std::mutex> start(m_workerLock);
    if (m_worker) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
    }
    m_worker = std::make_unique<Worker>(*this);
    m_worker->Start(0, 0, "TitlesManager");
}

TitlesManager::~TitlesManager() { Stop(); }

std::shared_ptr<ChannelTitles> TitlesManager::GetChannelTitles() { return GetChannelTitles(0); }

// Creates the channel on first request; every call tries to start the worker, which is a no-op
// once it runs.
std::shared_ptr<ChannelTitles> TitlesManager::GetChannelTitles(int32_t channel) {
    std::shared_ptr<ChannelTitles> titles;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_channels[channel];
        if (!slot) slot = std::make_shared<ChannelTitles>(channel);
        titles = slot;
    }
    StartWorker();
    return titles;
}

// Pointers are copied under m_mutex and saved without it, so GetChannelTitles is not held up by
// file writes.
void TitlesManager::SaveAll() {
    std::vector<std::shared_ptr<ChannelTitles>> channels;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& channel : m_channels) channels.push_back(channel.second);
    }
    if (!m_owner) return;
    const TitleTime now = pt::microsec_clock::universal_time();
    for (const auto& channel : channels) channel->SaveChanged(*m_owner, now);
}

// Channel 0 always exists while the loop runs. wait_until returns true only when Stop cleared
// m_running, ending the loop; m_mutex is released during each SaveAll.
void TitlesManager::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto& first = m_channels[0];
    if (!first) first = std::make_shared<ChannelTitles>(0);
    while (m_running) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_periodMs);
        if (m_wake.wait_until(lock, deadline, [this] { return !m_running; })) break;
        lock.unlock();
        SaveAll();
        lock.lock();
    }
}

// The worker is stopped outside m_workerLock, and a final SaveAll runs after it. A second call, as
// from the destructor, finds no channels and writes nothing.
void TitlesManager::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_wake.notify_all();
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> start(m_workerLock);
        worker = std::move(m_worker);
    }
    if (worker) {
        worker->Stop();
        worker.reset();
    }
    // Titles changed since the last round are written once the worker is
    // gone (it may have been stopped before its first pass).
    SaveAll();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels.clear();
}

}  // namespace VindaraFileSystem
