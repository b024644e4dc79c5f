#pragma once

// A check of the codebooks of every Vorbis stream of an Ogg file, made
// before the file's audio goes to libvorbis. The library accepts codebooks
// of dimension 0, and codebooks whose code lengths make no complete prefix
// code (it fails to build those when it first decodes, and a second attempt
// then decodes with empty books); either way it later divides by zero or
// loops without end while decoding. Such files are refused here.

#include "core/files/Streams.h"

#include <cstdint>
#include <vector>

namespace velk::files::vorbis_setup
{
// True when every codebook of the setup header (the packet with its
// "\x05vorbis" start) has a dimension of at least 1, code lengths that make
// a complete prefix code, and reads completely.
bool checkSetupHeader(const uint8_t* packet, std::size_t size);

// Walks the pages of the stream (from its start, by their headers; bodies
// are read only for the header packets of each stream that begins), and
// checks the setup header of every Vorbis stream found. False when one is
// refused or the headers of a stream are larger than anything sound. The
// stream is left where it was.
bool checkStream(InputStream& stream);
} // namespace velk::files::vorbis_setup
