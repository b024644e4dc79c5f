/*
 * Turns the processor's state into a byte chunk for the host and back, and maps the host's
 * programs to presets. A chunk is little-endian: maker code, plug-in code and version in 12 bytes,
 * then the processor's state, an 8-byte marker, a 4-byte length and the preset name in UTF-8.
 * Reading checks the codes, then that the state is complete, and only then lets the processor load
 * it, so a chunk failing these checks changes nothing. The time of each load is kept to hold off
 * program changes that follow closely.
 */
#include "PlugIns/shell/ProcessorWrapper.h"

#include "core/files/MemoryStream.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <limits>

namespace velk
{
namespace
{
// Null for a processor without presets; callers then report zero programs or empty names, or do
// nothing.
ProcessorSettingsManager* presetsOf(audio::BaseAudioProcessor& processor)
{
    return dynamic_cast<ProcessorSettingsManager*>(&processor);
}

// Shifting out single bytes gives the same chunk on every machine: the int32_t 258 is written as
// 2, 1, 0, 0. The number of bytes follows the type of the argument, so changing the type of a
// field changes the format.
template <typename T>
void writeLittleEndian(files::MemoryStream& stream, T value)
{
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    stream.write(bytes, int(sizeof(T)));
}

// On a short read value keeps its old content, but the stream may have moved. The bytes are
// gathered in 64 unsigned bits and then narrowed, so four bytes of 0xFF read as int32_t give -1.
template <typename T>
bool readLittleEndian(files::InputStream& stream, T& value)
{
    uint8_t bytes[sizeof(T)];
    if (stream.read(bytes, int(sizeof(T))) != int(sizeof(T)))
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= uint64_t(bytes[i]) << (8 * i);
    value = T(v);
    return true;
}
// Comparing with the bytes left, before adding to the position, keeps a huge count from
// overflowing. Skipping exactly to the end is allowed.
bool skip(files::InputStream& stream, long long count)
{
    const long long left = stream.getLength() - stream.getPosition();
    return count >= 0 && count <= left && stream.setPosition(stream.getPosition() + count);
}

// The processor's lenient reader keeps what it read of a cut state. A chunk
// knows better: its state must be whole, every count bounded by the bytes
// left. The stream's position is left where it was.
bool stateIsWhole(files::InputStream& stream)
{
    const long long start = stream.getPosition();
    const auto whole = [&] {
        int32_t count = 0;
        // Each pair takes 8 bytes. Widening before the multiplication keeps a large count from
        // wrapping into a small one, and a negative count is refused by skip.
        if (!readLittleEndian(stream, count) || !skip(stream, int64_t(count) * 8))
            return false;
        const long long afterPairs = stream.getPosition();
        uint64_t marker = 0;
        // Custom data is optional. Without its marker the state ends after the pairs, and what
        // follows, such as the preset name marker, is left for parseSettings.
        if (!readLittleEndian(stream, marker) || marker != audio::BaseAudioProcessor::customDataMarker)
            return stream.setPosition(afterPairs);
        int32_t elements = 0;
        if (!readLittleEndian(stream, elements) || elements < 0)
            return false;
        // Each element needs at least two 4-byte lengths, so a false count ends at the first read
        // past the end instead of running on.
        for (int32_t i = 0; i < elements; ++i)
            for (int part = 0; part < 2; ++part) // name, then data
            {
                int32_t length = 0;
                if (!readLittleEndian(stream, length) || !skip(stream, length))
                    return false;
            }
        return true;
    }();
    stream.setPosition(start);
    return whole;
}
} // namespace

// Missing parts count as zero: "1.2.3" gives 65536 + 512 + 3 = 66051, and "2" gives 131072. The
// last two parts must stay below 256 to keep codes distinct and in order.
int32_t ProcessorWrapper::versionCodeOf(const juce::String& text)
{
    const auto tokens = juce::StringArray::fromTokens(text, ".", "");
    const auto part = [&](int i) { return i < tokens.size() ? tokens[i].getIntValue() : 0; };
    return int32_t((part(0) << 16) + (part(1) << 8) + part(2));
}

int ProcessorWrapper::getNumPrograms()
{
    auto* presets = presetsOf(*processor);
    return presets != nullptr ? presets->getNumOfPresets() : 0;
}

int ProcessorWrapper::getCurrentProgram()
{
    auto* presets = presetsOf(*processor);
    return presets != nullptr ? presets->getCurrentPresetIndex() : 0;
}

void ProcessorWrapper::setCurrentProgram(int index)
{
    // The unsigned difference stays right when the counter wraps: a load at 0xFFFFFFF0 and a call
    // at 0x10 are 32 ms apart.
    if (uint32_t(millisecondCounter() - stateLoadTime) < programChangeQuietMs)
        return;
    if (auto* presets = presetsOf(*processor))
        presets->setCurrentPresetIndex(index);
}

const juce::String ProcessorWrapper::getProgramName(int index)
{
    auto* presets = presetsOf(*processor);
    return presets != nullptr ? presets->getPresetName(index) : juce::String();
}

void ProcessorWrapper::changeProgramName(int index, const juce::String& name)
{
    if (auto* presets = presetsOf(*processor))
        presets->setPresetName(index, name);
}

void ProcessorWrapper::getStateInformation(juce::MemoryBlock& block)
{
    getCurrentProgramStateInformation(block);
}

void ProcessorWrapper::setStateInformation(const void* data, int size)
{
    setCurrentProgramStateInformation(data, size);
}

void ProcessorWrapper::getCurrentProgramStateInformation(juce::MemoryBlock& block)
{
    block.reset();
    // The stream gives the block its final size when it is destroyed at the end of this function.
    juce::MemoryOutputStream out(block, false);
    getParameterSettings(out);
}

void ProcessorWrapper::setCurrentProgramStateInformation(const void* data, int size)
{
    if (data != nullptr && size > 0)
    {
        juce::MemoryInputStream in(data, size_t(size), false);
        setParameterSettings(in);
    }
    // Set even when the data was empty or refused, so the quiet time starts with any attempt to
    // load.
    stateLoadTime = millisecondCounter();
}

void ProcessorWrapper::getParameterSettings(juce::OutputStream& out)
{
    auto stream = std::make_shared<files::MemoryStream>(1024);
    writeLittleEndian(*stream, makerCode);
    writeLittleEndian(*stream, pluginCode);
    writeLittleEndian(*stream, getVersionCode());
    processor->saveState(stream);
    auto* presets = presetsOf(*processor);
    const juce::String name = presets != nullptr ? presets->getCurrentPresetName() : juce::String();
    writeLittleEndian(*stream, presetNameMarker);
    // The length counts bytes, not characters, and no zero byte is written: a five-letter name
    // with one umlaut takes 6.
    const auto bytes = int32_t(name.getNumBytesAsUTF8());
    writeLittleEndian(*stream, bytes);
    stream->write(name.toRawUTF8(), bytes);
    out.write(stream->getData(), size_t(stream->getLength()));
}

bool ProcessorWrapper::setParameterSettings(juce::InputStream& in)
{
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes);
    // MemoryStream takes its length as an int, so a larger chunk is refused before the cast could
    // change its size.
    if (bytes.getSize() > size_t(std::numeric_limits<int>::max()))
        return false;
    auto stream = std::make_shared<files::MemoryStream>(bytes.getData(), int(bytes.getSize()), 0);
    uint32_t maker = 0, code = 0;
    int32_t version = 0;
    if (!readLittleEndian(*stream, maker) || maker != makerCode)
        return false;
    if (!readLittleEndian(*stream, code) || code != pluginCode)
        return false;
    if (!readLittleEndian(*stream, version))
        return false;
    return parseSettings(stream, uint32_t(version));
}

