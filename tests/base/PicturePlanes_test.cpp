// Decoded pictures whose planes are the decoder's own (handed over by
// reference, each plane in its own block with its own row pitch) and the
// packed pictures of our own buffers: the planes readers see, and the packed
// bytes every copy, store and record gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/VideoFrame.h"
#include "base/frames/Mff.h"
#include "platform/Archive.h"
#include "platform/File.h"

namespace {

// Fills the bytes past each row's width; if a reader copied padding along with a row, the
// comparison against Packed() would fail.
constexpr uint8_t kPadding = 0xEE;

// The byte a test picture holds at column x of row y of plane k.
uint8_t Sample(int k, int x, int y)
{
    // Varies with plane, row and column and wraps into a byte; for example, Sample(1, 2, 3) = 71 +
    // 39 + 6 + 1 = 117.
    return uint8_t(k * 71 + y * 13 + x * 3 + 1);
}

// Planes 1 and 2 both use chromaWidth and chromaRows; GRAY sets them to 0 with one plane.
struct Shape
{
    const char* model;
    int32_t width;
    int32_t height;
    int planes;
    int32_t chromaWidth;
    int32_t chromaRows;
};

// Lets gtest print a shape in parameter names and failure messages.
std::ostream& operator<<(std::ostream& out, const Shape& s)
{
    return out << s.model << ' ' << s.width << 'x' << s.height;
}

// Odd sizes round the chroma planes up, as decoders lay them out.
const Shape kShapes[] = {
    {"YUV420", 8, 6, 3, 4, 3},
    {"YUV420", 7, 5, 3, 4, 3},
    {"YUV422", 6, 4, 3, 3, 4},
    {"GRAY", 5, 3, 1, 0, 0},
};

// A decoder's picture: every plane in a block of its own, rows `extra` bytes
// longer than the picture, the padding filled with kPadding.
class PitchedPicture final : public MFF::IPlanarBuffer
{
public:
    // Each plane gets its own vector with pitch = width + extra, starting as all padding, then its
    // visible samples are written. For shape 8x6 YUV420 with extra 9, luma is 17 × 6 = 102 bytes
    // and each chroma plane 13 × 3 = 39 bytes.
    PitchedPicture(const Shape& shape, int32_t extra, bool* destroyed = nullptr)
        : m_shape(shape), m_destroyed(destroyed)
    {
        for (int k = 0; k < shape.planes; ++k) {
            m_pitch[k] = Width(k) + extra;
            m_memory[k].assign(size_t(m_pitch[k]) * size_t(Rows(k)), kPadding);
            for (int32_t y = 0; y < Rows(k); ++y)
                for (int32_t x = 0; x < Width(k); ++x)
                    m_memory[k][size_t(y) * size_t(m_pitch[k]) + size_t(x)] = Sample(k, x, y);
            // The size covers the padding of the last row too, so it is more than a reader
            // strictly needs.
            m_size[k] = uint32_t(m_memory[k].size());
        }
    }

    int32_t Width(int k) const { return k == 0 ? m_shape.width : m_shape.chromaWidth; }
    int32_t Rows(int k) const { return k == 0 ? m_shape.height : m_shape.chromaRows; }

    // The picture packed plane after plane.
    std::vector<uint8_t> Packed() const
    {
        std::vector<uint8_t> bytes;
        for (int k = 0; k < m_shape.planes; ++k)
            for (int32_t y = 0; y < Rows(k); ++y)
                for (int32_t x = 0; x < Width(k); ++x)
                    bytes.push_back(Sample(k, x, y));
        return bytes;
    }

    // Answers the base names and IPlanarBuffer but not IPlanarBuffer2, so a frame cannot read a
    // matrix from it. A null name is read as empty and matches nothing.
    void* QueryContract(const char* name) override
    {
        const std::string n = name ? name : "";
        return n == "IPINT2::IContract" || n == "MFF::IMultimediaBuffer" || n == "MFF::IPlanarBuffer"
                   ? static_cast<MFF::IPlanarBuffer*>(this)
                   : nullptr;
    }
    // Timestamp 0, so the frame keeps its own time.
    uint64_t GetTimestamp() override { return 0; }
    const char* GetFormat() override { return m_shape.model; }
    int32_t GetType() override { return MFF::BufferPlanar; }
    // Setting the flag before deleting lets a test see when the frame's last reference destroys
    // the picture.
    void Destroy() override
    {
        if (m_destroyed)
            *m_destroyed = true;
        delete this;
    }
    uint8_t* GetPlane0() override { return Plane(0); }
    uint8_t* GetPlane1() override { return Plane(1); }
    uint8_t* GetPlane2() override { return Plane(2); }
    uint32_t GetPlaneSize0() override { return m_size[0]; }
    uint32_t GetPlaneSize1() override { return m_size[1]; }
    uint32_t GetPlaneSize2() override { return m_size[2]; }
    // The plane values carry the row pitch; the frame reads them as such (pitch = width + 9 in the
    // main test).
    int32_t GetPlaneValue0() override { return m_pitch[0]; }
    int32_t GetPlaneValue1() override { return m_pitch[1]; }
    int32_t GetPlaneValue2() override { return m_pitch[2]; }
    int32_t GetWidth() override { return m_shape.width; }
    int32_t GetHeight() override { return m_shape.height; }

