#pragma once

// Float tensors of any rank over shared, 64-byte-aligned element blocks.
//
// The shape lives inside the tensor, so copying a tensor only touches the
// block's reference count. Writers call ensureShape, then ensureUnique, then
// write: a copy that someone else keeps never changes afterwards.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace velk::files
{
class InputStream;
}

namespace velk::neural
{
// Deepest rank a tensor can have.
inline constexpr int kMaxTensorRank = 8;

struct TensorShape
{
    int rank = 0;
    std::array<std::int32_t, kMaxTensorRank> dims{};

    TensorShape() = default;
    TensorShape(std::initializer_list<int> d);
    explicit TensorShape(const std::vector<int>& d);

    // Product of the dimensions; 0 for rank 0.
    long long count() const noexcept;
    int operator[](int i) const noexcept { return i < rank ? dims[size_t(i)] : 0; }
    bool operator==(const TensorShape& o) const noexcept;
    std::vector<int> toVector() const { return {dims.begin(), dims.begin() + rank}; }
};

// The shared element block: capacity floats, not initialised when made.
template <typename T>
class TensorData
{
public:
    // Throws std::bad_alloc when the memory is not there.
    explicit TensorData(std::int32_t capacity);
    ~TensorData();
    TensorData(const TensorData&) = delete;
    TensorData& operator=(const TensorData&) = delete;

    std::int32_t capacity = 0;
    T* elements = nullptr;
};

template <typename T>
class Tensor;

template <>
class Tensor<float>
{
public:
    Tensor() = default;
    // A new block of exactly the element count, not initialised. Dimensions
    // must be >= 0 and the rank at most kMaxTensorRank (else
    // std::invalid_argument); a count above what an int32 holds throws
    // std::length_error.
    explicit Tensor(const TensorShape& shape);
    explicit Tensor(const std::vector<int>& shape) : Tensor(TensorShape(shape)) {}
    Tensor(std::initializer_list<int> shape) : Tensor(TensorShape(shape)) {}

    // Keeps the block when it holds the new count; else a new block of exactly
    // that count (old contents dropped). Does not detach a shared block.
    void ensureShape(const TensorShape& shape);
    void ensureShape(std::initializer_list<int> shape) { ensureShape(TensorShape(shape)); }
    // A private copy of the whole block when another tensor shares it.
    void ensureUnique();
    // Releases the block and clears the shape.
    void clear() noexcept;

    const TensorShape& getShape() const noexcept { return m_shape; }
    int getRank() const noexcept { return m_shape.rank; }
    int getDimension(int i) const noexcept { return m_shape[i]; }
    // Elements meaningful under the shape (0 without a block).
    int getCount() const noexcept { return m_data ? int(m_shape.count()) : 0; }
    int getCapacity() const noexcept { return m_data ? m_data->capacity : 0; }
    bool hasElements() const noexcept { return getCount() > 0; }

    const float* data() const noexcept { return m_data ? m_data->elements : nullptr; }
    // Callers make the tensor unique before writing.
    float* data() noexcept { return m_data ? m_data->elements : nullptr; }
    bool sharesBlockWith(const Tensor& o) const noexcept { return m_data && m_data == o.m_data; }
    long useCount() const noexcept { return m_data.use_count(); }

    // Zeroes every element under the shape.
    void zero() noexcept;

    // Reads one tensor record of a model file of the given version. False,
    // with the tensor empty, for a negative rank or dimension, a rank above
    // kMaxTensorRank, an element type other than 0 (binary16) and 1
    // (binary32), a count above an int32, or element bytes that the stream
    // does not hold. Allocates only for elements the stream really has.
    bool read(files::InputStream& stream, int version);

private:
    std::shared_ptr<TensorData<float>> m_data;
    TensorShape m_shape;
};

// IEEE 754 binary16 to binary32, exactly (subnormals, infinities and NaN
// payloads kept).
float halfToFloat(std::uint16_t h) noexcept;
} // namespace velk::neural
