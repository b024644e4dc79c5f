/*
 * Moves filters between the processor and bytes, for the saved state, for copies of the effect and
 * for filter files. The outgoing paths take the filter and its rate together under the processing
 * lock and do the encoding or the disk work after releasing it. The incoming paths decode first
 * and touch the processor only with a filter that the readers in filterfiles accepted.
 */
#include "effects/restoration/FilterRemovalEffect.h"

#include "core/Localization.h"
#include "effects/restoration/FilterRemovalFiles.h"
#include "effects/restoration/FilterRemovalUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

// Translates the words around the name separately and inserts the file name without its folder:
// "/a/b.filter" appears as "b.filter".
std::string withName(const char* before, const std::string& path, const char* after)
{
    return localization::translate(before) + std::filesystem::path(path).filename().string() +
           localization::translate(after);
}
} // namespace

const UUID LustrenProcessor::m_uuid = processor_ids::LustrenProcessor;

LustrenProcessor::LustrenProcessor()
{
    initializePresetHandling(this);
}

LustrenProcessor::~LustrenProcessor() = default;

// The processor keeps no pointer to the new panel, so the caller has to delete it. The panel holds
// a pointer back to the processor, which must therefore outlive it.
juce::Component* LustrenProcessor::createUserInterface()
{
    return new LustrenUI(this);
}

void LustrenProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    Signal32 source, target;
    double sRate = 0.0, tRate = 0.0;
    {
        // One lock covers coefficients and rate, so that an element cannot pair a filter with the
        // rate of another.
        const Lock lock(getProcessingLock());
        source = sourceFilter;
        sRate = sourceRate;
        if (targetModel.getValue() == Custom)
        {
            target = targetFilter;
            tRate = targetRate;
        }
    }
    auto add = [&elements](const char* name, const Signal32& filter, double rate) {
        const auto bytes = filterfiles::elementBytes(filter, rate);
        elements.emplace_back(name, bytes.data(), int32_t(bytes.size()));
    };
    if (source.getData() != nullptr && source.getNumOfSamples() > 0 && estimationMode.getValue() == Hold)
        add("SourceFilter", source, sRate);
    // With a target model other than Custom the local target is still empty here and no element is
    // written.
    if (target.getData() != nullptr && target.getNumOfSamples() > 0)
        add("TargetFilter", target, tRate);
}

namespace
{
// getCopyDataElements writes these names and setCustomDataElements looks for them, so both must
// use the same constants.
constexpr const char* learntFilterName = "LearntSourceFilter";
constexpr const char* learntFramesName = "LearntFrameCount";
} // namespace

void LustrenProcessor::getCopyDataElements(std::vector<ProcessorDataElement>& elements)
{
    // The saved state's elements come first, so leaving early below still yields a complete list
    // for modes other than Learn.
    getCustomDataElements(elements);
    Signal32 source;
    double rate = 0.0;
    int64_t frames = 0;
    {
        const Lock lock(getProcessingLock());
        if (estimationMode.getValue() != Learn)
            return;
        source = sourceFilter;
        rate = sourceRate;
        frames = frameCount;
    }
    if (source.getData() == nullptr || source.getNumOfSamples() == 0)
        return;
    const auto bytes = filterfiles::elementBytes(source, rate);
    elements.emplace_back(learntFilterName, bytes.data(), int32_t(bytes.size()));
    uint8_t count[8];
    // Lowest byte first, independent of the machine's byte order: 300 becomes 44, 1 and six zeros.
    for (int i = 0; i < 8; ++i)
        count[i] = uint8_t(uint64_t(frames) >> (8 * i));
    elements.emplace_back(learntFramesName, count, 8);
}

void LustrenProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // -1 stands for no usable count. A first pass looks for the count, so it may stand before or
    // after the learnt filter in the list; without it the learnt filter is ignored.
    int64_t learntFrames = -1;
    for (const auto& element : elements)
        if (element.name == learntFramesName)
        {
            const auto bytes = element.getBytes();
            if (bytes.size() == 8)
            {
                uint64_t n = 0;
                for (int i = 0; i < 8; ++i)
                    n |= uint64_t(bytes[size_t(i)]) << (8 * i);
                // Capped before the conversion, because a count with its top bit set would turn
                // negative and be taken for a missing one.
                learntFrames = int64_t(std::min<uint64_t>(n, uint64_t(INT64_MAX)));
            }
        }
    for (const auto& element : elements)
    {
        if (element.name == learntFilterName)
        {
            if (const auto filter = filterfiles::readElementBytes(element.getBytes()); filter && learntFrames >= 0)
                continueLearning(filter->coefficients, filter->rate, learntFrames);
            continue;
        }
        const bool source = element.name == "SourceFilter";
        if (!source && element.name != "TargetFilter")
            continue;
        const auto filter = filterfiles::readElementBytes(element.getBytes());
        if (!filter)
            continue;
        if (source)
            setSourceFilter(filter->coefficients, filter->rate);
        else
            setTargetFilter(filter->coefficients, filter->rate);
    }
}

// Reading and decoding both finish before the first change to the processor, so either failure
// returns with its state untouched.
bool LustrenProcessor::loadFilterFile(const std::string& path, bool asTarget, std::string& message)
{
    std::string reason;
    const auto bytes = filterfiles::readFile(path, reason);
    if (!bytes)
    {
        message = withName("Unable to open the file ", path, ".");
        return false;
    }
    const auto filter = filterfiles::readFileBytes(*bytes);
    if (!filter)
    {
        message = withName("The file ", path, " does not seem to be a valid filter file.");
        return false;
    }
    if (asTarget)
    {
        setTargetFilter(filter->coefficients, filter->rate);
        setParameterValue(TargetModelIndex, float(Custom));
    }
    else
    {
        // Hold is set first, so the loaded filter arrives when learning has already been switched
        // off.
        setParameterValue(EstimationModeIndex, float(Hold));
        setSourceFilter(filter->coefficients, filter->rate);
    }
    return true;
}

bool LustrenProcessor::saveFilterFile(const std::string& path, std::string& message)
{
    Signal32 filter;
    double rate = 0.0;
    {
        const Lock lock(getProcessingLock());
        filter = sourceFilter;
        rate = sourceRate;
    }
    // A file without a filter still names a rate its reader accepts.
    if (!(rate >= 1.0 && rate <= 1.0e6))
        rate = getInputFormat().sampleRate >= 1.0 ? getInputFormat().sampleRate : 48000.0;
    std::string reason;
    if (filterfiles::writeFile(path, filterfiles::fileBytes(filter, rate), reason))
        return true;
    // The reason from the file layer is appended as it comes, without translation.
    message = withName("Unable to create the file ", path, ".") + " (" + reason + ")";
    return false;
}
} // namespace velk::audio
