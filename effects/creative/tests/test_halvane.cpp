// The two reverb bindings: their parameter table, the processing latency and
// reverb-time scale properties, the reading of older states and presets (and
// the refusal of incomplete ones), and "Reverb..." applied to a clip giving
// what the engine alone gives.
#include "support/CreativeTestSupport.h"

#include "core/PropertyRepresentations.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"
#include "dsp/reverb/tests/support/EngineTestTools.h"
#include "effects/creative/CreativeEffects.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/ReducedReverbProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

namespace velk::audio
{
namespace
{
using namespace creativetest;
constexpr double rate = 48000.0;

// Fixes the noise that the reverbs draw for as long as the object lives, so separate engines give
// the same output. The seed is set through a static function and not per engine: it has to be
// fixed before the processors draw their noise. Two of these must not be nested, since the end of
// the inner one also clears the outer one's seed.
struct FixedSeed
{
    explicit FixedSeed(uint32_t seed) { RandomReverb::fixNoiseSeed(seed); }
    ~FixedSeed() { RandomReverb::fixNoiseSeed(std::nullopt); }
};

// The expected description of one parameter. The logarithmic flag stands for a scale of 1, its
// absence for 0.
struct Row
{
    int index;
    const char* name;
    const char* unit;
    float minimum, maximum, defaultValue;
    int decimals;
    bool logarithmic;
};

// One row for each of the 56 parameters, in index order. The defaults are those of
// HalvaneProcessor; the reduced reverb differs in a few rows, which the test handles itself. Saved
// states go by index, so a row may not move without older files changing their meaning.
const Row table[] = {
        {0, "Dry Level", "dB", -48.0f, 18.0f, 0.0f, 1, false},
        {1, "Dry Mute", "", 0.0f, 1.0f, 1.0f, 0, false},
        {2, "Reverb Level", "dB", -48.0f, 18.0f, 0.0f, 1, false},
        {3, "Reverb Mute", "", 0.0f, 1.0f, 0.0f, 0, false},
        {4, "ER Boost", "dB", -48.0f, 18.0f, 0.0f, 1, false},
        {5, "ER Mute", "", 0.0f, 1.0f, 0.0f, 0, false},
        {6, "Algorithm", "", 0.0f, 1.0f, 0.0f, 0, false},
        {7, "EarlyReflectionsType", "", 0.0f, 14.0f, 12.0f, 0, false},
        {8, "Reverb Time", "s", 0.1f, 32.0f, 2.0f, 1, true},
        {9, "Freeze", "", 0.0f, 1.0f, 0.0f, 0, false},
        {10, "Room Size", "%", 0.0f, 100.0f, 40.0f, 1, false},
        {11, "Pre-Delay", "ms", 0.0f, 500.0f, 0.0f, 1, false},
        {12, "Stereo Spread", "%", 0.0f, 150.0f, 100.0f, 1, false},
        {13, "Dispersion", "%", 0.0f, 100.0f, 0.0f, 1, false},
        {14, "Swirl", "%", -100.0f, 100.0f, 0.0f, 1, false},
        {15, "Bloom", "%", 25.0f, 200.0f, 100.0f, 1, false},
        {16, "Modulation Rate", "Hz", 0.1f, 5.0f, 1.0f, 1, false},
        {17, "Modulation Depth", "Hz", 0.0f, 100.0f, 0.0f, 1, false},
        {18, "Decay Low Cut Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {19, "Decay Low Cut Frequency", "Hz", 20.0f, 20000.0f, 20.0f, 0, true},
        {20, "Decay Low Cut Slope", "%/oct.", 10.0f, 99.0f, 50.0f, 1, false},
        {21, "Decay Low Shelf Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {22, "Decay Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 200.0f, 0, true},
        {23, "Decay Low Shelf Time", "%", 50.0f, 200.0f, 100.0f, 1, false},
        {24, "Decay Low Shelf Slope", "%/oct.", 10.0f, 99.0f, 50.0f, 1, false},
        {25, "Decay Peak Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {26, "Decay Peak Frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, true},
        {27, "Decay Peak Time", "%", 50.0f, 200.0f, 100.0f, 1, false},
        {28, "Decay Peak BandWidth", "oct.", 0.01f, 8.0f, 1.0f, 2, false},
        {29, "Decay Peak Slope", "%/oct.", 25.0f, 99.0f, 75.0f, 1, false},
        {30, "Decay High Shelf Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {31, "Decay High Shelf Frequency", "Hz", 20.0f, 20000.0f, 5000.0f, 0, true},
        {32, "Decay High Shelf Time", "%", 50.0f, 200.0f, 75.0f, 1, false},
        {33, "Decay High Shelf Slope", "%/oct.", 10.0f, 99.0f, 50.0f, 1, false},
        {34, "Decay High Cut Enable", "", 0.0f, 1.0f, 1.0f, 0, false},
        {35, "Decay High Cut Frequency", "Hz", 20.0f, 20000.0f, 3500.0f, 0, true},
        {36, "Decay High Cut Slope", "%/oct.", 10.0f, 99.0f, 50.0f, 1, false},
        {37, "EQ Low Cut Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {38, "EQ Low Cut Frequency", "Hz", 20.0f, 20000.0f, 20.0f, 0, true},
        {39, "EQ Low Cut Slope", "dB/oct.", 3.0f, 48.0f, 24.0f, 1, false},
        {40, "EQ Low Shelf Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {41, "EQ Low Shelf Frequency", "Hz", 20.0f, 20000.0f, 200.0f, 0, true},
        {42, "EQ Low Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 1, false},
        {43, "EQ Low Shelf Slope", "dB/oct.", 3.0f, 48.0f, 12.0f, 1, false},
        {44, "EQ Peak Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {45, "EQ Peak Frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, true},
        {46, "EQ Peak Gain", "dB", -12.0f, 12.0f, 0.0f, 1, false},
        {47, "EQ Peak BandWidth", "oct.", 0.01f, 8.0f, 1.0f, 2, false},
        {48, "EQ Peak Slope", "dB/oct.", 3.0f, 48.0f, 12.0f, 1, false},
        {49, "EQ High Shelf Enable", "", 0.0f, 1.0f, 0.0f, 0, false},
        {50, "EQ High Shelf Frequency", "Hz", 20.0f, 20000.0f, 2000.0f, 0, true},
        {51, "EQ High Shelf Gain", "dB", -12.0f, 12.0f, 0.0f, 1, false},
        {52, "EQ High Shelf Slope", "dB/oct.", 3.0f, 48.0f, 12.0f, 1, false},
        {53, "EQ High Cut Enable", "", 0.0f, 1.0f, 1.0f, 0, false},
        {54, "EQ High Cut Frequency", "Hz", 20.0f, 20000.0f, 3500.0f, 0, true},
        {55, "EQ High Cut Slope", "dB/oct.", 3.0f, 48.0f, 12.0f, 1, false},
};

// Counts the notifications a processor sends. The indices of changed descriptions are kept in a
// list rather than counted, so that a test can also see which parameter was announced and how
// often.
struct Counter : BaseAudioProcessor::Listener
{
    void parameterChanged(int, float, const void*) override { ++changes; }
    void settingsChanged() override { ++settings; }
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void parameterDescriptionChanged(int index) override { descriptions.push_back(index); }
    void latencyChanged() override { ++latencies; }
    int changes = 0, settings = 0, latencies = 0;
    std::vector<int> descriptions;
};

// A snapshot of all parameters, taken before and after an action to show that nothing changed or
// that two processors agree.
std::vector<float> values(const BaseAudioProcessor& p)
{
    std::vector<float> v;
    for (int i = 0; i < p.getNumOfParameters(); ++i)
        v.push_back(p.getParameterValue(i));
    return v;
}

// An older saved state: the count 26, then id and value records.
std::vector<uint8_t> legacyState(const std::map<int, float>& old, int records = HalvaneProcessor::legacyRecordCount)
{
    std::vector<uint8_t> bytes;
    // Appends the bytes of a value as they lie in memory. Identifier and value take 4 bytes each,
    // so a full state is 4 + 26 * 8 = 212 bytes.
    const auto put = [&bytes](const auto& value) {
        const auto* b = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), b, b + sizeof(value));
    };
    // The count is written as 26 even when fewer records follow. That is how a caller gets a state
    // that promises more than it holds.
    put(int32_t(HalvaneProcessor::legacyRecordCount));
    int written = 0;
    for (const auto& [id, value] : old)
    {
        // With records at 0 the loop stops at its first entry and the state is the count alone.
        if (written++ == records)
            break;
        put(int32_t(id));
        put(value);
    }
    // Records past the map repeat its last one (an id given twice).
    for (; written < records; ++written)
    {
        put(int32_t(old.rbegin()->first));
        put(old.rbegin()->second);
    }
    return bytes;
}

// An older preset of the same map: id 1 is named "ReverbLevel".
std::unique_ptr<juce::XmlElement> legacyPreset(const std::map<int, float>& old)
{
    // Same settings as in the saved state, but each value sits in its own element under
    // "parametersettings" with an id, a name and a value.
    auto root = std::make_unique<juce::XmlElement>("Preset");
    auto* settings = root->createNewChildElement("parametersettings");
    for (const auto& [id, value] : old)
    {
        auto* p = settings->createNewChildElement("Param");
        p->setAttribute("id", id);
        p->setAttribute("name", id == 1 ? "ReverbLevel" : juce::String("Old") + juce::String(id));
        p->setAttribute("value", double(value));
    }
    return root;
}

// Old settings with every id 0 .. 25.
std::map<int, float> oldSettings()
{
    // The values differ from the new defaults where it matters, so a setting that was not carried
    // over shows. Identifiers 23 to 25 have no counterpart in the converted map below: they must
    // be present, but their 7s should appear nowhere.
    return {{0, -3.0f},   {1, -6.0f},  {2, 3.5f},     {3, 80.0f},   {4, 250.0f},  {5, 6000.0f}, {6, 20.0f},
            {7, 55.0f},   {8, 90.0f},  {9, 1.5f},     {10, 12.0f},  {11, -4.0f},  {12, 3.0f},   {13, 40.0f},
            {14, 12.0f},  {15, 300.0f}, {16, 2.0f},   {17, 6.0f},   {18, 4000.0f}, {19, -3.0f}, {20, 9.0f},
            {21, 8000.0f}, {22, 24.0f}, {23, 7.0f},   {24, 7.0f},   {25, 7.0f}};
}

// What the map above converts to, by new index.
const std::map<int, float> converted = {
    {6, 1.0f},     {0, -3.0f},    {2, -6.0f},   {8, 3.5f},    {21, 1.0f},   {23, 80.0f},   {22, 250.0f},
    {30, 1.0f},    {32, 50.0f},   {31, 4200.0f}, {11, 20.0f}, {10, 55.0f},  {12, 90.0f},   {16, 1.5f},
    {17, 12.0f},   {4, -4.0f},    {7, 2.0f},    {37, 1.0f},   {38, 40.0f},  {39, 12.0f},   {40, 1.0f},
    {41, 300.0f},  {42, 2.0f},    {43, 6.0f},   {49, 1.0f},   {50, 4000.0f}, {51, -3.0f},  {52, 9.0f},
    {53, 1.0f},    {54, 8000.0f}, {55, 24.0f}};

// Checks every parameter and not just the listed ones: an index missing from the map must have the
// default of a new HalvaneProcessor. In the map most values are moved to a new index, but some are
// worked out: the old high shelf frequency 6000 becomes 0.7 * 6000 = 4200, and the 50 at index 32
// comes from none of the old values.
void expectConverted(const BaseAudioProcessor& p, const std::map<int, float>& expected)
{
    HalvaneProcessor fresh;
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        const auto found = expected.find(i);
        const float want = found != expected.end() ? found->second : fresh.getParameterValue(i);
        EXPECT_FLOAT_EQ(p.getParameterValue(i), want) << "index " << i;
    }
}

// The reverbs are made through the factory, as the application makes them, so the registration is
// tested along with them. The result is a base class pointer, which is why some tests cast it.
std::shared_ptr<BaseAudioProcessor> create(const UUID& id)
{
    registerCreativeEffects();
    return EngineProcessorFactory(nullptr, nullptr).createProcessor(id);
}
} // namespace

TEST(ReverbBindings, NewProcessorsHaveTheTableAndTheirDefaults)
{
    for (const UUID& id : {processor_ids::HalvaneProcessor, processor_ids::ReverbProcessor})
    {
        auto p = create(id);
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(p->getName());
        const bool reduced = id == processor_ids::ReverbProcessor;
        EXPECT_EQ(p->getName(), reduced ? "Reverb" : "Ravozaz 2");
        EXPECT_EQ(p->getUniqueIdentifier(), id);
        EXPECT_EQ(p->getProcessingInfo().blockLatency, 0);
        // The fallback of -1 would show a property that is missing, which 0 could not.
        EXPECT_EQ(p->getProperty<int>(HalvaneProcessor::LatencyProperty, -1), 0);
        EXPECT_TRUE(p->getProperty<bool>(HalvaneProcessor::LogarithmicReverbTimeProperty, false));
        // Stops the test if the count is off, because the loop below asks for every index of the
        // table.
        ASSERT_EQ(p->getNumOfParameters(), 56);
        for (const Row& r : table)
        {
            SCOPED_TRACE(r.name);
            const ParameterDescription d = p->getParameterDescription(r.index);
            EXPECT_EQ(d.name, r.name);
            EXPECT_EQ(d.unit, r.unit);
            EXPECT_FLOAT_EQ(d.minValue, r.minimum);
            EXPECT_FLOAT_EQ(d.maxValue, r.maximum);
            EXPECT_EQ(d.numDecimalPlaces, r.decimals);
            EXPECT_EQ(d.scale, r.logarithmic ? 1 : 0);
            // The reduced reverb starts with these four switched to 1 where the table has 0: the
            // algorithm, the EQ low cut and the EQ's two shelves. Its other defaults are those of
            // the table.
            const bool changed = reduced && (r.index == 6 || r.index == 37 || r.index == 40 || r.index == 49);
            const float expected = changed ? 1.0f : r.defaultValue;
            EXPECT_FLOAT_EQ(d.defaultValue, expected);
            EXPECT_FLOAT_EQ(p->getParameterValue(r.index), expected);
        }
        // A reset to defaults keeps the reduced reverb's own.
        auto* settings = dynamic_cast<ProcessorSettingsManager*>(p.get());
        ASSERT_NE(settings, nullptr);
        // Everything is set to 0 first, so that the reset has something to restore. Index 53 is
        // the control: its default is 1 in both processors, while the other four go back to 1 only
        // in the reduced reverb.
        for (int i : {6, 37, 40, 49, 53})
            p->setParameterValue(i, 0.0f);
        settings->resetToDefaultSettings();
        for (int i : {6, 37, 40, 49, 53})
            EXPECT_EQ(p->getParameterValue(i), reduced || i == 53 ? 1.0f : 0.0f) << i;
    }
}

TEST(ReverbBindings, StatesSaveLoadAndSaveTheSameBytes)
{
    for (const UUID& id : {processor_ids::HalvaneProcessor, processor_ids::ReverbProcessor})
    {
        auto p = create(id), q = create(id);
        // Three values that are not defaults and lie within their ranges, so the comparison below
        // cannot succeed with a new processor that ignored the state.
        p->setParameterValue(8, 5.0f);
        p->setParameterValue(42, -7.5f);
        p->setParameterValue(7, 3.0f);
        const auto bytes = stateBytes(*p);
        ASSERT_FALSE(bytes.empty());
        int32_t count = 0;
        // The first four bytes are the record count. It is what tells the two kinds of state
        // apart: 56 for a current one, 26 for an older one.
        std::memcpy(&count, bytes.data(), 4);
        EXPECT_EQ(count, 56) << "a current state begins with 56 and is read as current";
        ASSERT_TRUE(loadBytes(*q, bytes));
        // Byte equality is stricter than equal parameters, as it also covers anything else that
        // the state contains.
        EXPECT_EQ(stateBytes(*q), bytes);
        EXPECT_EQ(values(*q), values(*p));
        // The preset XML likewise.
        auto* ps = dynamic_cast<ProcessorSettingsManager*>(p.get());
        auto* qs = dynamic_cast<ProcessorSettingsManager*>(q.get());
        const auto xml = ps->createPresetXml("x");
        ASSERT_NE(xml, nullptr);
        // Moves the second processor away from the first again. Without this the values would
        // already agree before the preset is loaded.
        q->setParameterValue(8, 1.0f);
        ASSERT_TRUE(qs->loadPresetXml(*xml));
        EXPECT_EQ(values(*q), values(*p));
        EXPECT_EQ(qs->createPresetXml("x")->toString(), xml->toString());
    }
}

TEST(ReverbBindings, OlderStatesAndPresetsConvertByTheirTable)
{
    // Each case names only what differs from the full old settings and from their conversion, so a
    // row shows one rule on its own.
    struct Case
    {
        const char* what;
        std::map<int, float> changes;  // of the old settings
        std::map<int, float> expected; // of the converted ones
    };
    // The low shelf is switched on only when its time is not exactly 100: 99.9 still turns it on.
    // The types of early reflections are renumbered, 1 to 0, 3 to 2 and 11 to 12, while 10 stays.
    // The halves 1.5 and 2.5 both end at 2. The high shelf frequency is scaled by 0.7, so 10000
    // gives 7000.
    const std::vector<Case> cases = {
        {"every row", {}, {}},
        {"low shelf time exactly 100", {{3, 100.0f}}, {{21, 0.0f}, {23, 100.0f}}},
        {"low shelf time 99.9", {{3, 99.9f}}, {{21, 1.0f}, {23, 99.9f}}},
        {"reflections 1", {{12, 1.0f}}, {{7, 0.0f}}},
        {"reflections 3", {{12, 3.0f}}, {{7, 2.0f}}},
        {"reflections 10", {{12, 10.0f}}, {{7, 10.0f}}},
        {"reflections 11", {{12, 11.0f}}, {{7, 12.0f}}},
        {"reflections 1.5", {{12, 1.5f}}, {{7, 2.0f}}},
        {"reflections 2.5", {{12, 2.5f}}, {{7, 2.0f}}},
        {"high shelf frequency", {{5, 10000.0f}}, {{31, 7000.0f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // New copies for every case, so the changes of one do not reach the next.
        std::map<int, float> old = oldSettings(), expected = converted;
        for (const auto& [k, v] : c.changes)
            old[k] = v;
        for (const auto& [k, v] : c.expected)
            expected[k] = v;
        HalvaneProcessor fromState;
        Counter counter;
        // The call names BaseAudioProcessor so that the listener joins that class's own list.
        fromState.BaseAudioProcessor::addListener(&counter);
        ASSERT_TRUE(loadBytes(fromState, legacyState(old)));
        expectConverted(fromState, expected);
        // A load is announced once as a whole, however many parameters it changes.
        EXPECT_EQ(counter.settings, 1);
        // The counter is declared after the processor and destroyed before it, so it has to be
        // taken off the list first.
        fromState.BaseAudioProcessor::removeListener(&counter);

        HalvaneProcessor fromPreset;
        fromPreset.setParameterValue(13, 50.0f); // the loader resets what the table does not name
        ASSERT_TRUE(fromPreset.loadPresetXml(*legacyPreset(old)));
        expectConverted(fromPreset, expected);
    }
}

TEST(ReverbBindings, IgnoredLevelsStayThroughOlderPresets)
{
    HalvaneProcessor p;
    // New indices 0 and 2 are the dry and the reverb level. They keep what the user had set while
    // the rest of the preset is loaded.
    p.setPresetParametersToIgnore({0, 2});
    p.setParameterValue(0, -9.0f);
    p.setParameterValue(2, -12.0f);
    std::map<int, float> old = oldSettings();
    ASSERT_TRUE(p.loadPresetXml(*legacyPreset(old)));
    std::map<int, float> expected = converted;
    // Overrides the converted -3 and -6, which is what the two levels would be without the ignore
    // list.
    expected[0] = -9.0f;
    expected[2] = -12.0f;
    expectConverted(p, expected);
    // Without the two levels it still converts (id 1 named as before).
    old.erase(0);
    // Old identifiers 0 and 1 are the source of the two ignored levels. One is now absent and the
    // other not a number, and since neither is used the preset must still be accepted. Any other
    // identifier would be required, as the next test shows for 14.
    old[1] = std::numeric_limits<float>::quiet_NaN();
    auto preset = legacyPreset(old);
    ASSERT_TRUE(p.loadPresetXml(*preset));
    expectConverted(p, expected);
}

TEST(ReverbBindings, IncompleteOlderSettingsAreRefusedWithNothingChanged)
{
    // Erasing one entry leaves 25, and legacyState fills up to 26 by repeating the last. Counting
    // records is therefore not enough to notice the gap.
    std::map<int, float> withoutFourteen = oldSettings();
    withoutFourteen.erase(14);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> state;
    };
    const std::vector<Case> states = {
        {"old id 14 missing", legacyState(withoutFourteen)},
        {"cut short", [] {
             auto b = legacyState(oldSettings());
             // Takes 6 of the 212 bytes away, so the last record starts at byte 204 and has only 2
             // of its 8 bytes. The 25 before it are complete and could tempt a loader to apply
             // them.
             b.resize(b.size() - 6);
             return b;
         }()},
        {"only the count", legacyState(oldSettings(), 0)},
    };
    for (const Case& c : states)
    {
        SCOPED_TRACE(c.what);
        HalvaneProcessor p;
        // Both parameters are targets of the conversion, which would set them to 55 and 8000. A
        // load that fails half way, or that resets before it checks, would therefore show.
        p.setParameterValue(10, 77.0f);
        p.setParameterValue(54, 9000.0f);
        const auto before = values(p);
        Counter counter;
        p.BaseAudioProcessor::addListener(&counter);
        // Starts as true, so the check for false can pass only if the load returned and gave that
        // answer.
        bool loaded = true;
        EXPECT_NO_THROW(loaded = loadBytes(p, c.state));
        EXPECT_FALSE(loaded);
        EXPECT_EQ(values(p), before);
        // Equal values alone would not show a parameter that was changed and then put back; the
        // listener would have heard of it.
        EXPECT_EQ(counter.changes, 0);
        p.BaseAudioProcessor::removeListener(&counter);
    }
    HalvaneProcessor p;
    p.setParameterValue(10, 77.0f);
    const auto before = values(p);
    bool loaded = true;
    // The preset loader has to apply the same rule as the state loader: everything is checked
    // before the first parameter is written.
    EXPECT_NO_THROW(loaded = p.loadPresetXml(*legacyPreset(withoutFourteen)));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(values(p), before);
}

TEST(ReverbBindings, LatencyPropertyMovesProcessingOntoThePool)
{
    HalvaneProcessor p;
    Counter counter;
    p.BaseAudioProcessor::addListener(&counter);
    p.setProperty(HalvaneProcessor::LatencyProperty, Variant(int(1024)), true);
    EXPECT_EQ(p.getProcessingInfo().blockLatency, 1024);
    EXPECT_TRUE(p.hasWorkerPool());
    // At least one notification, because a host that does not hear of the new latency would line
    // the audio up wrongly.
    EXPECT_GE(counter.latencies, 1);
    counter.latencies = 0;
    p.setProperty(HalvaneProcessor::LatencyProperty, Variant(int(1024)), true);
    EXPECT_EQ(counter.latencies, 0) << "the same value changes nothing";
    // Going back to 0 is a change like any other and is announced exactly once.
    p.setProperty(HalvaneProcessor::LatencyProperty, Variant(int(0)), true);
    EXPECT_EQ(p.getProcessingInfo().blockLatency, 0);
    EXPECT_EQ(counter.latencies, 1);
    EXPECT_TRUE(p.hasWorkerPool()) << "the pool stays, idle";

    // Calls of 256 samples: whole blocks of 512 or nothing.
    p.setProperty(HalvaneProcessor::LatencyProperty, Variant(int(1024)), true);
    const AudioFormat stereo(2, rate);
    ASSERT_TRUE(p.setFormat(stereo, stereo));
    p.reset();
    // The 64 calls of 256 samples make 16384 in all. Each call is half a processing block, so the
    // pool has to collect input over several calls.
    const Signal32 noise = testing::noise(2, 256 * 64, 5, 0.2f);
    int total = 0;
    for (int call = 0; call < 64; ++call)
    {
        Signal32 block(2, 256);
        for (int c = 0; c < 2; ++c)
            std::memcpy(block.getWritePointer(c), noise.getReadPointer(c) + call * 256, 256 * sizeof(float));
        const int n = p.process(block, false).getNumOfSamples();
        // An empty result is normal here and not an error. Whoever calls process must use the
        // length that comes back and not assume that of the input.
        EXPECT_TRUE(n == 0 || (n >= 512 && n % 512 == 0)) << n;
        total += n;
    }
    // Only the latency may be outstanding at the end: at least 16384 - 1024 = 15360 samples have
    // been returned.
    EXPECT_GE(total, 256 * 64 - 1024);
    p.BaseAudioProcessor::removeListener(&counter);
}

TEST(ReverbBindings, BadPropertyValuesAreBoundedOrIgnored)
{
    HalvaneProcessor p;
    const AudioFormat stereo(2, rate);
    ASSERT_TRUE(p.setFormat(stereo, stereo));
    p.reset();
    struct Case
    {
        Variant value;
        int latency;
    };
    // Numbers out of range are brought to the nearest bound, 8192 or 0. Values of another type are
    // ignored, even if they read like a number, such as the string "1024" or the float 2048. An
    // ordinary 512 at the end shows that the property still works.
    const std::vector<Case> cases = {{Variant(std::numeric_limits<int>::max()), 8192},
                                     {Variant(int(-5)), 0},
                                     {Variant(std::string("1024")), 0},
                                     {Variant(2048.0f), 0},
                                     {Variant(int(512)), 512}};
    for (const Case& c : cases)
    {
        // Goes back to 0 before each case. An ignored value then shows as 0; otherwise the 8192 of
        // the first case would still be there when the string is tried.
        p.setProperty(HalvaneProcessor::LatencyProperty, Variant(int(0)), true);
        EXPECT_NO_THROW(p.setProperty(HalvaneProcessor::LatencyProperty, c.value, true));
        EXPECT_EQ(p.getProcessingInfo().blockLatency, c.latency);
        // Processing answers: a few seconds in 512-sample calls come back.
        int total = 0;
        const Signal32 block = testing::noise(2, 512, 9, 0.1f);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i)
            total += p.process(block, false).getNumOfSamples();
        // The 100 blocks are 51200 samples, about one second of audio. The limit is wide enough
        // for a slow machine and still notices calls that wait on the pool for long.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // For the largest latency this means at least 51200 - 8192 = 43008 samples.
        EXPECT_GE(total, 100 * 512 - c.latency);
    }
    p.setParameterValue(8, 5.0f);
    // A string is no bool, so the scale must stay logarithmic and the reverb time must not move.
    EXPECT_NO_THROW(p.setProperty(HalvaneProcessor::LogarithmicReverbTimeProperty, Variant(std::string("no")), true));
    EXPECT_EQ(p.getParameterDescription(8).scale, 1);
    EXPECT_FLOAT_EQ(p.getParameterValue(8), 5.0f);
}

TEST(ReverbBindings, TheScaleKeepsTheReverbTime)
{
    HalvaneProcessor p;
    p.setParameterValue(8, 5.0f);
    Counter counter;
    p.BaseAudioProcessor::addListener(&counter);
    // The last round sets the value that is already there. Unlike the latency, this property
    // announces the description again in that case, and the check below expects it.
    for (bool logarithmic : {false, true, true})
    {
        counter.descriptions.clear();
        p.setProperty(HalvaneProcessor::LogarithmicReverbTimeProperty, Variant(logarithmic), true);
        EXPECT_EQ(p.getParameterDescription(8).scale, logarithmic ? 1 : 0);
        // The scale only changes how the control is laid out. The time itself stays at 5 s and
        // must not be mapped from one scale to the other.
        EXPECT_FLOAT_EQ(p.getParameterValue(8), 5.0f);
        // Comparing the whole list asks for exactly one announcement and for index 8 alone.
        EXPECT_EQ(counter.descriptions, std::vector<int>{8});
    }
    p.BaseAudioProcessor::removeListener(&counter);
}

TEST(ReverbBindings, PreferencesAndPersistentKeys)
{
    HalvaneProcessor p;
    std::vector<std::shared_ptr<BasePropertyRepresentation>> list;
    p.getPreferencesProperties(list);
    // The order matters to the checks below: a heading, then the latency, then the scale. The size
    // is asserted first because the list is indexed right after.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NE(dynamic_cast<HeaderRepresentation*>(list[0].get()), nullptr);
    // The template argument has to match the type of the property, int for the latency and bool
    // for the scale. With any other type the cast gives null.
    auto* latency = dynamic_cast<MultipleChoiceRepresentation<int>*>(list[1].get());
    auto* scale = dynamic_cast<MultipleChoiceRepresentation<bool>*>(list[2].get());
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(latency->getNumChoices(), 6);
    EXPECT_EQ(scale->getNumChoices(), 2);
    std::vector<std::pair<int, std::string>> keys;
    p.getPersistentProperties(keys);
    // These numbers and names identify the stored preferences, so they have to stay as they are
    // for values saved earlier to be found again.
    EXPECT_EQ(keys, (std::vector<std::pair<int, std::string>>{{8192, "Latency"}, {8193, "LogarithmicReverbTimeScale"}}));
}

TEST(ReverbBindings, PooledProcessingEqualsDirectAndTheEngineAlone)
{
    // Settled engines: their settings are in force from the first block.
    const Signal32 audio = testing::noise(2, 512 * 280, 4, 0.3f);
    // Feeds the noise in blocks of 512 and joins whatever comes back, channel by channel. With a
    // latency some calls return nothing, so the result may be shorter than the input.
    const auto render = [&](BaseAudioProcessor& p) {
        std::vector<std::vector<float>> out(2);
        for (int at = 0; at < audio.getNumOfSamples(); at += 512)
        {
            Signal32 b(2, 512);
            for (int c = 0; c < 2; ++c)
                std::memcpy(b.getWritePointer(c), audio.getReadPointer(c) + at, 512 * sizeof(float));
            const Signal32 y = p.process(b, false);
            for (int c = 0; c < y.getNumOfChannels(); ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), y.getReadPointer(c),
                                      y.getReadPointer(c) + y.getNumOfSamples());
        }
        return out;
    };
    for (const UUID& id : {processor_ids::HalvaneProcessor, processor_ids::ReverbProcessor})
    {
        const FixedSeed seed(11);
        // Every processor gets the same steps: the parameter, the block size and the format, then
        // settling, and the latency last. The engine has thus taken over its settings before the
        // pool has anything to do.
        const auto settled = [&](int latency) {
            auto p = create(id);
            p->setParameterValue(8, 1.5f);
            p->setEstimatedBlockSize(512);
            EXPECT_TRUE(p->setFormat(reverbtest::kStereo, reverbtest::kStereo));
            // A cast to a reference, so a processor that is not a Reverberation ends the test with
            // an exception and not with a null pointer.
            reverbtest::settle(dynamic_cast<Reverberation&>(*p));
            p->setProperty(HalvaneProcessor::LatencyProperty, Variant(latency), true);
            return p;
        };
        auto directProcessor = settled(0);
        const auto direct = render(*directProcessor);
        // With latency 0 no sample may be held back: 143360 go in and as many come out.
        ASSERT_EQ(direct[0].size(), size_t(audio.getNumOfSamples()));
        for (int latency : {1024, 4096})
        {
            SCOPED_TRACE(latency);
            auto pooledProcessor = settled(latency);
            const auto pooled = render(*pooledProcessor);
            ASSERT_GE(pooled[0].size(), direct[0].size() - size_t(latency));
            float worst = 0.0f;
            // Sample i is compared with sample i, with no shift for the latency. The pooled output
            // is therefore not delayed by silence at its start; it only lacks up to the latency at
            // its end.
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < pooled[size_t(c)].size(); ++i)
                    worst = std::max(worst, std::abs(pooled[size_t(c)][i] - direct[size_t(c)][i]));
            EXPECT_LE(worst, 1e-6f) << "the pool's output is the processed input from its first sample";
        }
        // The engine alone with the same state, bit for bit.
        auto state = create(id);
        // This processor never processes. It only supplies the saved state, which brings the
        // reduced reverb's own defaults to the plain engine as well.
        state->setParameterValue(8, 1.5f);
        Reverberation engine;
        ASSERT_TRUE(loadBytes(engine, stateBytes(*state)));
        engine.setEstimatedBlockSize(512);
        ASSERT_TRUE(engine.setFormat(reverbtest::kStereo, reverbtest::kStereo));
        reverbtest::settle(engine);
        // Exact equality, unlike the pooled comparison above. The binding may add nothing of its
        // own to the signal when it runs directly.
        EXPECT_EQ(render(engine), direct);
        double energy = 0.0;
        for (float v : direct[0])
            energy += double(v) * v;
        EXPECT_GT(energy, 1.0);
    }
}

TEST(ReverbBindings, ReverbAppliedToAClipKeepsItsLength)
{
    const FixedSeed seed(11);
    const Signal32 audio = testing::noise(2, int(rate) * 2, 4, 0.3f);
    // With a latency of 1024 the processor still holds samples when the clip's audio has been fed
    // in. They have to be fetched as well, or the clip would come back shorter than the 96000
    // samples it had.
    for (int latency : {0, 1024})
    {
        auto p = create(processor_ids::HalvaneProcessor);
        p->setProperty(HalvaneProcessor::LatencyProperty, Variant(latency), true);
        auto clip = cliptest::makeClip(audio, rate);
        clip->smoothSplices = false;
        EXPECT_TRUE(cliptest::applyToWholeClip(*clip, p));
        const Signal32 out = cliptest::readClip(*clip);
        EXPECT_EQ(out.getNumOfSamples(), audio.getNumOfSamples());
        EXPECT_FALSE(cliptest::sameBits(out, audio));
    }
}
TEST(ReverbBindings, AnImpulseLeavesATailOnEachAlgorithm)
{
    // Lives across both renders of each algorithm. They build separate processors, and with
    // differing noise they could not be equal.
    const reverbtest::FixedSeed seed;
    for (int algorithm : reverbtest::kAlgorithms)
    {
        SCOPED_TRACE(algorithm);
        const auto render = [&] {
            HalvaneProcessor p;
            p.setParameterValue(Reverberation::Algorithm, float(algorithm));
            p.setEstimatedBlockSize(512);
            EXPECT_TRUE(p.setFormat(reverbtest::kStereo, reverbtest::kStereo));
            reverbtest::settle(p);
            std::vector<float> out;
            // 61440 samples, or 1.28 s, which reaches past the end of the last window measured
            // below at 52800.
            for (int at = 0; at < 512 * 120; at += 512)
            {
                Signal32 b(2, 512, 0.0f);
                // Only the first block has the impulse, on both channels. The dry signal is muted
                // by default, so what comes out is the reverb alone.
                if (at == 0)
                    b.getWritePointer(0)[0] = b.getWritePointer(1)[0] = 1.0f;
                const Signal32 y = p.process(b, false);
                for (int i = 0; i < y.getNumOfSamples(); ++i)
                    out.push_back(y.getReadPointer(0)[i] + y.getReadPointer(1)[i]);
            }
            return out;
        };
        const auto out = render();
        EXPECT_EQ(render(), out) << "two renders are alike";
        // The mean power of a stretch in decibels. The added 1e-30 keeps the logarithm finite for
        // silence, which then gives -300.
        const auto level = [&out](int from, int to) {
            double e = 0.0;
            for (int i = from; i < to; ++i)
                e += double(out[size_t(i)]) * out[size_t(i)];
            return 10.0 * std::log10(e / double(to - from) + 1e-30);
        };
        double loudest = -300.0;
        // Looks for the loudest tenth of a second within the first 0.3 s, in steps of 10 ms,
        // because the onset differs between the algorithms.
        for (int from = 0; from + 4800 <= 14400; from += 480)
            loudest = std::max(loudest, level(from, from + 4800));
        // The window from 0.9 to 1.1 s. The default reverb time is 2 s for a fall of 60 dB, so
        // about 30 dB are expected after one second. The bounds of 20 and 45 leave room for each
        // algorithm, but exclude both a tail that does not decay and one that breaks off.
        const double tail = level(43200, 52800);
        EXPECT_GE(loudest - tail, 20.0);
        EXPECT_LE(loudest - tail, 45.0);
    }
}
// The bindings render one setting alike every time, directly, through the
// pool and applied to a clip, also with the rebuild thread held back for the
// whole render (a loaded machine).
TEST(ReverbBindings, RendersOfOneSettingAreAlikeHoweverSlowTheRebuild)
{
    // Holds the rebuilds back for as long as it lives. The switch is static and reaches every
    // engine, so the destructor releases it in any case and a failed test cannot leave it on for
    // the next.
    struct Held
    {
        explicit Held(bool hold) { Reverberation::holdRebuildsForTests(hold); }
        ~Held() { Reverberation::holdRebuildsForTests(false); }
    };
    const Signal32 audio = testing::noise(2, 512 * 120, 8, 0.3f);
    // Unmutes the dry signal and moves the reflections, the room size and the reverb time away
    // from their defaults of 12, 40 and 2, so the engine has a rebuild to do before it sounds
    // right.
    const auto setUp = [](BaseAudioProcessor& p) {
        p.setParameterValue(Reverberation::DryMute, 0.0f);
        p.setParameterValue(Reverberation::ErType, 2.0f);
        p.setParameterValue(Reverberation::RoomSize, 80.0f);
        p.setParameterValue(8, 3.0f);
    };
    const auto direct = [&](const UUID& id, int latency, bool held) {
        const FixedSeed seed(5);
        auto p = create(id);
        setUp(*p);
        // Declared after the processor and therefore destroyed before it: the rebuilds are
        // released again by the time the processor is taken down.
        const Held hold(held);
        p->setEstimatedBlockSize(512);
        EXPECT_TRUE(p->setFormat(reverbtest::kStereo, reverbtest::kStereo));
        p->setProperty(HalvaneProcessor::LatencyProperty, Variant(latency), true);
        // The reset follows the parameters, the format and the latency, so the render has to start
        // with all of them in force, even while the rebuilds are held.
        p->reset();
        std::vector<float> out;
        for (int at = 0; at < audio.getNumOfSamples(); at += 512)
        {
            Signal32 b(2, 512);
            for (int c = 0; c < 2; ++c)
                std::memcpy(b.getWritePointer(c), audio.getReadPointer(c) + at, 512 * sizeof(float));
            const Signal32 y = p->process(b, false);
            for (int i = 0; i < y.getNumOfSamples(); ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back(y.getReadPointer(c)[i]);
        }
        return out;
    };
    const auto applied = [&](const UUID& id, bool held) {
        const FixedSeed seed(5);
        auto p = create(id);
        setUp(*p);
        const Held hold(held);
        // No format or block size is set here, since applying to the clip has to prepare the
        // processor itself. The held rebuild is thus met on that path too.
        auto clip = cliptest::makeClip(audio, rate);
        clip->smoothSplices = false;
        EXPECT_TRUE(cliptest::applyToWholeClip(*clip, p));
        return cliptest::readClip(*clip);
    };
    for (const UUID& id : {processor_ids::HalvaneProcessor, processor_ids::ReverbProcessor})
    {
        for (int latency : {0, 1024})
        {
            SCOPED_TRACE(latency);
            const auto quick = direct(id, latency, false);
            // The row holds two values per frame, 122880 when nothing is held back and still at
            // least 120832 with 1024 frames outstanding. It keeps the comparisons below from
            // passing on empty renders.
            ASSERT_GT(quick.size(), size_t(audio.getNumOfSamples()));
            // Exact equality with the undisturbed render: the processing may wait for a rebuild,
            // but it may never go on with the old settings in the meantime.
            EXPECT_TRUE(direct(id, latency, true) == quick) << "held rebuild, direct render";
            // A second undisturbed render, to show that the result does not depend on the chance
            // timing of the threads.
            EXPECT_TRUE(direct(id, latency, false) == quick);
        }
        const Signal32 once = applied(id, false);
        EXPECT_FALSE(cliptest::sameBits(once, audio));
        EXPECT_TRUE(cliptest::sameBits(applied(id, true), once)) << "held rebuild, applied to a clip";
    }
}
} // namespace velk::audio
