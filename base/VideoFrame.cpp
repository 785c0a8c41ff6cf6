// Archive frame record (little-endian, packed), one per frame in an archive
// video file:
//
//   offset  size  field
//        0     4  header: int32 -1; 0 marks a record without the title part
//        4    16  m_tssTime: u16 year, month, day, hour, minute, second,
//                 u32 milliseconds
//       20     4  m_lDelay
//       24     4  m_nFrameNumber
//       28     4  m_nTotalFrames
//       32     4  colour word: m_bColor in the low 16 bits, the low 16 bits of
//                 m_nBias in the high 16 (0 there: "keep the frame's bias")
//       36     4  m_nWidth
//       40     4  m_nHeight
//       44     4  m_nFormat
//       48     4  m_cbData (n)
//       52     n  data
//     52+n     4  title length s (int32)          only when the header is -1
//     56+n     s  title bytes, no terminator      only when the header is -1
//
// Records written here always carry the title part: 56 + n + s bytes.
#include "base/VideoFrame.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/Log.h"
#include "base/Registry.h"
#include "base/Utilities.h"
#include "base/frames/Mff.h"
#include "platform/Archive.h"
#include "platform/File.h"

namespace {

// The attached planar buffer when it is a picture by reference: one that is
// not our own packed buffer. Null for every other frame.
MFF::IPlanarBuffer* PlanesByReference(MFF::IMultimediaBuffer* buffer)
{
    // Only planar buffers qualify. The dynamic_cast separates an MFF::PlanarBuffer, whose bytes
    // are read as one block at m_pData, from any other planar implementation, whose planes are
    // read row by row through their pitches.
    if (buffer == nullptr || buffer->GetType() != MFF::BufferPlanar)
        return nullptr;
    auto* planar = static_cast<MFF::IPlanarBuffer*>(buffer->QueryContract("MFF::IPlanarBuffer"));
    if (planar == nullptr || dynamic_cast<MFF::PlanarBuffer*>(planar) != nullptr)
        return nullptr;
    return planar;
}

// The matrix a planar buffer gives; studio-range BT.601 when it says nothing
// or gives a value that is not one of platform::YuvMatrix.
platform::YuvMatrix YuvMatrixOf(MFF::IMultimediaBuffer* buffer)
{
    // A buffer without the IPlanarBuffer2 contract is switched on 0, and that 0 goes through the
    // same mapping as a value the buffer reports.
    auto* tagged = static_cast<MFF::IPlanarBuffer2*>(buffer->QueryContract(MFF::kPlanarBuffer2Contract));
    switch (tagged != nullptr ? tagged->GetYuvMatrix() : 0) {
    case static_cast<int32_t>(platform::YuvMatrix::Bt709Video): return platform::YuvMatrix::Bt709Video;
    case static_cast<int32_t>(platform::YuvMatrix::Bt601Full): return platform::YuvMatrix::Bt601Full;
    case static_cast<int32_t>(platform::YuvMatrix::Bt709Full): return platform::YuvMatrix::Bt709Full;
    default: return platform::YuvMatrix::Bt601Video;
    }
}

// Plane count and plane sizes of a w x h picture by reference: chroma rows
// half the luma width rounded up, and half the rows (also rounded up) for
// 4:2:0.
void ShapeByReference(int32_t format, int32_t color, int32_t w, int32_t h, PicturePlanes& planes)
{
    planes.width[0] = w;
    planes.rows[0] = h;
    // Grey is the 4:2:2 format with colour 0, and it has only a luma plane; every other case gets
    // three planes. Example: a 5 x 3 picture in 4:2:0 gives chroma planes of 3 x 2; in 4:2:2 it
    // gives 3 x 3.
    planes.count = format == FrameFormatYuv422OrGray && color == 0 ? 1 : 3;
    if (planes.count == 1)
        return;
    const bool yuv422 = format == FrameFormatYuv422OrGray;
    for (int k = 1; k < 3; ++k) {
        planes.width[k] = (w + 1) / 2;
        planes.rows[k] = yuv422 ? h : (h + 1) / 2;
    }
}

// Counts the bytes of the planes packed without row padding, as the sum of width times rows, in 64
// bits so large pictures do not wrap. Example: 640 x 480 in 4:2:0 gives 307200 + 2 * 76800 =
// 460800.
uint64_t PackedSize(const PicturePlanes& planes)
{
    uint64_t size = 0;
    for (int k = 0; k < planes.count; ++k)
        size += uint64_t(planes.width[k]) * uint64_t(planes.rows[k]);
    return size;
}

// Copies the planes' picture bytes plane after plane, rows back to back.
void PackPlanes(const PicturePlanes& planes, uint8_t* out)
{
    // Source rows advance by the plane's pitch and output rows by its width, so padding at the end
    // of each row is dropped. out must hold PackedSize(planes) bytes.
    for (int k = 0; k < planes.count; ++k) {
        const size_t width = size_t(planes.width[k]);
        const uint8_t* row = planes.data[k];
        for (int32_t y = 0; y < planes.rows[k]; ++y, row += planes.pitch[k], out += width)
            std::memcpy(out, row, width);
    }
}

// Header -1 means the title length and title bytes follow the data; header 0 means they are
// absent.
constexpr int32_t kHeaderWithTitles = -1;
constexpr int32_t kHeaderPlain = 0;
// Threshold in milliseconds handed to each CalcTime timer in StoreFile.
constexpr uint32_t kCalcTimeThresholdMs = 120;
// Largest piece of frame data read per call when loading the archive form.
constexpr size_t kArchivePiece = 30720;

// Field offsets of the fixed part of the record.
enum RecordOffset : uint32_t
{
    // Each offset is the previous one plus that field's size; the fixed part ends 4 bytes after
    // OffSize.
    OffHeader = 0,
    OffTime = 4,
    OffDelay = 20,
    OffFrameNumber = 24,
    OffTotalFrames = 28,
    OffColor = 32,
    OffWidth = 36,
    OffHeight = 40,
    OffFormat = 44,
    OffSize = 48,
};

// Assembled byte by byte in little-endian order, so record bytes need no alignment and the host
// byte order does not matter.
int32_t LoadI32(const uint8_t* p)
{
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                       uint32_t(p[3]) << 24;
    return static_cast<int32_t>(v);
}

uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void StoreU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void StoreI32(uint8_t* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }

void StoreU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Written field by field rather than by copying the struct, so the stored bytes are little-endian
// on any host.
void StoreTss(uint8_t* p, const TSS& t)
{
    StoreU16(p + 0, t.wYear);
    StoreU16(p + 2, t.wMonth);
    StoreU16(p + 4, t.wDay);
    StoreU16(p + 6, t.wHour);
    StoreU16(p + 8, t.wMinute);
    StoreU16(p + 10, t.wSecond);
    StoreU32(p + 12, t.dwMilliseconds);
}

TSS LoadTss(const uint8_t* p)
{
    TSS t;
    t.wYear = LoadU16(p + 0);
    t.wMonth = LoadU16(p + 2);
    t.wDay = LoadU16(p + 4);
    t.wHour = LoadU16(p + 6);
    t.wMinute = LoadU16(p + 8);
    t.wSecond = LoadU16(p + 10);
    // The 32-bit milliseconds field is loaded as int32 and reinterpreted, so all 32 bits are kept.
    t.dwMilliseconds = static_cast<uint32_t>(LoadI32(p + 12));
    return t;
}

// The full range check applied to every new or loaded time stamp; IsValidDate alone does not look
// at the time fields.
bool IsGoodTime(const TSS& t)
{
    return t.IsValidDate() && t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 &&
           t.dwMilliseconds <= 999;
}

// Only the low 16 bits of each part survive. Example: colour 1 and bias -60 (0xFFFFFFC4) give
// 0xFFC40001.
int32_t ColorWord(int32_t color, int32_t bias)
{
    return static_cast<int32_t>((static_cast<uint32_t>(color) & 0xFFFF) |
                                (static_cast<uint32_t>(bias) << 16));
}

// Splits a stored colour word: a non-zero high half replaces the bias.
void SplitColorWord(int32_t word, int32_t& color, int32_t& bias)
{
    // The bias is sign-extended from 16 bits. Example: 0xFFC40001 gives colour 1 and bias -60,
    // while 0x00000001 gives colour 1 and leaves the bias unchanged.
    color = static_cast<int32_t>(static_cast<uint32_t>(word) & 0xFFFF);
    const int16_t high = static_cast<int16_t>(static_cast<uint32_t>(word) >> 16);
    if (high != 0)
        bias = high;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts output longer than 511 characters, so long messages are truncated and never
// overflow the buffer.
std::string Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

QorLog::CDebug* Log() { return getDefaultDebugInstance(); }

[[noreturn]] void ThrowValueError(const std::string& text)
{
    // Throws without logging. The archive-form loader uses it directly; the helpers below log
    // first.
    throw platform::ArchiveException(platform::ArchiveException::genericException, text);
}

// A bad value in a record: logged as an error, then the archive error.
[[noreturn]] void ThrowRecordError(const std::string& text)
{
    QOR_LOG_ERROR(Log(), "Throwing exception cause is: %s", text.c_str());
    ThrowValueError(text);
}

// The same, logged as a warning.
[[noreturn]] void ThrowRecordWarning(const std::string& text)
{
    Log()->Warning("Throwing exception cause is: %s", text.c_str());
    ThrowValueError(text);
}

// The file ended inside the record.
[[noreturn]] void ThrowReadError(const platform::File& file)
{
    // The exception carries the file's path so the failing archive file can be identified.
    throw platform::FileException(platform::FileException::genericException, -1,
                                  file.GetFilePath());
}

// Reads until `count` bytes or the end of the file; returns the bytes read.
size_t ReadFully(platform::File& file, void* buffer, size_t count)
{
    // A short read is not an error here: Read returning 0 ends the loop, and each caller compares
    // the returned count with what it needed.
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t n = file.Read(out + done, count - done);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Clamped at 0, so a position past the end does not wrap into a huge count.
uint64_t BytesLeft(const platform::File& file)
{
    const uint64_t length = file.GetLength();
    const uint64_t position = file.GetPosition();
    return length > position ? length - position : 0;
}

// Resident memory of the process in megabytes; 0 when unknown.
unsigned long ProcessMegabytes()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    unsigned long pages = 0;
    unsigned long resident = 0;
    const int n = std::fscanf(f, "%lu %lu", &pages, &resident);
    std::fclose(f);
    if (n != 2)
        return 0;
    // statm reports pages; the code counts them as 4096 bytes each. Example: 25600 resident pages
    // give 104857600 bytes, and shifting right by 20 gives 100 MB.
    return static_cast<unsigned long>((uint64_t{resident} * 4096u) >> 20);
}

int32_t TickCount()
{
    // Milliseconds of the monotonic clock truncated to 32 bits, so the value wraps after about
    // 49.7 days.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int32_t>(static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u +
                                                      uint64_t(ts.tv_nsec) / 1000000u));
}

