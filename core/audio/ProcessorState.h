#pragma once

// Custom data of processors that keep more than parameter values.
//
// Saved state layout (little-endian, no padding):
//   int32 N, then N pairs (int32 index, float32 value) in index order;
//   for processors with custom data: uint64 marker 0x96A005EB045DD0AF,
//   int32 M, then M elements (int32 name length, name bytes, int32 size, bytes).
// BaseAudioProcessor::saveState and loadState write and read it.

#include "core/audio/Signals.h"
#include "core/files/MemoryStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class BaseAudioProcessor;

// One named binary element of a processor's custom data. Copies share the
// stream; the element's content is the stream's bytes from 0 to its length.
class ProcessorDataElement
{
public:
    // Growth margin of every element stream.
    static constexpr int streamGrowthMargin = 1024;

    // Empty data (a stream of length 0 to write into).
    explicit ProcessorDataElement(const std::string& name = std::string());
    // A copy of the bytes, position 0. A negative size counts as 0.
    ProcessorDataElement(const std::string& name, const void* bytes, int32_t size);
    // The signal form: int32 channels, int32 length, then the rows
    // (channel 0 first) as float32; position 0.
    ProcessorDataElement(const std::string& name, const Signal32& signal);

    // Reads the signal form at the stream's current position. An empty block
    // when the stored counts are negative or need more bytes than remain.
    Signal32 readSignal() const;

    // The content's size and bytes.
    int64_t getSize() const;
    std::vector<uint8_t> getBytes() const;

    std::string name;
    std::shared_ptr<files::MemoryStream> data;
};

// Second base of processors with custom data; the state code finds it by a
// dynamic cast.
class BaseCustomData
{
public:
    virtual ~BaseCustomData();
    // Appends the processor's elements.
    virtual void getCustomDataElements(std::vector<ProcessorDataElement>& elements) = 0;
    // Takes elements back: picks those it knows by name, ignores the others.
    virtual void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) = 0;
    // The elements a copy made to process in its place takes: the saved ones,
    // and running state (say, a filter still being learnt) that files and
    // presets leave out.
    virtual void getCopyDataElements(std::vector<ProcessorDataElement>& elements) { getCustomDataElements(elements); }
};

// Duplication through the saved state: saves `source` and loads the bytes
// into `target` (normally a new instance of the same type). False when
// either step fails.
bool copyProcessorState(BaseAudioProcessor& source, BaseAudioProcessor& target);
} // namespace velk::audio
