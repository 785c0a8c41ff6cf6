#pragma once
// What stands under the name a copy of an archive video file is meant for,
// told before the copy is written, so that a recording already there whole is
// not written again, a damaged or partial copy of it is replaced, and any
// other recording is kept (the copy then takes another number,
// ExportHelper::PlacedNames).
//
// The judge reads little: each file's size, whether it is whole (a usable
// trailer and frame index) and its first and last frames' instants come from
// small reads at its two ends. Only where those agree are the contents
// compared, each file read once from its start in big blocks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Storage {

// A name as it was looked at, to tell later whether it still shows the same
// file. `there` is false where nothing stands; `error` holds the errno of a
// look that could not tell (EIO, ENOTCONN).
struct NameStamp {
    bool there = false;
    int error = 0;
    bool regular = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;

    bool operator==(const NameStamp&) const = default;
};

NameStamp StampOf(const std::string& path) noexcept;

enum class Standing {
    Free,     // neither the name nor its sound companion's stands
    Same,     // the source's recording, with its bytes: nothing to write
    Part,     // a damaged or partial copy of the source's recording, or an
              // empty claim: the copy replaces it, and nothing it held is lost
    Another,  // anything else, or what cannot be told: it stays as it is
};

// Judges the names a copy of one source file may take. The source is looked
// at once, at the first name that needs it.
class StandingJudge {
public:
    // The begin (UTC ms) the day index beside an archive file lists for it
    // (its file id and camera), if any.
    using ListedBegin = std::function<std::optional<uint64_t>(const std::string& file)>;

    // `listedBegin` may be empty: nothing is known from indexes then.
    StandingJudge(std::string source, uint64_t sourceSize, ListedBegin listedBegin);

    // What stands at `name`, a name of the source's camera, whose sound
    // companion is `sound`; `stamp` gets what the name showed.
    //   Same: a file of the source's size, whole where the source is, with
    //     the source's first and last instants and, compared last, its bytes.
    //   Part: an empty file; or one that is not whole and no larger than the
    //     source, whose first frame is the source's and whose last readable
    //     frame is not after the source's last (where the source is whole, so
    //     that its last is known without reading it through), or, when it
    //     tells nothing readable, which the day index beside it lists with
    //     the source's begin (its first frame, or its own index's begin).
    //   Another: anything else, a name that is no regular file, one whose
    //     look failed, and a free name whose companion stands (a sound without
    //     its video: the copy would be played with it).
    Standing Judge(const std::string& name, const std::string& sound, NameStamp& stamp);

private:
    struct Facts {
        bool readable = false;  // its first record could be read
        bool whole = false;
        uint64_t first = 0;
        uint64_t last = 0;  // when whole
    };
    static Facts FactsOf(const std::string& path);
    const Facts& SourceFacts();

    std::string m_source;
    uint64_t m_sourceSize;
    ListedBegin m_listedBegin;
    std::optional<Facts> m_facts;
};

// Whether the regular files `a` and `b` hold the same bytes: their sizes
// first, then each read once from its start in big blocks up to the first
// difference. False when either cannot be read. A cancel
// (boost::thread_interrupted) is seen between the blocks.
bool SameContents(const std::string& a, const std::string& b);

}  // namespace Storage