// Time-zone bias taken once (minutes, UTC = local + bias).
constexpr int32_t kBiasUnset = INT32_MIN;
// Shared by every thread. kBiasUnset (INT32_MIN) means no bias has been taken yet.
std::atomic<int32_t> g_frameBias{kBiasUnset};

int32_t CurrentSystemBias()
{
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    // tm_gmtoff is in seconds east of UTC. Example: UTC+1 gives +3600 and a bias of -60, matching
    // UTC = local + bias. A failing localtime_r gives 0.
    return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

// Whether disk stores write each record with one write ("WriteRaw", default
// on), read once per process.
bool BufferMode()
{
    // A function-local static, so the registry is read and the mode logged once, even when several
    // threads store at the same time; later changes to the value are not seen.
    static const bool mode = [] {
        RegistryKey key("SOFTWARE\\QOR\\Vindara\\Video", false, RegistryKey::kQueryValue);
        const bool on = key.ReadInt("WriteRaw", 1) > 0;
        Log()->Message("[VIDEOFRAME][Serialize][WriteRaw] m_bufferMode = %s.", on ? "true" : "false");
        return on;
    }();
    return mode;
}

std::string SlowStoreMessage(const char* prefix, int32_t chan, uint64_t recordLength)
{
    // The record length is given in whole kilobytes. Example: 100000 bytes prints as 97KB.
    return std::string(prefix) + std::to_string(chan) + ". Frame size:" +
           std::to_string(recordLength / 1024) + "KB.";
}

} // namespace

