#pragma once

// Reads Wave64 files: the format record and the samples of a WAV file (8-,
// 16-, 24- and 32-bit integer, 32- and 64-bit float, plain or extensible) in
// GUID-named chunks with 64-bit sizes. The INFO list and the bext chunk
// become metadata properties; the marker chunk becomes markers and regions.
//
// Every size read from the file is checked against the bytes present; a
// header that contradicts itself refuses the file.

#include "core/audio/NumberFormatConversion.h"
#include "formats/PcmContainerDecoder.h"
#include "formats/Wave64Format.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velk::files
{
class Wave64Decoder : public PcmContainerDecoder
{
public:
    Wave64Decoder();
    ~Wave64Decoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;


protected:
    // Walks chunks from the stream position. The payload size (chunk size
    // minus its header) of the first chunk with the GUID, the stream at its
    // payload; 0 when there is none.
    uint64_t findNextChunk(const UUID& id);
    // The same, telling an empty chunk from a missing one. A chunk whose size
    // is below its header or whose padded end lies past the end of the file
    // ends the walk, unless it is the one sought; a data chunk of size 0
    // (never filled in) reaches to the end of the file.
    bool locateChunk(const UUID& id, uint64_t& size);

private:
    bool chooseNumberFormat();
    void readInfoLists();
    void parseInfoList(const std::vector<uint8_t>& list);
    void readBext();
    void readMarkers();
    std::vector<uint8_t> readPayload(uint64_t size, uint64_t limit);

    long long m_length = 0;
    std::vector<uint8_t> m_fmt;
};
} // namespace velk::files
