#pragma once

#include <cstdint>

namespace velk::audio
{

// Sample encodings of files and streams. The values are stored in documents
// and settings, so they never change.
enum class NumberFormat : int32_t
{
    UInt8 = 0,   // unsigned 8-bit, offset binary with 128 as zero
    Int8 = 1,    // signed 8-bit
    Int16 = 2,
    Int24 = 3,   // packed in three bytes
    Int32 = 4,
    Float32 = 5,
    Float64 = 6
};

// Bytes of one encoded sample; 0 for a value outside the enumeration.
constexpr int bytesPerSampleOf(NumberFormat format)
{
    switch (format)
    {
        case NumberFormat::UInt8:
        case NumberFormat::Int8: return 1;
        case NumberFormat::Int16: return 2;
        case NumberFormat::Int24: return 3;
        case NumberFormat::Int32:
        case NumberFormat::Float32: return 4;
        case NumberFormat::Float64: return 8;
    }
    return 0;
}

} // namespace velk::audio