// --- process-wide bias ---------------------------------------------------------

void SetFrameTimeZoneBias(int32_t biasMinutes) { g_frameBias.store(biasMinutes); }

// The compare-exchange keeps the first value installed. If SetFrameTimeZoneBias or another thread
// stored a bias in between, that value wins and is reloaded.
int32_t GetFrameTimeZoneBias()
{
    int32_t bias = g_frameBias.load(std::memory_order_relaxed);
    if (bias == kBiasUnset) {
        // Not set up at start: take it now, once.
        int32_t expected = kBiasUnset;
        g_frameBias.compare_exchange_strong(expected, CurrentSystemBias());
        bias = g_frameBias.load();
    }
    return bias;
}

// --- construction and data -------------------------------------------------------

VideoFrame::VideoFrame() { InitNew(0); }

VideoFrame::VideoFrame(const std::string& name, int32_t chan) : m_strName(name) { InitNew(chan); }

// The time and tick are taken before the channel and time are checked. A zero bias is replaced by
// kZeroBias because a zero high half in a stored colour word means "keep the bias" when the record
// is read back.
void VideoFrame::InitNew(int32_t chan)
{
    m_tssTime.SetLocalNow();
    m_lDelay = TickCount();
    const int32_t bias = GetFrameTimeZoneBias();
    m_nBias = bias != 0 ? bias : kZeroBias;
    if (chan < 0)
        ThrowRecordError(Format("VideoFrame bad chan = %d", chan));
    m_nChan = chan;
    if (!IsGoodTime(m_tssTime))
        ThrowRecordError("VideoFrame bad tss");
}

// A shallow copy moves an attached buffer out of other instead of sharing it, because FreeData
// destroys m_pBuffer. Raw data without a buffer is shared with m_bOwnData 0, so other's bytes must
// outlive this frame.
VideoFrame::VideoFrame(VideoFrame& other, bool deep)
{
    if (deep) {
        CopyWithData(other);
        return;
    }
    CopyHeader(other);
    m_bColor = other.m_bColor;
    m_nFormat = other.m_nFormat;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_cbData = other.m_cbData;
    m_yuvMatrix = other.m_yuvMatrix;
    if (other.m_pBuffer != nullptr) {
        MFF::IMultimediaBuffer* buffer = other.m_pBuffer;
        other.m_pBuffer = nullptr;
        other.m_pData = nullptr;
        other.m_cbData = 0;
        other.m_bOwnData = 0;
        // AttachBuffer resets data and size from the buffer, and for planar buffers also format,
        // colour, matrix, width and height, overriding the values copied above. A non-zero buffer
        // stamp also replaces the copied time.
        AttachBuffer(buffer);
    } else {
        m_pData = other.m_pData;
        m_bOwnData = 0;
    }
}

VideoFrame::~VideoFrame() { FreeData(); }

// Copies identity and timing fields only; the picture description and data are left to the caller.
void VideoFrame::CopyHeader(const VideoFrame& other)
{
    if (&other == this)
        return;
    m_strName = other.m_strName;
    m_nChan = other.m_nChan;
    m_nFrameNumber = other.m_nFrameNumber;
    m_nTotalFrames = other.m_nTotalFrames;
    m_tssTime = other.m_tssTime;
    m_nBias = other.m_nBias;
    m_lDelay = other.m_lDelay;
    m_sFileId = other.m_sFileId;
    m_nExtra = other.m_nExtra;
    m_strSubtitles = other.m_strSubtitles;
    m_strExtra = other.m_strExtra;
    m_llTime = other.m_llTime;
}

// Always produces an owned contiguous copy: a picture by reference is packed plane by plane, and
// other data is copied byte for byte. This frame's previous data or buffer is released first.
void VideoFrame::CopyWithData(const VideoFrame& other)
{
    if (&other == this)
        return;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    FreeData();
    m_cbData = other.m_cbData;
    PicturePlanes planes;
    const bool byReference = !other.IsContiguous();
    // When the planes cannot be read, or their packed size disagrees with m_cbData, the copy has
    // size 0 and no data but still gets the header, colour, format and matrix.
    if (byReference && (!other.GetPicturePlanes(planes) || PackedSize(planes) != other.m_cbData))
        m_cbData = 0; // planes that cannot be read give a frame without data
    if (other.m_pData != nullptr && m_cbData > 0) {
        void* p = MFF::GetFrameAllocator()->Allocate(m_cbData);
        if (p == nullptr)
            throw std::bad_alloc();
        if (byReference)
            PackPlanes(planes, static_cast<uint8_t*>(p));
        else
            std::memcpy(p, other.m_pData, m_cbData);
        m_pData = static_cast<uint8_t*>(p);
    }
    // Set even without data; FreeData frees only a non-null pointer.
    m_bOwnData = 1;
    CopyHeader(other);
    m_bColor = other.m_bColor;
    m_nFormat = other.m_nFormat;
    m_yuvMatrix = other.m_yuvMatrix;
}