    // Planes never filled, such as 1 and 2 of GRAY, report null.
    uint8_t* Plane(int k) { return m_memory[k].empty() ? nullptr : m_memory[k].data(); }

    // Public so that tests can shrink sizes or pitches after construction.
    Shape m_shape;
    bool* m_destroyed;
    std::vector<uint8_t> m_memory[3];
    int32_t m_pitch[3] = {};
    uint32_t m_size[3] = {};

private:
    // A private destructor means only Destroy can delete an instance, and instances must live on
    // the heap.
    ~PitchedPicture() = default;
};

// The frame takes the buffer over; releasing the returned pointer destroys the buffer.
VideoFramePtr FrameOf(MFF::IMultimediaBuffer* buffer)
{
    VideoFramePtr frame(new VideoFrame(std::string("cam"), 3), false);
    frame->AttachBuffer(buffer);
    return frame;
}

// The archive's scope ends before the file's bytes are taken.
std::vector<uint8_t> Stored(VideoFrame& frame)
{
    platform::MemFile file;
    {
        platform::Archive ar(file, platform::Archive::store);
        frame.Serialize(ar);
    }
    return file.TakeBytes();
}

std::vector<uint8_t> Recorded(VideoFrame& frame)
{
    platform::MemFile file;
    frame.SerializeFile(file, false);
    return file.TakeBytes();
}

// The same frame with the picture packed in owned memory.
VideoFramePtr PackedTwin(const VideoFrame& frame, const std::vector<uint8_t>& packed)
{
    VideoFramePtr twin(new VideoFrame(), false);
    twin->CopyHeader(frame);
    twin->m_bColor = frame.m_bColor;
    twin->m_nFormat = frame.m_nFormat;
    twin->m_nWidth = frame.m_nWidth;
    twin->m_nHeight = frame.m_nHeight;
    EXPECT_TRUE(twin->AllocData(uint32_t(packed.size())));
    if (!packed.empty())
        std::memcpy(twin->m_pData, packed.data(), packed.size());
    return twin;
}

class PicturePlanesTest : public ::testing::TestWithParam<Shape>
{
};

TEST_P(PicturePlanesTest, ReadersSeeTheDecodersPlanesAndCopiesGetThePackedPicture)
{
    const Shape& shape = GetParam();
    bool destroyed = false;
    // Nine padding bytes per row, so any reader that ignores the pitch gets the wrong bytes.
    auto* picture = new PitchedPicture(shape, 9, &destroyed);
    const std::vector<uint8_t> packed = picture->Packed();
    {
        VideoFramePtr frame = FrameOf(picture);
        // The planes lie in separate blocks, so the frame is not contiguous.
        EXPECT_FALSE(frame->IsContiguous());
        // For 8x6 YUV420 this is 72, not the 180 bytes of the three blocks.
        EXPECT_EQ(frame->m_cbData, packed.size()) << "the size of the picture packed";
        // m_pData reaches plane 0 only; the other planes are found through GetPicturePlanes.
        EXPECT_EQ(frame->m_pData, picture->Plane(0));

        PicturePlanes planes;
        ASSERT_TRUE(frame->GetPicturePlanes(planes));
        ASSERT_EQ(planes.count, shape.planes);
        for (int k = 0; k < shape.planes; ++k) {
            EXPECT_EQ(planes.data[k], picture->Plane(k)) << "plane " << k;
            EXPECT_EQ(planes.pitch[k], picture->Width(k) + 9) << "plane " << k;
            EXPECT_EQ(planes.width[k], picture->Width(k)) << "plane " << k;
            EXPECT_EQ(planes.rows[k], picture->Rows(k)) << "plane " << k;
        }

        std::vector<uint8_t> scratch;
        // The planes are apart, so the packed picture is built into scratch and its start is
        // returned.
        const uint8_t* data = frame->ContiguousData(scratch);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(data, data + frame->m_cbData), packed);

        // A deep copy packs the picture into one owned block instead of holding the buffer.
        VideoFramePtr copy(new VideoFrame(*frame, true), false);
        EXPECT_TRUE(copy->IsContiguous());
        EXPECT_EQ(copy->m_bOwnData, 1);
        ASSERT_EQ(copy->m_cbData, packed.size());
        EXPECT_EQ(std::vector<uint8_t>(copy->m_pData, copy->m_pData + copy->m_cbData), packed);

        // Stored and recorded, the picture is what a packed frame stores.
        VideoFramePtr twin = PackedTwin(*frame, packed);
        EXPECT_EQ(Stored(*frame), Stored(*twin));
        EXPECT_EQ(Recorded(*frame), Recorded(*twin));
        // The deep copy and the twin own their bytes, so only frame holds the picture here.
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed) << "the last reference destroys the decoder's picture";
}

