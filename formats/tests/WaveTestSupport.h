#pragma once

// Helpers of the WAV tests: building RIFF files byte by byte, walking the
// chunks of a written file, encoding to and decoding from memory.

#include "core/Anchor.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"
#include "formats/Metadata.h"
#include "formats/WaveDecoder.h"
#include "formats/WaveEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::wavetest
{
using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v)
{
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
inline void putText(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}
inline uint16_t get16(const Bytes& b, std::size_t at)
{
    return uint16_t(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t get32(const Bytes& b, std::size_t at)
{
    return uint32_t(b.at(at)) | (uint32_t(b.at(at + 1)) << 8) | (uint32_t(b.at(at + 2)) << 16)
           | (uint32_t(b.at(at + 3)) << 24);
}
inline uint64_t get64(const Bytes& b, std::size_t at)
{
    return uint64_t(get32(b, at)) | (uint64_t(get32(b, at + 4)) << 32);
}
inline std::string getText(const Bytes& b, std::size_t at, std::size_t count)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at), count);
}

// One chunk of a file to build; `size` overrides the size field.
struct ChunkSpec
{
    std::string id;
    Bytes payload;
    std::optional<uint32_t> size = std::nullopt;
};

inline Bytes buildRiff(const std::vector<ChunkSpec>& chunks, const std::string& magic = "RIFF")
{
    Bytes body;
    putText(body, "WAVE");
    for (const ChunkSpec& chunk : chunks)
    {
        putText(body, chunk.id);
        put32(body, chunk.size.value_or(uint32_t(chunk.payload.size())));
        body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
        if (chunk.payload.size() & 1)
            body.push_back(0);
    }
    Bytes file;
    putText(file, magic);
    put32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

struct Extension
{
    uint16_t validBits;
    uint32_t mask;
    UUID subFormat;
};

inline Bytes fmtPayload(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                        std::optional<Extension> extension = std::nullopt)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * blockAlign);
    put16(b, blockAlign);
    put16(b, bits);
    if (extension)
    {
        put16(b, 22);
        put16(b, extension->validBits);
        put32(b, extension->mask);
        uint8_t guid[16];
        extension->subFormat.copyBytesTo(guid);
        b.insert(b.end(), guid, guid + 16);
    }
    return b;
}

// 16-bit PCM frames counting up from `first` in every channel.
inline Bytes pcm16Frames(int frames, int channels, int first = 0)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            put16(b, uint16_t(int16_t((first + i) * 16 + c)));
    return b;
}

// A top-level chunk of a written file.
struct FoundChunk
{
    std::string id;
    uint32_t size;
    std::size_t payload; // offset of the payload in the file
};

inline std::vector<FoundChunk> listChunks(const Bytes& file)
{
    std::vector<FoundChunk> chunks;
    std::optional<uint64_t> ds64DataSize;
    std::size_t at = 12;
    while (at + 8 <= file.size())
    {
        FoundChunk chunk{getText(file, at, 4), get32(file, at + 4), at + 8};
        chunks.push_back(chunk);
        uint64_t size = chunk.size;
        if (chunk.id == "ds64" && chunk.size >= 28)
            ds64DataSize = get64(file, chunk.payload + 8);
        if (chunk.id == "data" && ds64DataSize)
            size = *ds64DataSize; // RF64: the size is in ds64
        at = std::size_t(chunk.payload + size + (size & 1));
    }
    return chunks;
}

// The nth chunk of that id in a list of any container's chunks. The chunk
// points into the list: a temporary list would leave it dangling.
template <class Chunk, class Id>
const Chunk* findChunk(const std::vector<Chunk>&& chunks, const Id& id, int nth = 0) = delete;
template <class Chunk, class Id>
const Chunk* findChunk(const std::vector<Chunk>& chunks, const Id& id, int nth = 0)
{
    for (const Chunk& chunk : chunks)
        if (chunk.id == id && nth-- == 0)
            return &chunk;
    return nullptr;
}

// A decoder of any PCM container opened on bytes in memory, with anchors
// unless told otherwise.
template <class Decoder>
struct OpenedAs
{
    std::shared_ptr<Decoder> decoder;
    std::shared_ptr<AnchorSupport> anchors;
    bool ok = false;
};

