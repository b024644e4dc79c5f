/*
 * Gives float tensors their storage: it validates shapes, allocates blocks shared by reference
 * count, and turns records of a model stream into elements. Reshaping keeps a block that is large
 * enough and detaching copies one that another tensor holds, so a writer reshapes first and
 * detaches second. Loading checks shape and byte count before it allocates, then reads 32-bit
 * elements straight into place or widens 16-bit ones within the block.
 */
#include "dsp/neural/engine/Tensor.h"

#include "core/files/Streams.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace velk::neural
{
namespace
{
// Counts rank up from 0, so the shape must be freshly made. A throw also ends the calling
// constructor, so no half-filled shape survives.
template <typename Dims>
void fillShape(TensorShape& shape, const Dims& d)
{
    if (d.size() > size_t(kMaxTensorRank))
        throw std::invalid_argument("tensor rank");
    for (int v : d)
    {
        if (v < 0)
            throw std::invalid_argument("tensor dimension");
        shape.dims[size_t(shape.rank++)] = v;
    }
}
} // namespace

TensorShape::TensorShape(std::initializer_list<int> d)
{
    fillShape(*this, d);
}

TensorShape::TensorShape(const std::vector<int>& d)
{
    fillShape(*this, d);
}

long long TensorShape::count() const noexcept
{
    if (rank == 0)
        return 0;
    long long n = 1;
    for (int i = 0; i < rank; ++i)
    {
        // n is at most 2^31 - 1 before each step, so one more int32 factor stays below 2^62 and
        // fits.
        n *= dims[size_t(i)];
        // Clamp so that absurd shapes cannot overflow; callers refuse them.
        if (n > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<long long>::max();
    }
    return n;
}

bool TensorShape::operator==(const TensorShape& o) const noexcept
{
    if (rank != o.rank)
        return false;
    for (int i = 0; i < rank; ++i)
        if (dims[size_t(i)] != o.dims[size_t(i)])
            return false;
    return true;
}

template <>
TensorData<float>::TensorData(std::int32_t n) : capacity(n)
{
    const size_t bytes = size_t(n) * sizeof(float);
    elements = static_cast<float*>(vec::allocate(bytes));
#if defined(__linux__)
    // Large weight blocks on huge pages: fewer page faults while loading.
    constexpr std::uintptr_t kHuge = 2u << 20;
    // From 4 MiB on, at least one whole 2 MiB page lies inside, whatever the start address. A 4
    // MiB block starting at 3 MiB is rounded inwards to 4..6 MiB, which keeps neighbouring memory
    // out. The call is only a hint, so its result is ignored.
    if (bytes >= 2 * kHuge)
    {
        const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(elements) + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(elements) + bytes) & ~(kHuge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

template <>
TensorData<float>::~TensorData()
{
    vec::free(elements);
}

namespace
{
std::shared_ptr<TensorData<float>> makeBlock(long long count)
{
    if (count > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("tensor element count");
    if (count <= 0)
        return nullptr;
    return std::make_shared<TensorData<float>>(std::int32_t(count));
}
} // namespace

Tensor<float>::Tensor(const TensorShape& shape) : m_data(makeBlock(shape.count())), m_shape(shape) {}

void Tensor<float>::ensureShape(const TensorShape& shape)
{
    const long long n = shape.count();
    // A count of 0 keeps the old block for later use. The shape is set last, so a throw from
    // makeBlock leaves the tensor as it was.
    if (!(m_data && m_data->capacity >= n) && n > 0)
        m_data = makeBlock(n);
    m_shape = shape;
}

void Tensor<float>::ensureUnique()
{
    if (m_data && m_data.use_count() > 1)
    {
        // Same capacity as before, so a later ensureShape can still grow within it without
        // allocating.
        auto copy = std::make_shared<TensorData<float>>(m_data->capacity);
        std::memcpy(copy->elements, m_data->elements, size_t(m_data->capacity) * sizeof(float));
        m_data = std::move(copy);
    }
}

void Tensor<float>::clear() noexcept
{
    m_data.reset();
    m_shape = TensorShape();
}

void Tensor<float>::zero() noexcept
{
    // Writes through a shared block, so copies turn zero too unless ensureUnique ran first.
    vec::zero(data(), getCount());
}

float halfToFloat(std::uint16_t h) noexcept
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    // Rebiasing adds 127 - 15 = 112 to the exponent, and the 10 mantissa bits move up 13 to fill
    // 23. For example, 0x3c00 has exponent 15, which becomes 127 and gives 1.0.
    if (exponent == 0x1f)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else if (exponent != 0)
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    else if (mantissa == 0)
        bits = sign;
    else
    {
        // Subnormal: shift the leading one into the implicit place.
        int e = 113;
        // Ends because the mantissa is not 0 here. For 0x0001 it shifts ten times, e drops to 103,
        // and the value is 2^(103 - 127) = 2^-24.
        while ((mantissa & 0x400u) == 0)
        {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (std::uint32_t(e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

namespace
{
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx,f16c"))) void halvesToFloatsF16C(const std::uint16_t* src, float* dst, int n)
{
    int i = 0;
    // Streaming stores into the fresh block: no read of memory about to be overwritten.
    const bool aligned = (reinterpret_cast<std::uintptr_t>(dst) & 31) == 0;
    // Each load comes before its store, which lets source and destination share a block. With 10
    // halves at bytes 20..39, the first pass reads 20..35 and writes 0..31, so the two unread
    // halves at 36..39 stay intact.
    for (; i + 8 <= n; i += 8)
    {
        const __m256 v = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        if (aligned)
            _mm256_stream_ps(dst + i, v);
        else
            _mm256_storeu_ps(dst + i, v);
    }
    // Streaming stores are weakly ordered; the fence puts them ahead of later stores, such as one
    // that publishes the block to another thread.
    _mm_sfence();
    for (; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}
#endif

void halvesToFloats(const std::uint16_t* src, float* dst, int n)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The hardware conversion quiets signalling NaNs; every other code converts exactly.
    static const bool hardware = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
    }();
    if (hardware)
    {
        halvesToFloatsF16C(src, dst, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i)
        dst[i] = halfToFloat(src[i]);
}
} // namespace

bool Tensor<float>::read(files::InputStream& stream, int version)
{
    clear();
    std::uint8_t elementType = 1;
    // Records before version 4105 carry no type byte and are taken as 32-bit floats.
    if (version >= 4105 && !stream.readValue(elementType))
        return false;
    std::int8_t rank = 0;
    if (!stream.readValue(rank) || rank < 0 || rank > kMaxTensorRank)
        return false;
    TensorShape shape;
    for (int i = 0; i < rank; ++i)
    {
        std::int32_t d = 0;
        if (!stream.readValue(d) || d < 0)
            return false;
        shape.dims[size_t(i)] = d;
    }
    shape.rank = rank;
    if (elementType > 1)
        return false;
    const long long count = shape.count();
    // A record without elements, such as one of rank 0, succeeds with its shape but no block.
    if (count <= 0)
    {
        m_shape = shape;
        return true;
    }
    if (count > std::numeric_limits<std::int32_t>::max())
        return false;
    const int elementSize = elementType == 1 ? 4 : 2;
    const long long bytes = count * elementSize;
    // Tested before allocating, so a short stream that claims a huge shape costs no memory. The
    // int limit on bytes caps 32-bit records at 536870911 elements.
    const long long remaining = stream.getRemaining();
    if (remaining < 0 || bytes > remaining || bytes > std::numeric_limits<int>::max())
        return false;
    auto block = makeBlock(count);
    float* out = block->elements;
    if (elementType == 1)
    {
        static_assert(std::endian::native == std::endian::little, "model elements are little-endian");
        if (!stream.readFully(out, int(bytes)))
            return false;
    }
    else
    {
        // Read in one go into the upper half of the block, then widened front
        // to back: each float lands below the halves still to be read.
        auto* halves = reinterpret_cast<std::uint16_t*>(out) + count;
        if (!stream.readFully(halves, int(bytes)))
            return false;
        halvesToFloats(halves, out, int(count));
    }
    m_data = std::move(block);
    m_shape = shape;
    return true;
}
} // namespace velk::neural
