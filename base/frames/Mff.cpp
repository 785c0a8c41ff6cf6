/*
 * Implements the media-buffer contracts. A factory builds compressed, geometry/colour-space,
 * composite, planar and audio buffers over the allocator it was given. Each buffer takes its data
 * block from that allocator in its constructor and returns it in its destructor, which Destroy()
 * reaches. Contract queries share one helper that walks a per-class list of names and answers with
 * the object's own address. Allocation failure becomes std::bad_alloc inside constructors and null
 * at the factory boundary, so no exception leaves a factory call.
 */
#include "base/frames/Mff.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace MFF {

namespace {

constexpr const char kContract[] = "IPINT2::IContract";
constexpr const char kMultimediaBuffer[] = "MFF::IMultimediaBuffer";
constexpr const char kCompressedBuffer[] = "MFF::ICompressedBuffer";
constexpr const char kGeoCSBuffer[] = "MFF::ICompressedGeometryColorSpaceBuffer";
constexpr const char kCompositeBuffer[] = "MFF::ICompositeBuffer";
constexpr const char kPlanarBuffer[] = "MFF::IPlanarBuffer";
constexpr const char kAudioBuffer[] = "MFF::IAudioBuffer";
constexpr const char kFactory[] = "MFF::IMultimediaFrameFactory";

// Answers `self` when `name` matches any entry of `contracts` under ContractNameMatches, so an
// old-namespace name for the root contract also succeeds; a null name or no match gives null.
template <size_t N>
void* Query(void* self, const char* name, const char* const (&contracts)[N])
{
    if (name == nullptr)
        return nullptr;
    for (const char* contract : contracts)
        if (ContractNameMatches(name, contract))
            return self;
    return nullptr;
}

const char* const kCompressedNames[] = {kContract, kMultimediaBuffer, kCompressedBuffer};
const char* const kGeoCSNames[] = {kContract, kMultimediaBuffer, kCompressedBuffer, kGeoCSBuffer};
const char* const kCompositeNames[] = {kContract, kMultimediaBuffer, kCompositeBuffer};
// Planar buffers also answer kPlanarBuffer2Contract, so a host can ask for the YUV matrix
// operations through the same pointer.
const char* const kPlanarNames[] = {kContract, kMultimediaBuffer, kPlanarBuffer, kPlanarBuffer2Contract};
const char* const kAudioNames[] = {kContract, kMultimediaBuffer, kAudioBuffer};
const char* const kFactoryNames[] = {kContract, kFactory};

// A null format becomes an empty string, so GetFormat() always returns a readable C string.
std::string FormatName(const char* format) { return format != nullptr ? format : ""; }

// A block from the allocator, or std::bad_alloc so construction fails.
uint8_t* MustAllocate(IAllocator* allocator, uint32_t size)
{
    // SimpleAllocator gives null for size 0, so with it a zero size also ends in std::bad_alloc
    // here.
    void* p = allocator->Allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

void Release(IAllocator* allocator, void* p)
{
    if (p != nullptr)
        allocator->Free(p);
}

// Runs a constructor; any exception gives null (nothing crosses the contract).
template <typename T, typename... Args>
T* CreateOrNull(Args&&... args) noexcept
{
    try {
        // Both the object's own allocation and a throwing constructor end here. Members already
        // built are destroyed by the language before the catch runs.
        return new T(std::forward<Args>(args)...);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

bool ContractNameMatches(const char* requested, const char* contract)
{
    if (requested == nullptr || contract == nullptr)
        return false;
    if (std::strcmp(requested, contract) == 0)
        return true;
    static constexpr char kOld[] = "QOR8::";
    static constexpr char kNew[] = "IPINT2::";
    // Worked case: "QOR8::IContract" against "IPINT2::IContract" skips 6 and 8 bytes (sizeof minus
    // the terminator) and compares "IContract" with "IContract", giving true. "MFF::" names have
    // no mapped prefix and match only exactly.
    return std::strncmp(requested, kOld, sizeof kOld - 1) == 0 &&
           std::strncmp(contract, kNew, sizeof kNew - 1) == 0 &&
           std::strcmp(requested + sizeof kOld - 1, contract + sizeof kNew - 1) == 0;
}

// --- SimpleAllocator ---------------------------------------------------------

void* SimpleAllocator::Allocate(uint32_t size)
{
    if (size == 0)
        return nullptr;
    // The size is widened before kSlack is added. Where size_t is wider than 32 bits, a size near
    // UINT32_MAX cannot wrap to a small block.
    return std::malloc(static_cast<size_t>(size) + kSlack);
}

void SimpleAllocator::Free(void* p)
{
    if (p != nullptr)
        std::free(p);
}

IAllocator* GetFrameAllocator()
{
    // Function-local static: initialisation is thread-safe and the allocator
    // lives until exit, after every frame that might still free into it.
    static SimpleAllocator* const allocator = new SimpleAllocator();
    return allocator;
}

// --- CompressedBuffer --------------------------------------------------------

CompressedBuffer::CompressedBuffer(IAllocator* allocator, const char* format, uint32_t size,
                                   uint64_t timestamp, int32_t keyFrame)
    : m_allocator(allocator), m_format(FormatName(format)), m_size(size), m_timestamp(timestamp),
      m_keyFrame(keyFrame)
{
    // A zero-size compressed buffer is allowed: m_data stays null and GetData() returns null.
    if (size > 0)
        m_data = MustAllocate(allocator, size);
}

// Release skips a null block, so a buffer that never allocated destroys cleanly.
CompressedBuffer::~CompressedBuffer() { Release(m_allocator, m_data); }

void* CompressedBuffer::QueryContract(const char* name)
{
    return Query(static_cast<ICompressedBuffer*>(this), name, kCompressedNames);
}

CompressedGeoCSBuffer::CompressedGeoCSBuffer(IAllocator* allocator, const char* format,
                                             uint32_t size, uint64_t timestamp, int32_t keyFrame,
                                             int32_t value1, int32_t value2, int32_t value3)
    : m_allocator(allocator), m_format(FormatName(format)), m_size(size), m_timestamp(timestamp),
      m_keyFrame(keyFrame), m_values{value1, value2, value3}
{
    if (size > 0)
        m_data = MustAllocate(allocator, size);
}

CompressedGeoCSBuffer::~CompressedGeoCSBuffer() { Release(m_allocator, m_data); }

void* CompressedGeoCSBuffer::QueryContract(const char* name)
{
    // The list includes the plain compressed-buffer name, so this buffer also serves callers that
    // know only ICompressedBuffer; GetType() still reports BufferCompressed.
    return Query(static_cast<ICompressedGeometryColorSpaceBuffer*>(this), name, kGeoCSNames);
}

// --- CompositeBuffer ---------------------------------------------------------

CompositeBuffer::CompositeBuffer(IAllocator* allocator, const char* format, uint32_t size,
                                 int32_t value1, uint64_t timestamp, int32_t value2,
                                 int32_t value3)
    : m_allocator(allocator), m_format(FormatName(format)), m_size(size), m_timestamp(timestamp),
      m_values{value1, value2, value3}
{
    // No zero-size guard: with SimpleAllocator a size of 0 throws, and CreateCompositeBuffer
    // returns null.
    m_data = MustAllocate(allocator, size);
}

CompositeBuffer::~CompositeBuffer() { Release(m_allocator, m_data); }

void* CompositeBuffer::QueryContract(const char* name)
{
    return Query(static_cast<ICompositeBuffer*>(this), name, kCompositeNames);
}

// --- PlanarBuffer ------------------------------------------------------------

PlanarBuffer::PlanarBuffer(IAllocator* allocator, const char* format, uint32_t size0,
                           uint32_t size1, uint32_t size2, int32_t value0, int32_t value1,
                           int32_t value2, uint64_t timestamp, int32_t width, int32_t height)
    : m_allocator(allocator), m_format(FormatName(format)), m_timestamp(timestamp),
      m_sizes{size0, size1, size2}, m_values{value0, value1, value2}, m_width(width),
      m_height(height)
{
    // The sum is taken in 64 bits so three large sizes cannot wrap past UINT32_MAX. Worked case:
    // 2073600 + 518400 + 518400 + 4096 = 3114496 bytes. This padding comes on top of the
    // allocator's own kSlack.
    const uint64_t total = uint64_t{size0} + size1 + size2 + kSlack;
    if (total > UINT32_MAX)
        throw std::bad_alloc();
    m_block = MustAllocate(allocator, static_cast<uint32_t>(total));
    // Planes are laid end to end in the block. With the sizes above, plane 1 starts at offset
    // 2073600 and plane 2 at 2592000.
    m_planes[0] = m_block;
    if (size1 > 0)
        m_planes[1] = m_block + size0;
    // Plane 2 depends on plane 1 being set. With size1 = 0 and size2 > 0, plane 2 stays null
    // although the block still counts size2 bytes.
    if (m_planes[1] != nullptr && size2 > 0)
        m_planes[2] = m_planes[1] + size1;
}

PlanarBuffer::~PlanarBuffer() { Release(m_allocator, m_block); }

void* PlanarBuffer::QueryContract(const char* name)
{
    return Query(static_cast<IPlanarBuffer2*>(this), name, kPlanarNames);
}

// --- AudioBuffer -------------------------------------------------------------

AudioBuffer::AudioBuffer(IAllocator* allocator, const char* format, uint32_t size,
                         uint64_t timestamp, int32_t value)
    : m_allocator(allocator), m_format(FormatName(format)), m_size(size), m_timestamp(timestamp),
      m_value(value)
{
    // Like CompositeBuffer, a zero size throws with SimpleAllocator.
    m_data = MustAllocate(allocator, size);
}

AudioBuffer::~AudioBuffer() { Release(m_allocator, m_data); }

void* AudioBuffer::QueryContract(const char* name)
{
    return Query(static_cast<IAudioBuffer*>(this), name, kAudioNames);
}

// --- MultimediaFrameFactory --------------------------------------------------

void* MultimediaFrameFactory::QueryContract(const char* name)
{
    // The pitched-planes name is answered only when the factory was built with the flag. It is
    // compared exactly and never through the old-namespace mapping.
    if (m_pitchedPlanes && name != nullptr && std::strcmp(name, kPitchedPlanesContract) == 0)
        return static_cast<IMultimediaFrameFactory*>(this);
    return Query(static_cast<IMultimediaFrameFactory*>(this), name, kFactoryNames);
}

IAudioBuffer* MultimediaFrameFactory::CreateAudioBuffer(const char* format, uint32_t size,
                                                        uint64_t timestamp, int32_t value)
{
    // Every created buffer keeps m_allocator and frees into it on Destroy(), so that allocator
    // must outlive all buffers from this factory.
    return CreateOrNull<AudioBuffer>(m_allocator, format, size, timestamp, value);
}

IPlanarBuffer* MultimediaFrameFactory::CreatePlanarBuffer(const char* format, uint32_t size0,
                                                          uint32_t size1, uint32_t size2,
                                                          int32_t value0, int32_t value1,
                                                          int32_t value2, uint64_t timestamp,
                                                          int32_t width, int32_t height)
{
    // Returned as IPlanarBuffer; a caller reaches the YUV matrix operations by querying
    // kPlanarBuffer2Contract on the result.
    return CreateOrNull<PlanarBuffer>(m_allocator, format, size0, size1, size2, value0, value1,
                                      value2, timestamp, width, height);
}

ICompositeBuffer* MultimediaFrameFactory::CreateCompositeBuffer(const char* format, uint32_t size,
                                                                int32_t value1, uint64_t timestamp,
                                                                int32_t value2, int32_t value3)
{
    return CreateOrNull<CompositeBuffer>(m_allocator, format, size, value1, timestamp, value2,
                                         value3);
}

ICompressedBuffer* MultimediaFrameFactory::CreateCompressedBuffer(const char* format, uint32_t size,
                                                                  uint64_t timestamp,
                                                                  int32_t keyFrame)
{
    return CreateOrNull<CompressedBuffer>(m_allocator, format, size, timestamp, keyFrame);
}

ICompressedGeometryColorSpaceBuffer* MultimediaFrameFactory::CreateCompressedGeometryColorSpaceBuffer(
    const char* format, uint32_t size, uint64_t timestamp, int32_t keyFrame, int32_t value1,
    int32_t value2, int32_t value3)
{
    return CreateOrNull<CompressedGeoCSBuffer>(m_allocator, format, size, timestamp, keyFrame,
                                               value1, value2, value3);
}

} // namespace MFF