// A zero size succeeds and leaves the current data untouched. Previous data and buffer are not
// released here; the pointers are just overwritten, which is why Serialize calls FreeData first.
bool VideoFrame::AllocData(uint32_t size)
{
    if (size == 0)
        return true;
    void* p = MFF::GetFrameAllocator()->Allocate(size);
    if (p == nullptr)
        return false;
    m_pData = static_cast<uint8_t*>(p);
    m_cbData = size;
    m_bOwnData = 1;
    m_pBuffer = nullptr;
    return true;
}

// Owned bytes go back to the frame allocator. An attached buffer is destroyed whether or not
// m_pData points into it. m_cbData is left as it was.
void VideoFrame::FreeData()
{
    if (m_bOwnData != 0 && m_pData != nullptr)
        MFF::GetFrameAllocator()->Free(m_pData);
    if (m_pBuffer != nullptr) {
        m_pBuffer->Destroy();
        m_pBuffer = nullptr;
    }
    m_pData = nullptr;
    m_bOwnData = 0;
}

// Takes ownership of buffer: it is destroyed later by FreeData, or at once when its type is
// unsupported.
void VideoFrame::AttachBuffer(MFF::IMultimediaBuffer* buffer)
{
    FreeData();
    m_pBuffer = buffer;
    if (buffer == nullptr)
        return;
    // The buffer's stamp is in Unix milliseconds; adding the offset gives archive milliseconds. A
    // zero stamp keeps the frame's current time.
    if (const uint64_t ts = buffer->GetTimestamp(); ts != 0)
        m_tssTime.FromUtcMilliseconds(ts + kArchiveUnixOffsetMs);

    const int32_t type = buffer->GetType();
    // m_pData points into the buffer while m_bOwnData stays 0 from FreeData, so the bytes are
    // released only through the buffer. Without the contract, the frame keeps no data.
    if (type == MFF::BufferCompressed) {
        if (auto* cb = static_cast<MFF::ICompressedBuffer*>(
                buffer->QueryContract("MFF::ICompressedBuffer"))) {
            m_nFormat = FrameFormatCompressed;
            m_pData = cb->GetData();
            m_cbData = cb->GetSize();
        }
        return;
    }
    if (type == MFF::BufferPlanar) {
        if (auto* pb = static_cast<MFF::IPlanarBuffer*>(buffer->QueryContract("MFF::IPlanarBuffer"))) {
            const char* model = pb->GetFormat();
            // An unknown or missing model leaves format and colour as they were; size, matrix and
            // dimensions are still taken.
            if (model != nullptr && std::strcmp(model, "YUV420") == 0) {
                m_nFormat = FrameFormatYuv420;
                m_bColor = 1;
            } else if (model != nullptr && std::strcmp(model, "YUV422") == 0) {
                m_nFormat = FrameFormatYuv422OrGray;
                m_bColor = 1;
            } else if (model != nullptr && std::strcmp(model, "GRAY") == 0) {
                m_nFormat = FrameFormatYuv422OrGray;
                m_bColor = 0;
            }
            m_yuvMatrix = YuvMatrixOf(buffer);
            m_nWidth = pb->GetWidth();
            m_nHeight = pb->GetHeight();
            m_pData = pb->GetPlane0();
            // For an MFF::PlanarBuffer this sum of reported plane sizes is kept; a picture by
            // reference replaces it just below.
            m_cbData = pb->GetPlaneSize0() + pb->GetPlaneSize1() + pb->GetPlaneSize2();
            if (PlanesByReference(buffer) != nullptr) {
                // The decoder's own planes: the frame's size is the packed
                // picture's (what a copy of it holds).
                PicturePlanes shape;
                // Negative dimensions are clamped to 0, and a packed size above 32 bits becomes 0.
                // Example: 1920 x 1080 in 4:2:0 gives 2073600 + 2 * 518400 = 3110400.
                ShapeByReference(m_nFormat, m_bColor, std::max(m_nWidth, 0), std::max(m_nHeight, 0), shape);
                const uint64_t packed = PackedSize(shape);
                m_cbData = packed <= UINT32_MAX ? uint32_t(packed) : 0;
            }
        }
        return;
    }
    // An unknown buffer type is logged and destroyed at once, leaving the frame without data.
    QOR_LOG_ERROR(Log(), "[VIDEOFRAME] Unsupported MultimediaBuffer type: %d", type);
    buffer->Destroy();
    m_pBuffer = nullptr;
}

// m_llTime, set when the archive form is loaded, takes precedence. Otherwise the local stamp is
// converted and the offset removed to give Unix milliseconds; the empty stamp gives 0.
int64_t VideoFrame::GetTimestamp() const
{
    if (m_llTime != 0)
        return m_llTime;
    return static_cast<int64_t>(m_tssTime.ToUtcMilliseconds() - kArchiveUnixOffsetMs);
}

