#pragma once

#include "core/audio/NumberFormat.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velk::audio
{

// Converts between the system's float samples (full scale +-1.0) and the
// sample encodings of files and streams. The pair (format, byte order) is
// chosen once; each block then costs one indirect call per channel.
//
// Strides are in samples: channel c of an interleaved buffer of k channels is
// converted with (buffer + c * bytesPerSample, stride k).
class NumberFormatConversion
{
public:
    using DecodeFunction = std::function<void(const void* source, float* destination, int count, int stride)>;
    using EncodeFunction = std::function<void(const float* source, void* destination, int count, int stride)>;

    NumberFormatConversion() = default;

    // Installs the conversions of the pair. For a value outside the
    // enumeration only the sample size (0) changes.
    void setFormat(NumberFormat format, bool bigEndian);

    // Picks the integer format that holds bitsPerSample, rounded up to whole
    // bytes (12 bits read as 16, 20 as 24). False for 0 or more than 4 bytes.
    bool setPcmFormat(int bitsPerSample, bool bigEndian);

    NumberFormat getFormat() const { return format; }
    bool isBigEndian() const { return bigEndian; }
    int getBytesPerSample() const { return bytesPerSample; }

    // The formats offered for saving, with their (translated) names.
    static std::vector<std::pair<NumberFormat, std::string>> getNumberFormatChoices();

    // Reads count samples (sample i at byte i * stride * bytesPerSample) into
    // count consecutive floats.
    DecodeFunction decode;
    // Writes count consecutive floats as samples at the same offsets.
    EncodeFunction encode;

private:
    NumberFormat format = NumberFormat::UInt8;
    bool bigEndian = false;
    int bytesPerSample = 0;
};

} // namespace velk::audio
