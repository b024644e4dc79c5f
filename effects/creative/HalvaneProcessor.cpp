/*
 * Adds settings handling to the reverberation engine. Property changes set the processing latency
 * or the reverb time scale, and the two kinds of older settings, binary states and preset XML, are
 * both gathered into a map of old ids and converted by setFromLegacySettingsMap. That method
 * checks the map for completeness before its first write, so a refused conversion leaves the
 * parameters as they were.
 */
#include "effects/creative/HalvaneProcessor.h"

#include "core/Localization.h"
#include "core/PropertyRepresentations.h"
#include "effects/creative/HalvaneUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <array>
#include <cmath>

namespace velk::audio
{
const UUID HalvaneProcessor::m_uuid = processor_ids::HalvaneProcessor;

namespace
{
// Old early-reflection numbers 0 .. 10 and the patterns they became.
constexpr std::array<int, 11> legacyPatterns{0, 0, 2, 2, 4, 5, 6, 7, 8, 9, 10};
} // namespace

HalvaneProcessor::HalvaneProcessor()
{
    initializePresetHandling(this);
    // Both properties exist from construction on: no latency, and a logarithmic reverb time.
    setProperty(LatencyProperty, Variant(int(0)), true);
    setProperty(LogarithmicReverbTimeProperty, Variant(true), true);
}

HalvaneProcessor::~HalvaneProcessor() = default;

UUID HalvaneProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* HalvaneProcessor::createUserInterface()
{
    return new HalvaneUI(this);
}

void HalvaneProcessor::onPropertyChanged(int id, const Variant& value)
{
    if (id == LatencyProperty)
    {
        if (!value.isType<int>())
            return;
        const int asked = value.getReference<int>();
        // An asked 10000 becomes 8192 and -5 becomes 0. The bounded value is stored again below;
        // should that store report back here, asked and bounded agree and it ends there.
        const int bounded = asked < 0 ? 0 : (asked > maximumLatency ? maximumLatency : asked);
        applyLatency(bounded);
        if (bounded != asked) // the stored value is the one in force
            setProperty(LatencyProperty, Variant(bounded), false);
    }
    else if (id == LogarithmicReverbTimeProperty)
    {
        if (value.isType<bool>())
            registerReverbTimeParam(value.getReference<bool>());
    }
}

// The lock covers the pool's creation, the new latency and the clearing as one step. With 0
// samples no pool is created.
void HalvaneProcessor::applyLatency(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getPoolLock());
    const int before = getProcessingLatency();
    // The pool exists before any processing call can see the new latency.
    if (samples > 0)
        createWorkerPool();
    setProcessingLatency(samples);
    // Compared with the latency in force after the call rather than with the argument, so input
    // already collected is dropped only on a real change.
    if (getProcessingLatency() != before)
        clearPoolInput();
}

// The first 32-bit integer decides the format: a count of 26 marks an older state. A null stream
// or a failed read gives false.
bool HalvaneProcessor::loadState(std::shared_ptr<files::InputStream> stream)
{
    if (!stream)
        return false;
    const long long start = stream->getPosition();
    int32_t count = 0;
    if (!stream->readValue(count))
        return false;
    if (count != legacyRecordCount)
    {
        // The base expects to read the state from its beginning, so the count consumed here is
        // handed back first.
        if (!stream->setPosition(start))
            return false;
        return Reverberation::loadState(stream);
    }
    // All 26 records are read before anything is applied, so a stream that ends early changes
    // nothing. A repeated id keeps its last value.
    std::map<int, float> old;
    for (int i = 0; i < legacyRecordCount; ++i)
    {
        int32_t oldId = 0;
        float value = 0.0f;
        if (!stream->readValue(oldId) || !stream->readValue(value))
            return false;
        old[oldId] = value;
    }
    // The many parameter writes run inside the loading state, and one notification follows them,
    // sent only if the conversion succeeded.
    setLoadingState(true);
    const bool applied = setFromLegacySettingsMap(old);
    setLoadingState(false);
    if (applied)
        notifySettingsChanged();
    return applied;
}