// Compressed and FFmpeg-picture frames have no planes. On any failure, planes is left zeroed.
bool VideoFrame::GetPicturePlanes(PicturePlanes& planes) const
{
    planes = PicturePlanes{};
    if (m_pData == nullptr || m_nFormat == FrameFormatCompressed || m_nFormat == FrameFormatFFmpegPicture)
        return false;
    if (MFF::IPlanarBuffer* buffer = PlanesByReference(m_pBuffer)) {
        const int32_t w = buffer->GetWidth();
        const int32_t h = buffer->GetHeight();
        if (w <= 0 || h <= 0)
            return false;
        ShapeByReference(m_nFormat, m_bColor, w, h, planes);
        uint8_t* data[3] = {buffer->GetPlane0(), buffer->GetPlane1(), buffer->GetPlane2()};
        const int32_t pitch[3] = {buffer->GetPlaneValue0(), buffer->GetPlaneValue1(), buffer->GetPlaneValue2()};
        const uint32_t size[3] = {buffer->GetPlaneSize0(), buffer->GetPlaneSize1(), buffer->GetPlaneSize2()};
        for (int k = 0; k < planes.count; ++k) {
            // A plane is read only within the memory it claims.
            const uint64_t needed =
                uint64_t(pitch[k]) * uint64_t(planes.rows[k] - 1) + uint64_t(planes.width[k]);
            // The last row starts at pitch * (rows - 1) and needs width bytes. Example: pitch
            // 1024, 540 rows and width 960 need 551936 + 960 = 552896 bytes.
            if (data[k] == nullptr || pitch[k] < planes.width[k] || size[k] < needed) {
                planes = PicturePlanes{};
                return false;
            }
            planes.data[k] = data[k];
            planes.pitch[k] = pitch[k];
        }
        return true;
    }

    const int32_t w = m_nWidth;
    const int32_t h = m_nHeight;
    // Packed data without a buffer is checked against m_nWidth and m_nHeight, not against buffer
    // values.
    if (w <= 0 || h <= 0)
        return false;
    // Packed: Y, then the two chroma planes, each as long as a quarter (4:2:0)
    // or a half (4:2:2) of the luma plane.
    const bool grey = m_nFormat == FrameFormatYuv422OrGray && m_bColor == 0;
    const bool yuv422 = m_nFormat == FrameFormatYuv422OrGray && m_bColor != 0;
    const size_t lumaSize = size_t(w) * size_t(h);
    // Example at 640 x 480: 4:2:0 needs 307200 + 2 * 76800 = 460800 bytes, 4:2:2 needs 307200 + 2
    // * 153600 = 614400, and grey needs 307200.
    const size_t chromaSize = yuv422 ? lumaSize / 2 : grey ? 0 : lumaSize / 4;
    if (m_cbData < lumaSize + 2 * chromaSize)
        return false;
    planes.count = grey ? 1 : 3;
    planes.data[0] = m_pData;
    planes.pitch[0] = planes.width[0] = w;
    planes.rows[0] = h;
    for (int k = 1; k < planes.count; ++k) {
        // Chroma planes follow luma back to back, each chromaSize long, with pitch equal to width.
        planes.data[k] = m_pData + lumaSize + (k - 1) * chromaSize;
        planes.pitch[k] = planes.width[k] = w / 2;
        planes.rows[k] = yuv422 ? h : h / 2;
    }
    return true;
}

// True with no buffer, with a non-planar buffer and with an MFF::PlanarBuffer; in each of these
// cases m_pData can be used as it is.
bool VideoFrame::IsContiguous() const { return PlanesByReference(m_pBuffer) == nullptr; }

// Returns m_pData directly, or packs the planes into scratch. The result stays valid only while
// scratch and the frame are unchanged. It is null when there is no data or the planes do not pack
// to exactly m_cbData.
const uint8_t* VideoFrame::ContiguousData(std::vector<uint8_t>& scratch) const
{
    if (m_pData == nullptr)
        return nullptr;
    if (IsContiguous())
        return m_pData;
    PicturePlanes planes;
    if (!GetPicturePlanes(planes) || PackedSize(planes) != m_cbData)
        return nullptr;
    scratch.resize(m_cbData);
    PackPlanes(planes, scratch.data());
    return scratch.data();
}

// A null frame gives false without calling Release.
bool ReleaseVideoFrame(VideoFrame* frame) { return frame != nullptr && frame->Release(); }

// --- archive form ----------------------------------------------------------------

