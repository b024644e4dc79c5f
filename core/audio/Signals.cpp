/*
 * Allocates the row-aligned sample buffers and implements the copying, arithmetic, decibel, polar
 * and per-channel statistics operations on the blocks that share them. Most operations read their
 * operands through the shared buffer and write into a freshly made block, which has a single
 * holder and so needs no detaching. Operations that change an existing block go through
 * ensureUnique first, which calls detach when the buffer has other holders. A block's shown counts
 * may be smaller than its buffer's, so loops run over the shown ones while detach and the row
 * pointer table follow the buffer's.
 */
#include "core/audio/Signals.h"

#include "core/vector/VectorOps.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace velk::audio
{
namespace
{
// Single-precision 20 / ln 10 and ln 10 / 20.
constexpr float kLnToDecibel = 8.685889f;
// Reciprocal of the constant above, so fromDecibel undoes toDecibel for positive samples up to
// rounding.
constexpr float kDecibelToLn = 0.11512925f;
} // namespace

template <typename T>
SignalData<T>::SignalData(int numChannels, int numSamples)
{
    // Must come before the unsigned casts below, which would turn a negative count into a huge
    // one.
    if (numChannels < 0 || numSamples < 0)
        throw std::invalid_argument("SignalData: negative channel or sample count");
    // Rounds the row up to whole 64-byte lines: with float, 16 elements fit a line, so 100 samples
    // give (100 + 15) / 16 * 16 = 112. The 64-bit arithmetic keeps lengths near the int limit from
    // overflowing before the check.
    constexpr std::int64_t perLine = static_cast<std::int64_t>(64 / sizeof(T));
    const std::int64_t rowStride = (static_cast<std::int64_t>(numSamples) + perLine - 1) / perLine * perLine;
    if (rowStride > std::numeric_limits<std::int32_t>::max())
        throw std::bad_alloc();
    // Both factors are below 2^31, so the product fits 64 bits; the division below then tests the
    // byte count without overflowing itself.
    const auto elements = static_cast<std::uint64_t>(numChannels) * static_cast<std::uint64_t>(rowStride);
    if (elements > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    buffer = static_cast<T*>(vec::allocate(static_cast<std::size_t>(elements) * sizeof(T)));
    length = numSamples;
    channels = numChannels;
    stride = static_cast<std::int32_t>(rowStride);
}

// Runs when the last block sharing the buffer lets go. Memory from vec::allocate has to go back
// through vec::free.
template <typename T>
SignalData<T>::~SignalData()
{
    vec::free(buffer);
}

template <typename T>
Signal<T>::Signal(int numChannels, int numSamples)
    : data(std::make_shared<Data>(numChannels, numSamples))
{
    channels = numChannels;
    length = numSamples;
}

// Only the shown samples are set; the padding up to the stride stays uninitialised.
template <typename T>
Signal<T>::Signal(int numChannels, int numSamples, T value) : Signal(numChannels, numSamples)
{
    for (int c = 0; c < channels; ++c)
        vec::set(value, data->getRow(c), length);
}

template <typename T>
void Signal<T>::detach()
{
    // The copy is made with the buffer's own counts, so a block showing fewer samples can still
    // grow back within its buffer after detaching.
    const Data& shared = *data;
    auto copy = std::make_shared<Data>(shared.channels, shared.length);
    // Equal lengths give equal strides, so both buffers have the same layout and one copy moves
    // all rows with their padding.
    const std::size_t elements = static_cast<std::size_t>(shared.channels) * static_cast<std::size_t>(shared.stride);
    if (elements > 0)
        std::memcpy(static_cast<void*>(copy->buffer), static_cast<const void*>(shared.buffer), elements * sizeof(T));
    // Replaced last: until here the old buffer stays referenced for reading, and a failed
    // allocation leaves the block as it was.
    data = std::move(copy);
}

template <typename T>
void Signal<T>::setSize(int numChannels, int numSamples)
{
    // Compares with the buffer's counts, not the shown ones: a 2 x 512 buffer shown as 2 x 100
    // returns to 512 without allocating. When a new buffer is needed, the old samples are not
    // carried over.
    if (data == nullptr || data->channels < numChannels || data->length < numSamples)
        data = std::make_shared<Data>(numChannels, numSamples);
    channels = numChannels;
    length = numSamples;
}

template <typename T>
T** Signal<T>::getWritePointers()
{
    if (data == nullptr)
        return nullptr;
    // Has to precede the table, whose pointers must address the private buffer. A detached copy
    // starts with an empty table and builds its own.
    ensureUnique();
    if (data->channelPointers.empty() && data->channels > 0)
    {
        data->channelPointers.resize(static_cast<std::size_t>(data->channels));
        for (int c = 0; c < data->channels; ++c)
            data->channelPointers[static_cast<std::size_t>(c)] = data->getRow(c);
    }
    // The array belongs to the buffer, so callers must fetch it again after this block detaches or
    // gets another buffer.
    return data->channelPointers.data();
}

template <typename T>
Signal<T> Signal<T>::createMultichannelSignal(int count) const
{
    if (count < 2)
        return *this;
    Signal out(count, length);
    if (data != nullptr && length > 0)
        for (int c = 0; c < count; ++c)
            vec::move(data->getRow(0), out.data->getRow(c), length);
    return out;
}

template <typename T>
Signal<T> Signal<T>::concatenate(const Signal& a, const Signal& b)
{
    // Summed in 64 bits so that two long blocks are rejected instead of wrapping to a negative
    // length.
    const std::int64_t total = static_cast<std::int64_t>(a.length) + b.length;
    if (total > std::numeric_limits<std::int32_t>::max())
        throw std::bad_alloc();
    Signal out(a.channels, static_cast<int>(total));
    // A default-constructed block has no buffer to read, so an empty side is skipped. With lengths
    // 3 and 2, b's samples land at positions 3 and 4.
    const bool useA = a.data != nullptr && a.length > 0;
    const bool useB = b.data != nullptr && b.length > 0;
    for (int c = 0; c < a.channels; ++c)
    {
        T* row = out.data->getRow(c);
        if (useA)
            vec::move(a.data->getRow(c), row, a.length);
        if (useB)
            vec::move(b.data->getRow(c), row + a.length, b.length);
    }
    return out;
}

template <typename T>
Signal<T> Signal<T>::decimate(int factor) const
{
    if (factor < 1)
        throw std::invalid_argument("Signal::decimate: factor must be at least 1");
    if (factor == 1)
        return *this;
    // Integer division drops an incomplete last step: 10 samples with factor 3 give 3 samples,
    // taken from 0, 3 and 6, and sample 9 is left out. The read index therefore stays below
    // length.
    Signal out(channels, length / factor);
    for (int c = 0; c < channels; ++c)
    {
        const T* src = data->getRow(c);
        T* dst = out.data->getRow(c);
        for (int k = 0; k < out.length; ++k)
            dst[k] = src[static_cast<std::ptrdiff_t>(k) * factor];
    }
    return out;
}

template <typename T>
Signal<T> Signal<T>::operator+(const Signal& other) const
    requires detail::FloatSample<T>
{
    Signal out(channels, length);
    for (int c = 0; c < channels; ++c)
        vec::add(data->getRow(c), other.data->getRow(c), out.data->getRow(c), length);
    return out;
}

template <typename T>
Signal<T> Signal<T>::operator-(Signal other) const
    requires detail::FloatSample<T>
{
    Signal out(channels, length);
    for (int c = 0; c < channels; ++c)
        vec::sub(data->getRow(c), other.data->getRow(c), out.data->getRow(c), length);
    return out;
}

template <typename T>
Signal<T> Signal<T>::operator*(const Signal& other) const
    requires detail::FloatOrComplexSample<T>
{
    Signal out(channels, length);
    for (int c = 0; c < channels; ++c)
        vec::mul(data->getRow(c), other.data->getRow(c), out.data->getRow(c), length);
    return out;
}

template <typename T>
Signal<T>& Signal<T>::operator+=(const Signal& other)
    requires detail::FloatOrComplexSample<T>
{
    if (data == nullptr || length == 0)
    {
        *this = other;
        // Only the reference is taken, so starting a sum from an empty block copies no samples;
        // the next += detaches before it writes, leaving other's samples alone.
        return *this;
    }
    // Keeps other's buffer alive should it be this block's buffer.
    const std::shared_ptr<Data> source = other.data;
    ensureUnique();
    for (int c = 0; c < channels; ++c)
        vec::addInPlace(source->getRow(c), data->getRow(c), length);
    return *this;
}

// Row 0 is copied rather than added because the new buffer is uninitialised; the remaining rows
// are then accumulated onto it.
template <typename T>
Signal<T> Signal<T>::sumChannels(const Signal& s)
    requires detail::FloatOrComplexSample<T>
{
    if (s.channels <= 1)
        return s;
    Signal out(1, s.length);
    T* dst = out.data->getRow(0);
    vec::move(s.data->getRow(0), dst, s.length);
    for (int c = 1; c < s.channels; ++c)
        vec::addInPlace(s.data->getRow(c), dst, s.length);
    return out;
}

template <typename T>
Signal<T> Signal<T>::getPointwiseMaxOfChannels(const Signal& s)
    requires detail::FloatSample<T>
{
    Signal out(1, s.length);
    T* dst = out.data->getRow(0);
    if (s.channels == 0)
    {
        // No row exists to start the maximum from, and the new buffer holds arbitrary values.
        vec::zero(dst, s.length);
        return out;
    }
    vec::move(s.data->getRow(0), dst, s.length);
    for (int c = 1; c < s.channels; ++c)
        vec::maxEvery(dst, s.data->getRow(c), dst, s.length);
    return out;
}

template <typename T>
Signal<T> Signal<T>::toDecibel(const Signal& s)
    requires detail::FloatSample<T>
{
    Signal out(s.channels, s.length);
    for (int c = 0; c < s.channels; ++c)
    {
        T* dst = out.data->getRow(c);
        vec::ln(s.data->getRow(c), dst, s.length);
        // Scales in place, using 20 log10(x) = ln(x) * 20 / ln 10: a sample of 10 gives 2.302585 *
        // 8.685889, about 20 dB.
        vec::mulC(dst, kLnToDecibel, dst, s.length);
    }
    return out;
}

template <typename T>
Signal<T> Signal<T>::fromDecibel(const Signal& s)
    requires detail::FloatSample<T>
{
    Signal out(s.channels, s.length);
    for (int c = 0; c < s.channels; ++c)
    {
        T* dst = out.data->getRow(c);
        // Turns decibels into a natural exponent first: 20 dB becomes about 2.302585, and exp of
        // that is 10.
        vec::mulC(s.data->getRow(c), kDecibelToLn, dst, s.length);
        vec::exp(dst, dst, s.length);
    }
    return out;
}

// The shape comes from magnitude alone, so phase needs at least as many channels and samples.
template <typename T>
Signal<T> Signal<T>::fromPolar(const Signal<float>& magnitude, const Signal<float>& phase)
    requires detail::Complex32Sample<T>
{
    Signal out(magnitude.getNumOfChannels(), magnitude.getNumOfSamples());
    for (int c = 0; c < out.channels; ++c)
        vec::polarToCart(magnitude.getReadPointer(c), phase.getReadPointer(c), out.data->getRow(c), out.length);
    return out;
}

// With matching counts the samples are overwritten in place, unless the buffer is shared:
// getWritePointer then detaches on the first channel, and other holders keep their values.
template <typename T>
void Signal<T>::setFromPolar(const Signal<float>& magnitude, const Signal<float>& phase)
    requires detail::Complex32Sample<T>
{
    if (channels != magnitude.getNumOfChannels() || length != magnitude.getNumOfSamples())
        *this = Signal(magnitude.getNumOfChannels(), magnitude.getNumOfSamples());
    for (int c = 0; c < channels; ++c)
        vec::polarToCart(magnitude.getReadPointer(c), phase.getReadPointer(c), getWritePointer(c), length);
}

template <typename T>
std::vector<float> Signal<T>::getSums() const
    requires detail::RealSample<T>
{
    std::vector<float> result(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        result[static_cast<std::size_t>(c)] = static_cast<float>(vec::sum(data->getRow(c), length));
    return result;
}

// Divides the L2 norm by the root of the count, which equals the root of the mean square: samples
// 3 and 4 give 5 / sqrt(2), about 3.54. The early return avoids dividing by zero.
template <typename T>
std::vector<float> Signal<T>::getRmsLevels() const
    requires detail::RealSample<T>
{
    std::vector<float> result(static_cast<std::size_t>(channels), 0.0f);
    if (length <= 0)
        return result;
    const float root = std::sqrt(static_cast<float>(length));
    for (int c = 0; c < channels; ++c)
        result[static_cast<std::size_t>(c)] = static_cast<float>(vec::normL2(data->getRow(c), length)) / root;
    return result;
}

// An even length gives no average of the middle pair: for 1, 2, 3, 4 the index is 2 and the result
// is 3. One scratch array of a full row serves all channels.
template <typename T>
std::vector<float> Signal<T>::getMedianValues() const
    requires detail::RealSample<T>
{
    std::vector<float> result(static_cast<std::size_t>(channels), 0.0f);
    if (length <= 0)
        return result;
    std::vector<T> scratch(static_cast<std::size_t>(length));
    for (int c = 0; c < channels; ++c)
        result[static_cast<std::size_t>(c)] =
            static_cast<float>(vec::nthSmallest(data->getRow(c), length, length / 2, scratch.data()));
    return result;
}

// Compares signed values, not magnitudes: a row of -5 and 2 gives 2, so this is not a peak level.
template <typename T>
std::vector<float> Signal<T>::getMaxLevels() const
    requires detail::RealSample<T>
{
    std::vector<float> result(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        result[static_cast<std::size_t>(c)] = static_cast<float>(vec::max(data->getRow(c), length));
    return result;
}

template <typename T>
std::vector<float> Signal<T>::getMinLevels() const
    requires detail::RealSample<T>
{
    std::vector<float> result(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        result[static_cast<std::size_t>(c)] = static_cast<float>(vec::min(data->getRow(c), length));
    return result;
}

// Rows are written through getData, which skips the uniqueness check of getWritePointer; that is
// allowed because out is the buffer's sole holder.
Signal<float> operator*(float factor, const Signal<float>& s)
{
    Signal<float> out(s.getNumOfChannels(), s.getNumOfSamples());
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        vec::mulC(s.getReadPointer(c), factor, out.getData()->getRow(c), s.getNumOfSamples());
    return out;
}

Signal<std::complex<float>> operator*(std::complex<float> factor, const Signal<std::complex<float>>& s)
{
    Signal<std::complex<float>> out(s.getNumOfChannels(), s.getNumOfSamples());
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        vec::mulC(s.getReadPointer(c), factor, out.getData()->getRow(c), s.getNumOfSamples());
    return out;
}

// These definitions match the extern template declarations in the header, so a new sample type
// needs a line in both places. Members whose requires clause a type does not meet are left out, so
// Signal<double> has no toDecibel, for example.
template class SignalData<float>;
template class SignalData<double>;
template class SignalData<std::complex<float>>;
template class SignalData<std::complex<double>>;
template class Signal<float>;
template class Signal<double>;
template class Signal<std::complex<float>>;
template class Signal<std::complex<double>>;
} // namespace velk::audio
