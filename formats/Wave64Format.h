#pragma once

// The chunk identifiers of Wave64 files: 16-byte GUIDs stored with their
// first three groups little-endian, as velk::UUID stores them.

#include "core/UUID.h"

#include <cstdint>

namespace velk::riff::wave64_guids
{
// 66666972-912E-11CF-A5D6-28DB04C10000 ("riff")
inline constexpr UUID Riff(0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00});
// 65766177-ACF3-11D3-8CD1-00C04F8EDB8A ("wave")
inline constexpr UUID Wave(0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
// 20746D66-ACF3-11D3-8CD1-00C04F8EDB8A ("fmt ")
inline constexpr UUID Fmt(0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
// 61746164-ACF3-11D3-8CD1-00C04F8EDB8A ("data")
inline constexpr UUID Data(0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
// 74786562-ACF3-11D3-8CD1-00C04F8EDB8A ("bext")
inline constexpr UUID Bext(0x74786562, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
// 7473696C-912F-11CF-A5D6-28DB04C10000 ("list")
inline constexpr UUID List(0x7473696C, 0x912F, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00});
// ABF76256-392D-11D2-86C7-00C04F8EDB8A
inline constexpr UUID Marker(0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
// 6B6E756A-ACF3-11D3-8CD1-00C04F8EDB8A ("junk"): room that readers skip
inline constexpr UUID Junk(0x6B6E756A, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A});
} // namespace velk::riff::wave64_guids

namespace velk::riff::wave64
{
// A chunk header: the GUID and a 64-bit size that counts the header.
constexpr uint64_t ChunkHeaderSize = 24;
// The file header: the riff GUID, the file size and the wave GUID.
constexpr uint64_t FileHeaderSize = 40;

// Chunks start on multiples of 8 bytes.
constexpr uint64_t paddedSize(uint64_t size) noexcept
{
    return (size + 7) & ~uint64_t(7);
}
} // namespace velk::riff::wave64