void VideoFrame::Serialize(platform::Archive& ar)
{
    // The archive form differs from the file record: name, channel and file id come before the
    // time, and the titles go through the archive's string operator. When ContiguousData fails,
    // the stored size is 0, so the count always matches the bytes written.
    if (ar.IsStoring()) {
        uint8_t time[16];
        StoreTss(time, m_tssTime);
        ar << m_strName << m_nChan << m_sFileId;
        ar.Write(time, sizeof time);
        // A frame without data stores size 0, so the stream stays readable.
        std::vector<uint8_t> packed;
        const uint8_t* data = ContiguousData(packed);
        const uint32_t size = data != nullptr ? m_cbData : 0;
        ar << m_lDelay << m_nFrameNumber << m_nTotalFrames << ColorWord(m_bColor, m_nBias)
           << m_nWidth << m_nHeight << m_nFormat << static_cast<int32_t>(size);
        if (size > 0)
            ar.Write(data, size);
        ar << m_strSubtitles;
        return;
    }

    ar >> m_strName >> m_nChan;
    if (m_nChan < 0)
        ThrowValueError(Format("VideoFrame bad chan = %d", m_nChan));
    ar >> m_sFileId;
    uint8_t time[16];
    ar.Read(time, sizeof time);
    m_tssTime = LoadTss(time);
    if (!IsGoodTime(m_tssTime))
        ThrowValueError("VideoFrame bad tss");
    // The time is checked, converted to archive milliseconds, kept as Unix milliseconds in
    // m_llTime for GetTimestamp, then converted back. The stored fields are replaced by the local
    // time that the conversion gives for that instant.
    const uint64_t utc = m_tssTime.ToUtcMilliseconds();
    m_llTime = static_cast<int64_t>(utc - kArchiveUnixOffsetMs);
    m_tssTime.FromUtcMilliseconds(utc);

    ar >> m_lDelay >> m_nFrameNumber >> m_nTotalFrames;
    // The archive form accepts -110000..110000; the file record accepts only 0..100000.
    if (m_nTotalFrames < -110000 || m_nTotalFrames > 110000)
        ThrowValueError(Format("VideoFrame bad totalframes = %d", m_nTotalFrames));
    int32_t colorWord = 0;
    ar >> colorWord;
    // The bias changes only when the stored high half is non-zero.
    SplitColorWord(colorWord, m_bColor, m_nBias);
    if (m_bColor != 0 && m_bColor != 1)
        ThrowValueError(Format("VideoFrame bad color = %d", m_bColor));
    ar >> m_nWidth;
    if (m_nWidth < -1)
        ThrowValueError(Format("VideoFrame bad width = %d", m_nWidth));
    ar >> m_nHeight;
    if (m_nHeight < -1)
        ThrowValueError(Format("VideoFrame bad height = %d", m_nHeight));
    ar >> m_nFormat;
    // YUV 4:2:0 and the other colour format require colour 1; the 4:2:2-or-grey format and
    // compressed data accept either colour; every other format is rejected.
    if (m_nFormat == FrameFormatYuv420 || m_nFormat == FrameFormatOtherColor) {
        if (m_bColor != 1)
            ThrowValueError(Format("VideoFrame bad format/color = %d/%d", m_nFormat, m_bColor));
    } else if (m_nFormat != FrameFormatYuv422OrGray && m_nFormat != FrameFormatCompressed) {
        ThrowValueError(Format("VideoFrame bad format = %d", m_nFormat));
    }

    int32_t size = 0;
    ar >> size;
    FreeData();
    m_cbData = 0;
    // A size beyond the stored bytes is damage, not a request for memory.
    if (static_cast<uint64_t>(static_cast<uint32_t>(size)) > ar.Remaining())
        ThrowValueError(Format("No data in socket read(%lu) expected(%lu)",
                               static_cast<unsigned long>(ar.Remaining()),
                               static_cast<unsigned long>(static_cast<uint32_t>(size))));
    // A negative size read as uint32 is huge (-1 gives 4294967295) and has already failed the
    // remaining-bytes check above.
    const uint32_t wanted = static_cast<uint32_t>(size);
    if (wanted > 0 && !AllocData(wanted))
        ThrowValueError(Format("Out of memory. Can't allocate memory for VideoFrame size=%d", size));
    // The bytes are read through ar.GetFile() in pieces of at most kArchivePiece. A zero read
    // stops early, and the frame is then left without data.
    size_t done = 0;
    while (done < wanted) {
        const size_t piece = std::min<size_t>(kArchivePiece, wanted - done);
        const size_t n = ar.GetFile().Read(m_pData + done, piece);
        if (n == 0)
            break;
        done += n;
    }
    if (done < wanted) {
        FreeData();
        m_cbData = 0;
        ThrowValueError(Format("No data in socket read(%lu) expected(%lu)",
                               static_cast<unsigned long>(done), static_cast<unsigned long>(wanted)));
    }
    // Titles are read only for the current object schema; other schemas keep whatever
    // m_strSubtitles held.
    if (ar.GetObjectSchema() == kSchema)
        ar >> m_strSubtitles;
}

VideoFrameEx::~VideoFrameEx() { delete[] m_pBlock; }

void VideoFrameEx::Serialize(platform::Archive& ar)
{
    VideoFrame::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_strText1 << m_strText2 << static_cast<int32_t>(m_cbBlock);
        if (m_cbBlock != 0)
            ar.Write(m_pBlock, m_cbBlock);
        return;
    }
    ar >> m_strText1 >> m_strText2;
    int32_t length = 0;
    ar >> length;
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_cbBlock = 0;
    if (length == 0)
        return;
    const uint32_t wanted = static_cast<uint32_t>(length);
    // A length beyond the remaining bytes throws before any allocation, and so does a negative
    // length read as uint32. The block is left empty in that case.
    if (wanted > ar.Remaining())
        ThrowValueError(Format("VideoFrameEx bad block length = %u", wanted));
    m_pBlock = new uint8_t[wanted];
    m_cbBlock = wanted;
    ar.Read(m_pBlock, wanted);
}

// --- archive frame record ----------------------------------------------------------

