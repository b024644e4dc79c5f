#pragma once

// Planar sample blocks over shared, 64-byte-aligned buffers.
//
// A block is two counts and a shared pointer to its buffer. Copying, passing
// and returning blocks only touches the (atomic) reference count; a holder
// that writes detaches first (ensureUnique), so a write never shows through
// another block. Blocks sharing one buffer may live on different threads.

#include <atomic>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velk::audio
{
namespace detail
{
template <typename T>
concept RealSample = std::same_as<T, float> || std::same_as<T, double>;

template <typename T>
concept FloatSample = std::same_as<T, float>;

template <typename T>
concept FloatOrComplexSample = std::same_as<T, float> || std::same_as<T, std::complex<float>>;

template <typename T>
concept Complex32Sample = std::same_as<T, std::complex<float>>;
} // namespace detail

// The buffer behind one or more blocks: channels rows of stride elements,
// each row starting on a 64-byte boundary.
template <typename T>
class SignalData
{
public:
    // Allocates channels x stride elements, not initialised. Throws
    // std::bad_alloc when the memory is not there or the size is too large,
    // std::invalid_argument for a negative count.
    SignalData(int channels, int length);
    ~SignalData();

    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    // length rounded up so that a row fills whole 64-byte lines.
    static constexpr int strideFor(int length) noexcept
    {
        constexpr int perLine = static_cast<int>(64 / sizeof(T));
        return static_cast<int>((static_cast<std::int64_t>(length) + perLine - 1) / perLine * perLine);
    }

    T* getRow(int channel) const noexcept { return buffer + static_cast<std::ptrdiff_t>(channel) * stride; }

    std::int32_t length = 0;     // samples per row the buffer was made for
    std::int32_t channels = 0;   // rows the buffer was made for
    std::int32_t stride = 0;     // elements from one row start to the next
    std::int32_t alignment = 64; // bytes
    T* buffer = nullptr;
    std::vector<T*> channelPointers; // row starts, built on first getWritePointers
};

template <typename T>
class Signal
{
public:
    using SampleType = T;
    using Data = SignalData<T>;

    // 0 channels, 0 samples, no buffer.
    constexpr Signal() noexcept = default;
    // A new buffer of exactly this size; samples not initialised.
    Signal(int channels, int length);
    // A new buffer with the first `length` samples of every row set to value.
    Signal(int channels, int length, T value);

    Signal(const Signal&) noexcept = default;
    Signal& operator=(const Signal&) noexcept = default;
    Signal(Signal&& other) noexcept
        : channels(other.channels), length(other.length), data(std::move(other.data))
    {
        other.channels = 0;
        other.length = 0;
    }
    Signal& operator=(Signal&& other) noexcept
    {
        if (this != &other)
        {
            channels = other.channels;
            length = other.length;
            data = std::move(other.data);
            other.channels = 0;
            other.length = 0;
        }
        return *this;
    }
    ~Signal() = default;

    // 0 channels, 0 samples, no buffer; never written.
    static const Signal empty;

    // Gives this block a private copy of its buffer when another block shares
    // it (all rows, full stride). Shown counts are unchanged.
    void ensureUnique()
    {
        if (data == nullptr)
            return;
        if (data.use_count() > 1)
            detach();
        else
            // Pairs with the release of the last other holder's reference, so
            // its reads of the buffer happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
    }

    // Keeps the buffer when it holds at least channels x length (the buffer's
    // own counts); otherwise installs a new, uninitialised buffer of exactly
    // that size. Does not detach a shared buffer.
    void setSize(int channels, int length);

    int getNumOfChannels() const noexcept { return channels; }
    int getNumOfSamples() const noexcept { return length; }

    // Row start for reading. The channel must be below the buffer's rows.
    const T* getReadPointer(int channel) const noexcept { return data->getRow(channel); }
    // Detaches, then the row start for writing.
    T* getWritePointer(int channel)
    {
        ensureUnique();
        return data->getRow(channel);
    }
    // Detaches, then an array of one row start per buffer row (built once per
    // buffer). nullptr for a block without buffer.
    T** getWritePointers();

    // The shared buffer (null in an empty block).
    const std::shared_ptr<Data>& getData() const noexcept { return data; }

    // count < 2: a block sharing this one (all channels). Otherwise a new
    // block of count rows, each a copy of row 0.
    Signal createMultichannelSignal(int count) const;

    // a's channels, a.length + b.length samples: row c is a's row c then b's.
    // b must have at least a's channels.
    static Signal concatenate(const Signal& a, const Signal& b);

    // Every factor-th sample starting at 0 (length / factor samples); factor
    // 1 shares this block. factor must be >= 1.
    Signal decimate(int factor) const;

    // Element-wise arithmetic into new blocks of this block's shape; the other
    // operand must be at least as large.
    Signal operator+(const Signal& other) const
        requires detail::FloatSample<T>;
    Signal operator-(Signal other) const
        requires detail::FloatSample<T>;
    Signal operator*(const Signal& other) const
        requires detail::FloatOrComplexSample<T>;

    // In place. A block without buffer or samples becomes a block sharing
    // other; otherwise this += other over this block's shape.
    Signal& operator+=(const Signal& other)
        requires detail::FloatOrComplexSample<T>;

    // At most one channel: shares s. Otherwise one row, the sum of all rows.
    static Signal sumChannels(const Signal& s)
        requires detail::FloatOrComplexSample<T>;

    // One row: the signed maximum over channels at each sample.
    static Signal getPointwiseMaxOfChannels(const Signal& s)
        requires detail::FloatSample<T>;

    // 20 log10 per sample (0 gives -inf, a negative sample NaN).
    static Signal toDecibel(const Signal& s)
        requires detail::FloatSample<T>;
    // 10^(s/20) per sample.
    static Signal fromDecibel(const Signal& s)
        requires detail::FloatSample<T>;

    // magnitude x (cos phase + i sin phase), in magnitude's shape.
    static Signal fromPolar(const Signal<float>& magnitude, const Signal<float>& phase)
        requires detail::Complex32Sample<T>;
    // The same written into this block (a new buffer first when the counts
    // differ from magnitude's).
    void setFromPolar(const Signal<float>& magnitude, const Signal<float>& phase)
        requires detail::Complex32Sample<T>;

    // Per shown channel over the shown length. An empty row gives 0.
    std::vector<float> getSums() const
        requires detail::RealSample<T>;
    std::vector<float> getRmsLevels() const
        requires detail::RealSample<T>;
    // Element length / 2 of the row sorted ascending (the upper middle value).
    std::vector<float> getMedianValues() const
        requires detail::RealSample<T>;
    std::vector<float> getMaxLevels() const
        requires detail::RealSample<T>;
    std::vector<float> getMinLevels() const
        requires detail::RealSample<T>;

private:
    void detach();

    std::int32_t channels = 0;
    std::int32_t length = 0;
    std::shared_ptr<Data> data;
};

template <typename T>
const Signal<T> Signal<T>::empty{};

// factor x block, in the block's shape.
Signal<float> operator*(float factor, const Signal<float>& s);
Signal<std::complex<float>> operator*(std::complex<float> factor, const Signal<std::complex<float>>& s);

// Real blocks carry the level statistics; every real block type is a Signal.
template <typename T>
using RealSignal = Signal<T>;

using Signal32 = Signal<float>;
using Signal64 = Signal<double>;
using ComplexSignal32 = Signal<std::complex<float>>;
// Declared with its empty value only; no buffer of it is ever built.
using ComplexSignal64 = Signal<std::complex<double>>;

extern template class SignalData<float>;
extern template class SignalData<double>;
extern template class SignalData<std::complex<float>>;
extern template class SignalData<std::complex<double>>;
extern template class Signal<float>;
extern template class Signal<double>;
extern template class Signal<std::complex<float>>;
extern template class Signal<std::complex<double>>;

// A consumer of blocks: encoders, analysers, forwarding writers.
class BaseAudioWriter
{
public:
    virtual ~BaseAudioWriter() = default;
    virtual void write(const Signal32& signal) = 0;
    // True once a write failed (a full disk, a refused stream): what was
    // written is incomplete. Writers that cannot fail keep this default.
    virtual bool hasWriteFailed() const { return false; }
};
} // namespace velk::audio