INSTANTIATE_TEST_SUITE_P(Shapes, PicturePlanesTest, ::testing::ValuesIn(kShapes));

// A plane whose size or pitch cannot hold its rows yields no planes and no contiguous data. A deep
// copy comes out empty, and the frame is stored as a frame without a picture.
TEST(PicturePlanes, PlanesThatClaimTooLittleMemoryAreNeverRead)
{
    struct Case
    {
        const char* what;
        int plane;
        bool shortSize; // else a pitch below the row's width
    };
    const Case cases[] = {
        {"luma one byte short", 0, true},
        {"second chroma plane one byte short", 2, true},
        {"luma pitch below the width", 0, false},
        {"first chroma pitch below the width", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* picture = new PitchedPicture(kShapes[0], 4);
        // The last row needs pitch × (rows − 1) + width bytes; for the 8x6 luma with extra 4 that
        // is 12 × 5 + 8 = 68, set here to 67.
        if (c.shortSize)
            picture->m_size[c.plane] = uint32_t(picture->m_pitch[c.plane]) * uint32_t(picture->Rows(c.plane) - 1) +
                                       uint32_t(picture->Width(c.plane)) - 1;
        else
            picture->m_pitch[c.plane] = picture->Width(c.plane) - 1;
        VideoFramePtr frame = FrameOf(picture);
        PicturePlanes planes;
        EXPECT_FALSE(frame->GetPicturePlanes(planes));
        EXPECT_EQ(planes.count, 0);
        std::vector<uint8_t> scratch;
        EXPECT_EQ(frame->ContiguousData(scratch), nullptr);
        VideoFramePtr copy(new VideoFrame(*frame, true), false);
        EXPECT_EQ(copy->m_pData, nullptr);
        EXPECT_EQ(copy->m_cbData, 0u);
        // Stored without its picture: the size field is 0 and nothing follows.
        VideoFramePtr empty = PackedTwin(*frame, {});
        empty->m_cbData = 0;
        EXPECT_EQ(Stored(*frame), Stored(*empty));
    }
}

// Sizes 16, 4 and 4 follow one another in a single block, and the plane values 4, 2 and 2 become
// the pitches. The frame is therefore contiguous and ContiguousData returns m_pData without
// touching scratch.
TEST(PicturePlanes, OurOwnPlanarBufferIsOneBlock)
{
    MFF::MultimediaFrameFactory factory(MFF::GetFrameAllocator());
    MFF::IPlanarBuffer* buffer = factory.CreatePlanarBuffer("YUV420", 16, 4, 4, 4, 2, 2, 0, 4, 4);
    ASSERT_NE(buffer, nullptr);
    // Writing 24 bytes from plane 0 covers all three planes only because they are adjacent.
    for (uint32_t i = 0; i < 24; ++i)
        buffer->GetPlane0()[i] = uint8_t(i);
    VideoFramePtr frame = FrameOf(buffer);
    EXPECT_TRUE(frame->IsContiguous());
    EXPECT_EQ(frame->m_cbData, 24u);
    std::vector<uint8_t> scratch;
    EXPECT_EQ(frame->ContiguousData(scratch), frame->m_pData);
    EXPECT_TRUE(scratch.empty());
    PicturePlanes planes;
    ASSERT_TRUE(frame->GetPicturePlanes(planes));
    // The plane offsets are 16 and 16 + 4 = 20.
    EXPECT_EQ(planes.data[1], frame->m_pData + 16);
    EXPECT_EQ(planes.data[2], frame->m_pData + 20);
    EXPECT_EQ(planes.pitch[1], 2);
}

// Only a factory constructed with true answers kPitchedPlanesContract; both answer the base
// factory contract.
TEST(PicturePlanes, OnlyAFactoryThatSaysSoTakesPitchedPlanes)
{
    MFF::MultimediaFrameFactory plain(MFF::GetFrameAllocator());
    MFF::MultimediaFrameFactory pitched(MFF::GetFrameAllocator(), true);
    EXPECT_EQ(plain.QueryContract(MFF::kPitchedPlanesContract), nullptr);
    EXPECT_EQ(pitched.QueryContract(MFF::kPitchedPlanesContract),
              static_cast<MFF::IMultimediaFrameFactory*>(&pitched));
    EXPECT_NE(pitched.QueryContract("MFF::IMultimediaFrameFactory"), nullptr);
}

// A compressed format has no planes; its bytes count as contiguous and are returned as they are.
TEST(PicturePlanes, CompressedFramesHaveNoPlanes)
{
    VideoFramePtr frame(new VideoFrame(), false);
    ASSERT_TRUE(frame->AllocData(8));
    frame->m_nFormat = FrameFormatCompressed;
    frame->m_nWidth = 2;
    frame->m_nHeight = 2;
    PicturePlanes planes;
    EXPECT_FALSE(frame->GetPicturePlanes(planes));
    EXPECT_TRUE(frame->IsContiguous());
    std::vector<uint8_t> scratch;
    EXPECT_EQ(frame->ContiguousData(scratch), frame->m_pData);
}

} // namespace