void VideoFrame::SerializeFile(platform::File& file, bool loading, bool readBody)
{
    // Storing always writes the titled form through StoreFile. Loading reads and checks the fixed
    // part here, then LoadFileBody reads or skips the data and reads the titles.
    if (!loading) {
        StoreFile(file);
        return;
    }

    uint8_t head[kRecordHeaderSize];
    const size_t got = ReadFully(file, head, sizeof head);
    // The fixed part is read in one go; each field is then taken in record
    // order, so a record cut inside a field fails at that field.
    auto need = [&](uint32_t end, const char* failure, bool warning) {
        // need(end, ...) throws the file error when fewer than end bytes were read. When a failure
        // text is given, it is logged first, as a warning or as an error.
        if (got >= end)
            return;
        if (failure != nullptr) {
            if (warning)
                Log()->Warning("Throwing exception cause is: %s", failure);
            else
                QOR_LOG_ERROR(Log(), "Throwing exception cause is: %s", failure);
        }
        ThrowReadError(file);
    };

    need(OffTime, nullptr, false);
    const int32_t header = LoadI32(head + OffHeader);
    // Any header other than -1 or 0 is logged as a warning and thrown as a value error before any
    // field is taken.
    if (header != kHeaderWithTitles && header != kHeaderPlain) {
        const std::string text = Format("VideoFrame bad file header = 0x%0x", header);
        Log()->Warning("VideoFrame uncomplete serialization. Simply return from serialize cause is: %s",
                       text.c_str());
        ThrowValueError(text);
    }

    need(OffDelay, "can't read m_tssTime", true);
    m_tssTime = LoadTss(head + OffTime);
    if (!IsGoodTime(m_tssTime))
        ThrowRecordError("VideoFrame bad tss");

    need(OffFrameNumber, "can't read m_lDelay", false);
    m_lDelay = LoadI32(head + OffDelay);
    need(OffTotalFrames, "can't read m_nFrameNumber", true);
    m_nFrameNumber = LoadI32(head + OffFrameNumber);
    need(OffColor, "can't read m_nTotalFrames", false);
    m_nTotalFrames = LoadI32(head + OffTotalFrames);
    // In the file record, total frames must be 0..100000 inclusive.
    if (m_nTotalFrames < 0 || m_nTotalFrames > 100000)
        ThrowRecordError(Format("VideoFrame bad totalframes = %d. Should be in range (0, 100000)",
                                m_nTotalFrames));

    need(OffWidth, "can't read m_bColor", true);
    SplitColorWord(LoadI32(head + OffColor), m_bColor, m_nBias);
    if (m_bColor != 0 && m_bColor != 1)
        ThrowRecordError(Format("VideoFrame bad color = %d", m_bColor));

    need(OffHeight, "can't read m_nWidth", false);
    m_nWidth = LoadI32(head + OffWidth);
    if (m_nWidth < -1)
        ThrowRecordWarning(Format("VideoFrame bad width = %d", m_nWidth));
    need(OffFormat, "can't read m_nHeight", false);
    m_nHeight = LoadI32(head + OffHeight);
    if (m_nHeight < -1)
        ThrowRecordWarning(Format("VideoFrame bad height = %d. Should be in range (0,3000)", m_nHeight));
    need(OffSize, "can't read m_nFormat", false);
    m_nFormat = LoadI32(head + OffFormat);
    if (m_nFormat != FrameFormatYuv422OrGray && m_nFormat != FrameFormatCompressed &&
        m_nFormat != FrameFormatYuv420 && m_nFormat != FrameFormatOtherColor)
        ThrowRecordError(Format("VideoFrame bad format = %d", m_nFormat));
    need(kRecordHeaderSize, "can't read VideoFrame m_cbData", true);
    // m_cbData is set from the record before the body is read; LoadFileBody takes it as the data
    // size.
    m_cbData = static_cast<uint32_t>(LoadI32(head + OffSize));

    // Titles are expected only after header -1.
    LoadFileBody(file, readBody, header == kHeaderWithTitles);
}

void VideoFrame::LoadFileBody(platform::File& file, bool readBody, bool withSubtitles)
{
    const uint32_t size = m_cbData;
    // A size beyond the end of the file is damage: report it instead of
    // allocating it (or seeking past the end).
    const uint64_t left = BytesLeft(file);
    // Checked before the read-or-skip choice, so a skipped body is also caught.
    if (size > left)
        ThrowRecordError(Format("VideoFrame bad data size = %lu. Only %llu bytes left in the file",
                                static_cast<unsigned long>(size),
                                static_cast<unsigned long long>(left)));

    // The title length that follows the data is read together with it.
    uint8_t lengthBytes[4];
    bool haveLength = false;
    if (readBody) {
        FreeData();
        uint8_t* data = nullptr;
        // When titles follow and the file holds at least 4 more bytes, the title length is read in
        // the same ReadFully as the data. Example: size 1000 with 1004 or more bytes left
        // allocates and reads 1004.
        const uint32_t extra = withSubtitles && uint64_t{size} + 4 <= left ? 4 : 0;
        if (size > 0) {
            data = static_cast<uint8_t*>(MFF::GetFrameAllocator()->Allocate(size + extra));
            if (data == nullptr)
                ThrowRecordError(Format("Out of memory. Process used %lu Mb. Can't allocate memory "
                                        "for VideoFrame size = %lu",
                                        ProcessMegabytes(), static_cast<unsigned long>(size)));
        }
        // The frame owns the block; a zero size leaves m_pData null.
        m_pData = data;
        m_bOwnData = 1;
        if (size > 0) {
            const size_t n = ReadFully(file, data, size_t{size} + extra);
            // A read of 0 is reported as a file error; any other short read is reported as a
            // record error with both counts.
            if (n < size) {
                // Never hand out a frame whose tail was not read.
                FreeData();
                if (n == 0) {
                    QOR_LOG_ERROR(Log(),
                                  "Throwing exception cause is: can't read VideoFrame m_pData. "
                                  "m_cbData = %lu",
                                  static_cast<unsigned long>(size));
                    ThrowReadError(file);
                }
                ThrowRecordError(Format("VideoFrame short data read = %lu. m_cbData = %lu",
                                        static_cast<unsigned long>(n),
                                        static_cast<unsigned long>(size)));
            }
            // Only a full read of size + 4 yields the length. A read of exactly size leaves the
            // length to be read separately below.
            if (extra != 0 && n == size_t{size} + extra) {
                std::memcpy(lengthBytes, data + size, 4);
                haveLength = true;
            } else if (n > size) {
                // The file shrank while it was read: the position is no longer known.
                FreeData();
                ThrowRecordError(Format("VideoFrame short data read = %lu. m_cbData = %lu",
                                        static_cast<unsigned long>(n),
                                        static_cast<unsigned long>(size)));
            }
        }
    } else if (size > 0) {
        // Without readBody, the data is skipped by a relative seek, and the frame's current data
        // is not released. A seek that does not land at before + size fails.
        const uint64_t before = file.GetPosition();
        if (file.Seek(static_cast<int64_t>(size), platform::File::current) != before + size ||
            before + size == 0) {
            QOR_LOG_ERROR(Log(), "Throwing exception cause is: can't seek for skip VideoFrame body");
            ThrowReadError(file);
        }
    }

    if (!withSubtitles)
        return;
    if (!haveLength && ReadFully(file, lengthBytes, 4) != 4) {
        QOR_LOG_ERROR(Log(), "Throwing exception cause is: can't read sutitles length");
        ThrowReadError(file);
    }
    const int32_t length = LoadI32(lengthBytes);
    // kMaxSubtitlesLength bounds the allocation. A zero or negative length means no titles and
    // leaves m_strSubtitles unchanged.
    if (length > kMaxSubtitlesLength)
        ThrowRecordError(Format("VideoFrame bad subtitles len = %d", length));
    if (length <= 0)
        return;
    m_strSubtitles.resize(static_cast<size_t>(length));
    if (ReadFully(file, m_strSubtitles.data(), m_strSubtitles.size()) != m_strSubtitles.size()) {
        m_strSubtitles.clear();
        QOR_LOG_ERROR(Log(),
                      "Throwing exception cause is: can't read sutitles from archive. Subtitle "
                      "length=%d",
                      length);
        ThrowReadError(file);
    }
    // The text is cut at the first NUL byte, so titles stored with trailing zeros come back
    // without them.
    if (const size_t zero = m_strSubtitles.find('\0'); zero != std::string::npos)
        m_strSubtitles.resize(zero);
}