bool HalvaneProcessor::setFromLegacySettingsMap(const std::map<int, float>& old)
{
    const std::set<int>& ignored = getPresetParametersToIgnore();
    const bool keepDry = ignored.count(DryLevel) != 0;
    const bool keepReverb = ignored.count(ReverbLevel) != 0;
    // Ids 0 to 22 must all be present, except a level that presets are told to ignore. Further ids
    // in the map are not looked at.
    for (int oldId = 0; oldId <= 22; ++oldId)
    {
        if ((oldId == 0 && keepDry) || (oldId == 1 && keepReverb))
            continue;
        if (old.count(oldId) == 0)
            return false;
    }
    // std::map::at throws on a missing key; the loop above rules that out for the ids read below.
    const auto at = [&old](int oldId) { return old.at(oldId); };
    // Most values carry over unchanged. Old id 3 also decides parameter 21: exactly 100 writes 0
    // there, anything else 1. Old id 5 is scaled, so 80 arrives in parameter 31 as 56.
    const auto set = [this](int index, float value) { setParameterValue(index, value, nullptr, true); };

    set(Algorithm, float(ReverbAlgorithm::LegacyHall));
    if (!keepDry)
        set(DryLevel, at(0));
    if (!keepReverb)
        set(ReverbLevel, at(1));
    set(ReverbTime, at(2));
    set(21, at(3) == 100.0f ? 0.0f : 1.0f);
    set(23, at(3));
    set(22, at(4));
    set(30, 1.0f);
    set(32, 50.0f);
    set(31, at(5) * 0.7f);
    set(PreDelay, at(6));
    set(RoomSize, at(7));
    set(StereoSpread, at(8));
    set(ModulationRate, at(9));
    set(ModulationDepth, at(10));
    set(ErBoost, at(11));
    // Rounded to a whole number before it indexes the table: old 3 becomes 2, old 10 stays 10. A
    // value outside 0 to 10, or one that is not a number, leaves ErType alone.
    const double pattern = std::nearbyint(double(at(12)));
    if (pattern >= 0.0 && pattern <= 10.0)
        set(ErType, float(legacyPatterns[size_t(pattern)]));
    set(37, 1.0f);
    set(38, at(13));
    set(39, at(14));
    set(40, 1.0f);
    set(41, at(15));
    set(42, at(16));
    set(43, at(17));
    set(49, 1.0f);
    set(50, at(18));
    set(51, at(19));
    set(52, at(20));
    set(53, 1.0f);
    set(54, at(21));
    set(55, at(22));
    return true;
}

// False has two meanings here: not an older preset, or an older one that lacks an id. Only the
// second calls refusePreset.
bool HalvaneProcessor::checkForLegacyPreset(const juce::XmlElement& root)
{
    const juce::XmlElement* settings = nullptr;
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("ParameterSettings"))
        {
            settings = child;
            break;
        }
    if (settings == nullptr)
        return false;
    std::map<int, float> old;
    bool legacy = false;
    for (auto* element : settings->getChildIterator())
    {
        // An element without an id is filed under -1, which the conversion does not read.
        const int oldId = element->getIntAttribute("id", -1);
        const float value = float(element->getDoubleAttribute("value", 0.0));
        if (oldId == 1 && element->getStringAttribute("name") == "ReverbLevel")
            legacy = true;
        old[oldId] = value;
    }
    if (!legacy)
        return false;
    if (!setFromLegacySettingsMap(old))
    {
        refusePreset();
        return false;
    }
    return true;
}

void HalvaneProcessor::getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list)
{
    using localization::translate;
    list.push_back(std::make_shared<HeaderRepresentation>(translate("Processing Settings")));
    // The largest choice equals maximumLatency; a larger one would be bounded when it is set.
    list.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
        LatencyProperty, translate("Processing latency (samples)"),
        std::vector<std::tuple<int, std::string>>{{0, translate("No latency")},
                                                  {512, "512"},
                                                  {1024, "1024"},
                                                  {2048, "2048"},
                                                  {4096, "4096"},
                                                  {8192, "8192"}}));
    list.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
        LogarithmicReverbTimeProperty, translate("Reverb Time Scale"),
        std::vector<std::tuple<bool, std::string>>{{false, translate("Linear scale (legacy mode)")},
                                                   {true, translate("Logarithmic scale")}}));
}

void HalvaneProcessor::getPersistentProperties(std::vector<std::pair<int, std::string>>& list)
{
    // The names are the keys the values are saved under, so renaming one cuts it off from settings
    // already stored.
    list.emplace_back(LatencyProperty, "Latency");
    list.emplace_back(LogarithmicReverbTimeProperty, "LogarithmicReverbTimeScale");
}
} // namespace velk::audio