// A picture's matrix goes into its frame and with the picture into deep and
// shallow copies; a picture that says nothing, or says what is no matrix, is
// studio-range BT.601.
TEST(PicturePlanes, PicturesCarryTheirMatrixIntoFramesAndCopies)
{
    struct Case {
        const char* name;
        bool tagged;  // our own buffer, told a matrix; else a picture that cannot say one
        int32_t said;
        platform::YuvMatrix expected;
    };
    // Tagged values 0 to 3 map to the listed matrices; 7 and an untagged picture fall back to
    // Bt601Video.
    const Case cases[] = {
        {"untagged picture", false, 0, platform::YuvMatrix::Bt601Video},
        {"studio BT.601", true, 0, platform::YuvMatrix::Bt601Video},
        {"studio BT.709", true, 1, platform::YuvMatrix::Bt709Video},
        {"full-range BT.601", true, 2, platform::YuvMatrix::Bt601Full},
        {"full-range BT.709", true, 3, platform::YuvMatrix::Bt709Full},
        {"no matrix", true, 7, platform::YuvMatrix::Bt601Video},
    };
    MFF::MultimediaFrameFactory factory(MFF::GetFrameAllocator());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MFF::IPlanarBuffer* buffer = nullptr;
        if (c.tagged) {
            buffer = factory.CreatePlanarBuffer("YUV420", 16, 4, 4, 4, 2, 2, 0, 4, 4);
            ASSERT_NE(buffer, nullptr);
            // The planar-buffer-2 contract resolves to the same object, so the buffer can be used
            // through that interface directly.
            auto* tagged = static_cast<MFF::IPlanarBuffer2*>(buffer->QueryContract(MFF::kPlanarBuffer2Contract));
            ASSERT_EQ(static_cast<void*>(tagged), static_cast<void*>(buffer));
            EXPECT_EQ(tagged->GetYuvMatrix(), 0) << "studio BT.601 until told";
            tagged->SetYuvMatrix(c.said);
        } else {
            // PitchedPicture does not answer IPlanarBuffer2, so the frame has no matrix to read.
            buffer = new PitchedPicture(kShapes[0], 2);
        }
        VideoFramePtr frame = FrameOf(buffer);
        EXPECT_EQ(frame->m_yuvMatrix, c.expected);
        // Both the deep and the shallow copy carry the frame's matrix.
        VideoFramePtr deep(new VideoFrame(*frame, true), false);
        EXPECT_EQ(deep->m_yuvMatrix, c.expected);
        VideoFramePtr shallow(new VideoFrame(*frame, false), false);
        EXPECT_EQ(shallow->m_yuvMatrix, c.expected);
    }
}