bool ProcessorWrapper::parseSettings(std::shared_ptr<files::InputStream> stream, uint32_t)
{
    // The order matters: loadState keeps what it read of a cut state, so completeness is checked
    // before it may touch the processor. Past this line the result is true, even if the name is
    // missing or damaged.
    if (!stateIsWhole(*stream) || !processor->loadState(stream))
        return false;
    const long long markerAt = stream->getPosition();
    uint64_t marker = 0;
    if (!readLittleEndian(*stream, marker))
    {
        stream->setPosition(markerAt);
        return true;
    }
    auto* presets = presetsOf(*processor);
    const long long left = stream->getLength() - stream->getPosition();
    if (marker == presetNameMarker)
    {
        int32_t length = 0;
        // left was taken before the length field was read, hence the 4. With a 6-byte name left is
        // 10 and 6 still fits. The test comes before the allocation, so a false length cannot ask
        // for more memory than the chunk holds.
        if (readLittleEndian(*stream, length) && length >= 0 && length <= left - 4)
        {
            juce::MemoryBlock name{size_t(length)};
            if (stream->read(name.getData(), length) == length && presets != nullptr)
                presets->setCurrentPresetName(juce::String::fromUTF8(static_cast<const char*>(name.getData()), length));
        }
    }
    else if (marker == oldPresetNameMarker)
    {
        juce::String name;
        bool terminated = false;
        for (uint8_t c = 0; stream->read(&c, 1) == 1;)
        {
            if (c == 0)
            {
                terminated = true;
                break;
            }
            // The older form has one byte per character, each taken as the code point of the same
            // value, unlike the UTF-8 of the current form.
            name += juce::String::charToString(juce::juce_wchar(c));
        }
        // A name without its zero byte runs to the end of a cut chunk: not used.
        if (terminated && presets != nullptr)
            presets->setCurrentPresetName(name);
    }
    else
        stream->setPosition(markerAt);
    return true;
}
} // namespace velk
