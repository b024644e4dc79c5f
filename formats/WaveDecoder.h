#pragma once

// Reads RIFF WAVE and RF64 files: 8-, 16-, 24- and 32-bit integer and 32- and
// 64-bit float samples in the plain and the extensible format record. The
// INFO list, bext, cart, acid, smpl and an embedded ID3 tag become metadata
// properties; cue points with their labels and region texts and the sampler
// loops become anchors; other small chunks are kept in
// metadata::PreservedChunks for the writer.
//
// A file that is still being written (a data chunk whose size is not filled
// in yet, or that reaches past the current end of the file) opens with the
// frames present; reads past them return short counts, and the frame count
// grows as the file does.

#include "core/audio/NumberFormatConversion.h"
#include "formats/PcmContainerDecoder.h"
#include "formats/WaveFormat.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace velk::files
{
class WaveDecoder : public PcmContainerDecoder
{
public:
    WaveDecoder();
    ~WaveDecoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;

    // True for an RF64 file.
    bool isRf64() const noexcept { return m_rf64; }

protected:
    // A file still being written may have grown.
    void reachingPastTheEnd() override { refreshOpenEnd(); }
    // Walks chunk headers from the stream position. Returns the payload size
    // of the first chunk with the id (the stream at its payload), or 0 when
    // the walk ends without it.
    uint64_t findChunk(uint32_t id);
    // The same, telling an empty chunk from a missing one.
    bool locateChunk(uint32_t id, uint64_t& size);
    void parseMetaData();

private:
    struct CuePoint
    {
        uint32_t id;
        uint32_t sampleOffset;
    };

    // The size of a chunk: its size table entry when there is one.
    uint64_t chunkSize(uint32_t id, uint32_t size32) const;
    bool chooseNumberFormat();
    void parseInfoList(const std::vector<uint8_t>& list);
    void parseBext(const std::vector<uint8_t>& payload);
    void parseCart(const std::vector<uint8_t>& payload);
    void parseAcid();
    void readAnchors();
    void readCueAnchors();
    void readSamplerLoops();
    // Reads up to `limit` bytes of a payload of `size` bytes at the stream
    // position (never more than the stream holds).
    std::vector<uint8_t> readPayload(uint64_t size, uint64_t limit);
    // Re-reads the stream length of a file that is still growing.
    void refreshOpenEnd();

    std::vector<uint8_t> m_fmt;
    // Bytes of sample data present so far.
    uint64_t m_dataSize = 0;
    // A data chunk that may still grow (a file being written), and the most
    // bytes it may grow to (-1: up to the end of the file).
    bool m_openEnded = false;
    long long m_dataLimit = 0;
    bool m_rf64 = false;
    std::map<uint32_t, uint64_t> m_sizeTable;
};
} // namespace velk::files