template <class Decoder>
OpenedAs<Decoder> openAs(const Bytes& bytes, bool withAnchors = true)
{
    OpenedAs<Decoder> opened;
    opened.decoder = std::make_shared<Decoder>();
    if (withAnchors)
    {
        opened.anchors = std::make_shared<AnchorSupport>();
        opened.decoder->setAnchorSupport(opened.anchors);
    }
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    opened.ok = opened.decoder->openStream(stream);
    return opened;
}

using Opened = OpenedAs<files::WaveDecoder>;

inline Opened openBytes(const Bytes& bytes, bool withAnchors = true)
{
    return openAs<files::WaveDecoder>(bytes, withAnchors);
}

// A test signal: a different sine per channel, amplitude below full scale.
inline audio::Signal32 testSignal(int channels, int frames, int offset = 0, float amplitude = 0.8f)
{
    audio::Signal32 block(channels, frames);
    for (int c = 0; c < channels; ++c)
    {
        float* row = block.getWritePointer(c);
        for (int i = 0; i < frames; ++i)
            row[i] = amplitude * float(std::sin(0.01 * (c + 1) * (i + offset) + 0.3 * c));
    }
    return block;
}

struct Encoded
{
    Bytes bytes;
    bool started = false;
    bool closed = false;
    std::list<std::string> warnings;
};

// Encodes into memory with any PCM container's encoder: `setup` fills
// settings, metadata and anchors before the start, `write` gives the samples
// (and whatever else runs while the encoder is open).
template <class Encoder>
Encoded encodeWith(const audio::AudioFormat& format, audio::NumberFormat numberFormat,
                   const std::function<void(Encoder&)>& setup, const std::function<void(Encoder&)>& write)
{
    Encoded result;
    Encoder encoder;
    encoder.setProperty(files::metadata::SampleNumberFormat, Variant(numberFormat), true);
    if (setup)
        setup(encoder);
    auto stream = std::make_shared<files::MemoryStream>();
    result.started = encoder.createStreamEncoder(stream, format);
    if (result.started)
        write(encoder);
    result.closed = encoder.closeEncoder();
    encoder.getWarnings(result.warnings);
    result.bytes = stream->toVector();
    return result;
}

// `frames` of the test signal in blocks of 500; `whileOpen` runs after the
// samples, before the encoder closes.
template <class Encoder>
Encoded encodeFrames(const audio::AudioFormat& format, audio::NumberFormat numberFormat, int frames,
                     const std::function<void(Encoder&)>& setup = {},
                     const std::function<void(Encoder&)>& whileOpen = {})
{
    return encodeWith<Encoder>(format, numberFormat, setup, [&](Encoder& encoder) {
        for (int done = 0; done < frames; done += 500)
            encoder.write(testSignal(format.getNumOfChannels(), std::min(500, frames - done), done));
        if (whileOpen)
            whileOpen(encoder);
    });
}

// Encodes the blocks into a WAV file in memory.
inline Encoded encodeToMemory(const audio::AudioFormat& format, audio::NumberFormat numberFormat,
                              const std::vector<audio::Signal32>& blocks,
                              const std::function<void(files::WaveEncoder&)>& setup = {})
{
    return encodeWith<files::WaveEncoder>(format, numberFormat, setup, [&](files::WaveEncoder& encoder) {
        for (const auto& block : blocks)
            encoder.write(block);
    });
}

// Every frame of a decoder, read in blocks of `blockSize`.
inline audio::Signal32 readAll(files::BaseAudioDecoder& decoder, int blockSize = 1000)
{
    const int channels = decoder.getFormat().getNumOfChannels();
    const long long total = decoder.getNumOfSourceSamples();
    audio::Signal32 all(channels, int(total), 0.0f);
    audio::Signal32 block(channels, blockSize);
    long long done = 0;
    while (done < total)
    {
        const int got = decoder.read(block);
        if (got <= 0)
            break;
        for (int c = 0; c < channels; ++c)
            std::memcpy(all.getWritePointer(c) + done, block.getReadPointer(c), sizeof(float) * std::size_t(got));
        done += got;
    }
    return all;
}

// The step of one quantisation level of a number format (0 for floats).
inline double quantumOf(audio::NumberFormat format)
{
    switch (format)
    {
        case audio::NumberFormat::UInt8:
        case audio::NumberFormat::Int8: return 1.0 / 128.0;
        case audio::NumberFormat::Int16: return 1.0 / 32768.0;
        case audio::NumberFormat::Int24: return 1.0 / 8388608.0;
        case audio::NumberFormat::Int32: return 1.0 / 2147483648.0;
        default: return 0.0;
    }
}
} // namespace velk::wavetest
