#pragma once

// Filters of the filter removal effect in bytes: the ".filter" file (a 28-byte
// header of identifier, version 1, float64 rate, int32 channels and int32
// length, then float32 coefficients channel after channel) and the saved
// state's elements (int32 channels, int32 length, the coefficients, then the
// float64 rate), little-endian. Readers refuse anything but a complete, exact
// and finite filter of at most 32 channels and 2^20 coefficients at 1 Hz …
// 1 MHz; zero channels or coefficients are the empty filter.

#include "core/audio/Signals.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velk::audio::filterfiles
{
inline constexpr uint64_t fileId = 0x15B9FB841FBF4A31ull;
inline constexpr uint32_t fileVersion = 1;
inline constexpr int fileHeaderBytes = 28;
inline constexpr int maxChannels = 32;
inline constexpr int maxLength = 1 << 20;

struct Filter
{
    Signal32 coefficients;
    double rate = 0.0;
};

std::vector<uint8_t> fileBytes(const Signal32& coefficients, double rate);
std::optional<Filter> readFileBytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> elementBytes(const Signal32& coefficients, double rate);
std::optional<Filter> readElementBytes(const std::vector<uint8_t>& bytes);

// Writes a temporary file beside the target and renames it over the target
// when complete; false with a reason, the old file kept, on any failure.
bool writeFile(const std::filesystem::path& target, const std::vector<uint8_t>& bytes, std::string& reason);
// The whole file, or none with a reason (unreadable, not a regular file,
// larger than any valid filter file).
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, std::string& reason);

// $XDG_CONFIG_HOME/Velk Digital/Lustren/Filters (~/.config by default),
// made when missing; the home folder, with the failure on standard error,
// when it cannot be made.
std::filesystem::path defaultFolder();
} // namespace velk::audio::filterfiles
