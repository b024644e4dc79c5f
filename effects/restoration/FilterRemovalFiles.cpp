/*
 * Encodes filters into two byte layouts, decodes them again, and reads and writes whole files.
 * Both decoders locate the counts and the rate in their own layout and then share readBody, which
 * holds the limits for either. Files are handled in two steps: readFile bounds the size and
 * fetches the bytes, and readFileBytes judges their content.
 */
#include "effects/restoration/FilterRemovalFiles.h"

#include "core/files/File.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velk::audio::filterfiles
{
namespace
{
// Copies the value in the machine's own byte order, so the little-endian layout relies on a
// little-endian host.
template <typename T>
void put(std::vector<uint8_t>& out, T value)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

// Does no bounds check; callers test the size first. memcpy also permits unaligned positions such
// as the double at byte 12 of a file.
template <typename T>
T get(const std::vector<uint8_t>& in, size_t at)
{
    T value;
    std::memcpy(&value, in.data() + at, sizeof(T));
    return value;
}

void putCoefficients(std::vector<uint8_t>& out, const Signal32& coefficients)
{
    if (coefficients.getData() == nullptr)
        return;
    for (int c = 0; c < coefficients.getNumOfChannels(); ++c)
        for (int i = 0; i < coefficients.getNumOfSamples(); ++i)
            put(out, coefficients.getReadPointer(c)[i]);
}

// channelsOf and lengthOf both give 0 when either dimension is 0. A signal of 2 channels with no
// samples is thus written as 0 and 0, the one empty form readBody accepts.
int channelsOf(const Signal32& s)
{
    return s.getData() != nullptr && s.getNumOfSamples() > 0 ? s.getNumOfChannels() : 0;
}

int lengthOf(const Signal32& s)
{
    return s.getData() != nullptr && s.getNumOfChannels() > 0 ? s.getNumOfSamples() : 0;
}

// C and L within bounds, the byte count exact and every value finite.
std::optional<Filter> readBody(const std::vector<uint8_t>& bytes, size_t countsAt, size_t dataAt, size_t fixed,
                               double rate)
{
    // The counts are range-checked before they enter the size computation, where a negative one
    // would become a huge size_t.
    const int32_t channels = get<int32_t>(bytes, countsAt), length = get<int32_t>(bytes, countsAt + 4);
    if (channels < 0 || channels > maxChannels || length < 0 || length > maxLength)
        return std::nullopt;
    // An empty filter is written with both counts 0; one count alone is not a filter.
    if ((channels == 0) != (length == 0))
        return std::nullopt;
    // fixed counts the bytes that are not coefficients. A file with 2 channels of 512 values has
    // to hold 28 + 4 * 1024 = 4124 bytes; one more or less is refused, which also keeps the reads
    // below within the data.
    if (bytes.size() != fixed + 4 * size_t(channels) * size_t(length))
        return std::nullopt;
    if (!std::isfinite(rate) || rate < 1.0 || rate > 1.0e6)
        return std::nullopt;
    Filter filter;
    filter.rate = rate;
    if (channels == 0 || length == 0)
        return filter;
    filter.coefficients = Signal32(channels, length);
    size_t at = dataAt;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i, at += 4)
        {
            const float v = get<float>(bytes, at);
            // A single NaN or infinity discards the whole filter.
            if (!std::isfinite(v))
                return std::nullopt;
            filter.coefficients.getWritePointer(c)[i] = v;
        }
    return filter;
}
} // namespace

std::vector<uint8_t> fileBytes(const Signal32& coefficients, double rate)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(fileHeaderBytes) + 4 * size_t(channelsOf(coefficients)) * size_t(lengthOf(coefficients)));
    put(out, fileId);
    put(out, fileVersion);
    put(out, rate);
    put(out, int32_t(channelsOf(coefficients)));
    put(out, int32_t(lengthOf(coefficients)));
    putCoefficients(out, coefficients);
    return out;
}

std::optional<Filter> readFileBytes(const std::vector<uint8_t>& bytes)
{
    // The size test stands first, since the reads after it need the header to be present.
    if (bytes.size() < size_t(fileHeaderBytes) || get<uint64_t>(bytes, 0) != fileId
        || get<uint32_t>(bytes, 8) != fileVersion)
        return std::nullopt;
    // The header holds the identifier at 0, the version at 8, the rate at 12 and the counts at 20,
    // with data from 28. fileBytes has to write the same order.
    return readBody(bytes, 20, fileHeaderBytes, fileHeaderBytes, get<double>(bytes, 12));
}

std::vector<uint8_t> elementBytes(const Signal32& coefficients, double rate)
{
    std::vector<uint8_t> out;
    put(out, int32_t(channelsOf(coefficients)));
    put(out, int32_t(lengthOf(coefficients)));
    putCoefficients(out, coefficients);
    put(out, rate);
    return out;
}

std::optional<Filter> readElementBytes(const std::vector<uint8_t>& bytes)
{
    // Two counts and the rate take 16 bytes, so the subtraction below cannot wrap around.
    if (bytes.size() < 16)
        return std::nullopt;
    return readBody(bytes, 0, 8, 16, get<double>(bytes, bytes.size() - 8));
}

bool writeFile(const std::filesystem::path& target, const std::vector<uint8_t>& bytes, std::string& reason)
{
    return files::File::writeDurably(target.string(), bytes.data(), bytes.size(), reason);
}

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, std::string& reason)
{
    std::error_code status;
    // The error_code overload returns false for a missing path instead of throwing, so that case
    // gets this reason too.
    if (!std::filesystem::is_regular_file(path, status))
    {
        reason = "not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, status);
    // Limits the allocation below to 28 + 4 * 32 * 2^20 = 134217756 bytes.
    if (status || size > size_t(fileHeaderBytes) + 4 * size_t(maxChannels) * size_t(maxLength))
    {
        reason = status ? status.message() : "too large";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size_t(size), 0);
    // A file that has shrunk since its size was taken fails here. An empty one passes with no
    // bytes and is refused by readFileBytes.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
    {
        reason = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

std::filesystem::path defaultFolder()
{
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        config = xdg;
    const char* home = std::getenv("HOME");
    if (config.empty())
        config = std::filesystem::path(home != nullptr ? home : "") / ".config";
    const auto folder = config / "Velk Digital" / "Lustren" / "Filters";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Tests the folder itself, because create_directories also returns false when the folder
    // already existed.
    if (std::filesystem::is_directory(folder, error))
        return folder;
    std::cerr << "Cannot make the filter folder " << folder.string() << ": " << error.message() << std::endl;
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("/");
}
} // namespace velk::audio::filterfiles