void VideoFrame::StoreFile(platform::File& file)
{
    std::vector<uint8_t> packed;
    const uint8_t* data = ContiguousData(packed);
    const uint32_t n = data != nullptr ? m_cbData : 0;
    const uint32_t s = static_cast<uint32_t>(m_strSubtitles.size());
    // 56 fixed bytes (52 of fields, 4 of title length) plus data and titles, as in the layout
    // above. n is 0 when the picture cannot be packed, matching the stored size.
    const uint64_t recordLength = uint64_t{n} + s + 56;

    uint8_t head[kRecordHeaderSize];
    StoreI32(head + OffHeader, kHeaderWithTitles);
    StoreTss(head + OffTime, m_tssTime);
    StoreI32(head + OffDelay, m_lDelay);
    StoreI32(head + OffFrameNumber, m_nFrameNumber);
    StoreI32(head + OffTotalFrames, m_nTotalFrames);
    StoreI32(head + OffColor, ColorWord(m_bColor, m_nBias));
    StoreI32(head + OffWidth, m_nWidth);
    StoreI32(head + OffHeight, m_nHeight);
    StoreI32(head + OffFormat, m_nFormat);
    StoreU32(head + OffSize, n);
    uint8_t lengthBytes[4];
    StoreU32(lengthBytes, s);

    auto writeFields = [&] {
        file.Write(head, sizeof head);
        if (n > 0)
            file.Write(data, n);
        file.Write(lengthBytes, sizeof lengthBytes);
        if (s > 0)
            file.Write(m_strSubtitles.data(), s);
    };

    // A MemFile gets the fields written one by one under a single timer; a disk file gets either
    // field writes (WriteRaw off) or one write of the whole record assembled in memory.
    if (dynamic_cast<platform::MemFile*>(&file) != nullptr) {
        CalcTime timer("VideoFrame::Serialize", kCalcTimeThresholdMs,
                       SlowStoreMessage("[VIDEOFRAME][MEMFILE] FLUSHING video frame to disk takes "
                                        "too long. Camera id:",
                                        m_nChan, recordLength));
        writeFields();
        return;
    }

    // This timer spans assembling and writing, while the nested timers below cover only the write.
    CalcTime whole("VideoFrame::Serialize", kCalcTimeThresholdMs,
                   SlowStoreMessage("[VIDEOFRAME][CFILE] FLUSHING video frame to disk takes too "
                                    "long (serializing). Camera id:",
                                    m_nChan, recordLength));
    if (!BufferMode()) {
        CalcTime timer("VideoFrame::Serialize", kCalcTimeThresholdMs,
                       SlowStoreMessage("[VIDEOFRAME][CFILE][RAW] FLUSHING video frame to disk "
                                        "takes too long (save to file). Camera id:",
                                        m_nChan, recordLength));
        writeFields();
        return;
    }
    // nothrow allocation, so a failure is reported as an archive error carrying the sizes instead
    // of std::bad_alloc.
    std::unique_ptr<uint8_t[]> record(recordLength <= SIZE_MAX
                                          ? new (std::nothrow) uint8_t[recordLength]
                                          : nullptr);
    if (record == nullptr) {
        const std::string text =
            Format("Out of memory. Can't allocate memory to save VideoFrame size = %d, m_nChan = "
                   "%d, m_nFrameNumber = %d, m_cbData = %d",
                   static_cast<int>(recordLength), m_nChan, m_nFrameNumber, static_cast<int>(n));
        QOR_LOG_ERROR(Log(), "[VIDEOFRAME] [Serialize] Throwing exception cause is: %s", text.c_str());
        ThrowValueError(text);
    }
    uint8_t* out = record.get();
    // Same order and bytes as writeFields, so both paths produce identical records.
    std::memcpy(out, head, sizeof head);
    out += sizeof head;
    if (n > 0)
        std::memcpy(out, data, n);
    out += n;
    std::memcpy(out, lengthBytes, sizeof lengthBytes);
    out += sizeof lengthBytes;
    if (s > 0)
        std::memcpy(out, m_strSubtitles.data(), s);

    CalcTime timer("VideoFrame::Serialize", kCalcTimeThresholdMs,
                   SlowStoreMessage("[VIDEOFRAME][CFILE] FLUSHING video frame to disk takes too "
                                    "long (save to file). Camera id:",
                                    m_nChan, recordLength));
    // One write of the whole record; the timer around it measures this write alone.
    file.Write(record.get(), static_cast<size_t>(recordLength));
}
