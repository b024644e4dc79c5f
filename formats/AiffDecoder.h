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
#include "formats/PcmContainerDecoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class AiffDecoder : public PcmContainerDecoder
{
public:
    AiffDecoder();
    ~AiffDecoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;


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

    long long m_length = 0;
    // The anchors made for the markers, by marker id, for the region records.
    std::map<int, std::shared_ptr<Anchor>> m_markers;
};
} // namespace velk::files
