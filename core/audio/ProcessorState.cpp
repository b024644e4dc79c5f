/*
 * Writes a processor's parameters and custom elements to a stream and restores them. Saving goes
 * field by field straight to the stream, so a failure can leave part of the state written. Loading
 * first parses everything into a ParsedState, then applies the parameter values, then hands over
 * the custom elements and last calls notifySettingsChanged, so input that parsing rejects changes
 * no parameter. Exceptions thrown while saving, parsing or applying become a false result. Streams
 * are used from their current position, so whoever writes and then reads must rewind, as
 * copyProcessorState does.
 */
#include "core/audio/ProcessorState.h"

#include "core/audio/BaseAudioProcessor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace velk::audio
{
// Elements ---------------------------------------------------------------

ProcessorDataElement::ProcessorDataElement(const std::string& elementName)
    : name(elementName), data(std::make_shared<files::MemoryStream>(streamGrowthMargin))
{
}

ProcessorDataElement::ProcessorDataElement(const std::string& elementName, const void* bytes, int32_t size)
    : name(elementName),
      data(std::make_shared<files::MemoryStream>(bytes, std::max<int32_t>(size, 0), streamGrowthMargin))
{
    data->setPosition(0);
}

ProcessorDataElement::ProcessorDataElement(const std::string& elementName, const Signal32& signal)
    : ProcessorDataElement(elementName)
{
    const int32_t channels = signal.getNumOfChannels();
    const int32_t length = signal.getNumOfSamples();
    data->writeValue(channels);
    data->writeValue(length);
    if (length > 0)
        for (int32_t c = 0; c < channels; ++c)
            data->writeFully(signal.getReadPointer(c), length * int(sizeof(float)));
    // Writing left the position at the end, where readSignal would find no counts.
    data->setPosition(0);
}

Signal32 ProcessorDataElement::readSignal() const
{
    if (!data)
        return Signal32();
    int32_t channels = 0;
    int32_t length = 0;
    if (!data->readValue(channels) || !data->readValue(length) || channels < 0 || length < 0)
        return Signal32();
    // Computed in 64 bits because the stored counts can overflow int: 2 channels of 100 samples
    // need rows of 400 bytes and 800 bytes remaining. Checking first means rows are allocated only
    // when the stream holds them.
    const long long rowBytes = static_cast<long long>(length) * static_cast<long long>(sizeof(float));
    const long long remaining = data->getLength() - data->getPosition();
    if (rowBytes > INT_MAX || rowBytes * channels > remaining)
        return Signal32();
    if (channels == 0 || length == 0)
        return Signal32(channels, length);
    Signal32 signal(channels, length);
    signal.ensureUnique();
    for (int32_t c = 0; c < channels; ++c)
        if (!data->readFully(signal.getWritePointer(c), static_cast<int>(rowBytes)))
            return Signal32();
    return signal;
}

int64_t ProcessorDataElement::getSize() const
{
    return data ? data->getLength() : 0;
}

std::vector<uint8_t> ProcessorDataElement::getBytes() const
{
    if (!data)
        return {};
    const auto size = static_cast<size_t>(data->getLength());
    return std::vector<uint8_t>(data->getData(), data->getData() + size);
}

BaseCustomData::~BaseCustomData() = default;

// Saving -----------------------------------------------------------------

bool BaseAudioProcessor::saveState(std::shared_ptr<files::OutputStream> stream)
{
    if (!stream)
        return false;
    try
    {
        const int32_t count = getNumOfParameters();
        if (!stream->writeValue(count))
            return false;
        for (int32_t i = 0; i < count; ++i)
        {
            // An index without a parameter still gets its pair, with value 0, so the number of
            // pairs matches the count written above.
            const float value = hasParameter(i) ? getParameterValue(i) : 0.0f;
            if (!stream->writeValue(i) || !stream->writeValue(value))
                return false;
        }

        auto* custom = dynamic_cast<BaseCustomData*>(this);
        if (custom == nullptr)
            return true;
        std::vector<ProcessorDataElement> elements;
        custom->getCustomDataElements(elements);
        if (elements.size() > static_cast<size_t>(INT32_MAX))
            return false;
        if (!stream->writeValue(m_customDataMarker) || !stream->writeValue(static_cast<int32_t>(elements.size())))
            return false;
        for (const auto& element : elements)
        {
            // An element without a stream is saved like an empty one. A two-letter name with 3
            // bytes of content takes 4 + 2 + 4 + 3 = 13 bytes.
            const long long size = element.data ? element.data->getLength() : 0;
            if (element.name.size() > static_cast<size_t>(INT32_MAX) || size > INT32_MAX)
                return false;
            if (!stream->writeString(element.name) || !stream->writeValue(static_cast<int32_t>(size)))
                return false;
            if (size > 0 && !stream->writeFully(element.data->getData(), static_cast<int>(size)))
                return false;
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Loading ----------------------------------------------------------------

namespace
{
// Sets the flag for the lifetime of the scope and clears it on every exit.
class LoadingFlag
{
public:
    explicit LoadingFlag(std::atomic<bool>& flag) : m_flag(flag) { m_flag.store(true); }
    ~LoadingFlag() { m_flag.store(false); }
    LoadingFlag(const LoadingFlag&) = delete;
    LoadingFlag& operator=(const LoadingFlag&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// What parsing collected. hasCustomBlock tells a block with no elements, which is still handed
// over, from no block at all.
struct ParsedState
{
    std::vector<std::pair<int32_t, float>> pairs;
    bool hasCustomBlock = false;
    std::vector<ProcessorDataElement> elements;
};

// Reads the whole state before anything is applied. A field that cannot be
// read completely ends the state there (older states are shorter): what was
// read before it is kept. False for a negative length, or an element length
// that runs past the bytes the stream holds.
bool parseState(files::InputStream& in, bool wantsCustomData, uint64_t marker, ParsedState& out)
{
    int32_t count = 0;
    if (!in.readValue(count))
        return true;
    if (count < 0)
        return false;
    const long long remaining = in.getRemaining();
    // A pair takes 8 bytes, so the reservation is capped by what the stream can still supply: a
    // count of 1000000 with 80 bytes left reserves 10. With a negative remainder nothing is
    // reserved and the vector grows as pairs arrive.
    out.pairs.reserve(size_t(remaining >= 0 ? std::min<long long>(count, remaining / 8) : 0));
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t index = 0;
        float value = 0.0f;
        if (!in.readValue(index) || !in.readValue(value))
            return true;
        out.pairs.emplace_back(index, value);
    }

    if (!wantsCustomData || in.getPosition() >= in.getLength())
        return true;

    const long long start = in.getPosition();
    uint64_t stored = 0;
    int32_t elementCount = 0;
    if (!in.readValue(stored) || stored != marker || !in.readValue(elementCount))
    {
        // Not ours (bytes of an enclosing format), or cut before the count.
        in.setPosition(start);
        return true;
    }
    out.hasCustomBlock = true;

    const auto fits = [&in](int32_t length) {
        // A negative remainder gives no limit to compare with; then only negative lengths are
        // refused here, and a short read is left to readBytes.
        const long long left = in.getRemaining();
        return length >= 0 && (left < 0 || length <= left);
    };
    for (int32_t i = 0; i < elementCount; ++i)
    {
        int32_t nameLength = 0;
        if (!in.readValue(nameLength))
            return true;
        if (!fits(nameLength))
            return false;
        std::vector<uint8_t> nameBytes;
        if (!in.readBytes(nameBytes, nameLength))
            return true;
        int32_t size = 0;
        if (!in.readValue(size))
            return true;
        if (!fits(size))
            return false;
        std::vector<uint8_t> bytes;
        if (!in.readBytes(bytes, size))
            return true;
        // Reached only once name, size and content were all read, so a cut element is dropped
        // whole while those before it stay.
        out.elements.emplace_back(std::string(nameBytes.begin(), nameBytes.end()), bytes.data(), size);
    }
    return true;
}
} // namespace

bool BaseAudioProcessor::loadState(std::shared_ptr<files::InputStream> stream)
{
    if (!stream)
        return false;
    const LoadingFlag loading(m_loadingState);
    try
    {
        auto* custom = dynamic_cast<BaseCustomData*>(this);
        ParsedState state;
        if (!parseState(*stream, custom != nullptr, m_customDataMarker, state))
            return false;

        // Pairs are applied in stored order, so a repeated index is set again with the later
        // value. Indices this processor lacks are skipped.
        for (const auto& [index, value] : state.pairs)
        {
            try
            {
                if (hasParameter(index))
                    setParameterValue(index, value, nullptr, false);
            }
            catch (const std::out_of_range&)
            {
                // Values set by earlier pairs stay in place; nothing is rolled back.
                return false;
            }
        }
        // Custom data follows the parameters, so setCustomDataElements runs with the loaded values
        // already set. Without a block it isn't called.
        if (custom != nullptr && state.hasCustomBlock)
            custom->setCustomDataElements(state.elements);
    }
    catch (...)
    {
        return false;
    }
    // Cleared here because the guard's destructor runs only on return: code called by
    // notifySettingsChanged must find loading finished.
    m_loadingState.store(false);
    notifySettingsChanged();
    return true;
}

bool copyProcessorState(BaseAudioProcessor& source, BaseAudioProcessor& target)
{
    auto bytes = std::make_shared<files::MemoryStream>();
    // A failed save returns before the target is touched.
    if (!source.saveState(bytes))
        return false;
    bytes->setPosition(0);
    return target.loadState(bytes);
}
} // namespace velk::audio
