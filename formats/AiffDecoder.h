#pragma once

// Reads AIFF and AIFF-C files: 8- to 32-bit integer samples (big-endian,
// and little-endian "sowt"), unsigned 8-bit "raw " and 32- and 64-bit float.
// The text chunks NAME, AUTH, "(c) " and ANNO and the value records of this
// system's APPL chunk become metadata properties; markers (MARK) become
// anchors, turned into regions by the APPL region records.
//
// Every size read from the file is checked against the bytes present; a
// header that contradicts itself refuses the file.

#include "core/audio/NumberFormatConversion.h"
#include "formats/AiffFormat.h"
#include "formats/BaseAudioDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class AiffDecoder : public BaseAudioDecoder
{
public:
    AiffDecoder();
    ~AiffDecoder() override;

    bool canSeek() const override { return true; }
    // 0 for a negative frame, else the smaller of the frame and the last
    // frame. True when the position is the frame asked for.
    bool setPosition(long long frame) override;
    long long getPosition() const override { return m_position; }
    // Fills the whole block (silence past the end) and returns the frames
    // taken from the file.
    int read(audio::Signal32& block) override;

    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    uint32_t getBlockAlign() const noexcept { return m_blockAlign; }
    long long getDataStart() const noexcept { return m_dataStart; }

protected:
    // Walks chunks from the stream position. The payload size of the first
    // chunk with the id (the stream at its payload), 0 when there is none.
    uint32_t findNextChunk(const aiff::ChunkSpecifier& id);
    // The same, telling an empty chunk from a missing one.
    bool locateChunk(const aiff::ChunkSpecifier& id, uint32_t& size);
    // Finds the chunk from offset 12 and reads its payload (at most what the
    // file holds) into text.
    bool readGlobalMetaData(const aiff::ChunkSpecifier& id, std::string& text);

private:
    bool readCommon();
    void readTexts();
    void readMarkers();
    void readApplication();
    // Reads up to `limit` bytes of a payload of `size` bytes at the stream
    // position (never more than the stream holds).
    std::vector<uint8_t> readPayload(uint64_t size, uint64_t limit);

    std::shared_ptr<InputStream> m_stream;
    long long m_length = 0;
    long long m_dataStart = 0;
    uint32_t m_blockAlign = 0;
    int m_channels = 0;
    long long m_position = 0;
    audio::NumberFormatConversion m_converter;
    std::vector<uint8_t> m_buffer;
    // The anchors made for the markers, by marker id, for the region records.
    std::map<int, std::shared_ptr<Anchor>> m_markers;
};
} // namespace velk::files
