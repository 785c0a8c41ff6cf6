#pragma once
// What stands under the name a copy of an archive video file is meant for,
// told before the copy is written, so that a recording already there whole is
// not written again, what the copy would lose nothing of is replaced, and
// anything else is kept (the copy then takes another number,
// ExportHelper::PlacedNames).
//
// The judge reads the standing file once against the same range of the
// source, stopping at the first byte that is neither zero nor the source's
// byte at its offset. What a copy may replace is then known from its bytes
// alone: a copy cut short, one taken while the recorder still wrote the file
// (a recorder only appends to a file until its trailer), blocks zeroed by an
// unclean unmount, a file of zeros of any length. Another recorder's
// recording of the same camera, number and begin holds other bytes, whatever
// its state, and is kept.

#include <cstdint>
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
    Free,     // nothing stands under the name
    Same,     // the source's bytes, whole: nothing to write
    Part,     // every byte zero or the source's at its offset (an empty
              // file too): the copy replaces it, and nothing it held is lost
    Another,  // anything else, or what cannot be told: it stays as it is
};

// What the regular file `standing` holds against the file `source`, each
// read once from its start in big blocks, up to the first byte of
// `standing` that is neither zero nor the source's byte at its offset
// (bytes past the source's end are to be zero). Its last five bytes may
// also be a frame count and close flag where the source has other bytes
// (Standing::Part): a recorder's file closed without its frame index, whose
// frames the source holds and goes on from. Another when either cannot be
// read, or `standing` is no regular file. A cancel
// (boost::thread_interrupted) is seen between the blocks.
Standing CoveredBy(const std::string& source, const std::string& standing);

// Judges the names a copy of one source file, and of its sound companion
// where it has one, may take.
class StandingJudge {
public:
    // `sourceSound` is empty where the source has no sound companion.
    StandingJudge(std::string source, std::string sourceSound);

    // What stands at `name`, a name of the source's camera whose sound
    // companion is `sound`, for the copy and its sound as a pair; `stamp`
    // gets what the name showed and `soundStanding`, where given, what its
    // companion's name holds against the source's sound (Free where the
    // source has none).
    //   Free: neither name stands.
    //   Same or Part: what the video name holds (CoveredBy), where the
    //     companion's name holds nothing the copy's sound would lose.
    //   Another: the video name holds anything else, is no regular file or
    //     could not be looked at; or its companion's name does (a sound of
    //     another recording), or holds a sound beside a video the copy
    //     replaces where the source has none (the copy would be played with
    //     it); or only the companion's name stands.
    Standing Judge(const std::string& name, const std::string& sound, NameStamp& stamp,
                   Standing* soundStanding = nullptr) const;

private:
    std::string m_source;
    std::string m_sound;
};

}  // namespace Storage
