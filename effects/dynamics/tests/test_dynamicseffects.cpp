// The compressor, limiter and multiband compressor effects: their factory
// rows, parameter tables and limits, saved states and presets, and that each
// processes exactly as its algorithm alone.
#include "core/files/MemoryStream.h"
#include "core/tests/support/TemporaryFolder.h"
#include "core/vector/DisplayLevels.h"
#include "effects/dynamics/DynamicsEffects.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "effects/dynamics/TierloProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace velk::audio
{
namespace
{
// Compares three dynamics effects with literal tables, with copies of themselves and with their
// bare algorithm classes. Settings travel as byte vectors: one helper saves a processor's state
// and another loads it, so whole sets of settings can be compared at once or handed from an effect
// to its algorithm. Several tests loop over one shared table that tells how to build each effect
// and its algorithm. The audio comparison feeds both sides the same stepped tone in the same
// sequence of block sizes. The registration test expects an unregistered start, so nothing earlier
// in the process may have registered these effects.
std::vector<uint8_t> stateOf(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>(1024);
    EXPECT_TRUE(p.saveState(stream));
    // The write position is the length of the state; the 1024 given above is only the size asked
    // of the stream.
    const auto size = size_t(stream->getPosition());
    const auto* data = static_cast<const uint8_t*>(stream->getData());
    // The bytes are copied out because the stream, which owns the buffer, is released on return.
    return std::vector<uint8_t>(data, data + size);
}

bool loadState(BaseAudioProcessor& p, const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.size() + 16);
    stream->write(bytes.data(), bytes.size());
    // Writing leaves the position behind the last byte, so without this rewind the load would
    // start at the end of the data.
    stream->setPosition(0);
    return p.loadState(stream);
}

// A stereo test signal: a tone whose level steps from -40 to 0 dBFS.
Signal32 toneSteps(int length, double rate)
{
    Signal32 s(2, length);
    for (int c = 0; c < 2; ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < length; ++i)
        {
            // Five equal stretches by integer division. With a length of 96000 each lasts 19200
            // samples: sample 40000 gives 200000 / 96000 = 2, so -20 dBFS and an amplitude of 0.1.
            const int step = std::min(4, i * 5 / length);
            const double amplitude = std::pow(10.0, (-40.0 + 10.0 * step) / 20.0);
            // The second channel runs 0.3 radians ahead, so swapped or merged channels would
            // change the samples.
            p[i] = float(amplitude * std::sin(2.0 * 3.14159265358979 * 997.0 * i / rate + 0.3 * c));
        }
    }
    return s;
}

// Processes the signal in blocks of changing sizes.
Signal32 processInBlocks(BaseAudioProcessor& p, const Signal32& input, int firstSize)
{
    const int n = input.getNumOfSamples();
    // Zero-filled, so that whatever the processor has not returned by the end reads as silence.
    Signal32 out(input.getNumOfChannels(), n, 0.0f);
    int done = 0, written = 0;
    // From 1024 the sizes run 1024, 1535, 2046, 2557, 3068, then wrap to 68 + 511 = 579. They stay
    // at 511 or more after the first, and the last block is cut to what is left.
    for (int size = firstSize; done < n; size = size % 3000 + 511)
    {
        const int m = std::min(size, n - done);
        Signal32 block(input.getNumOfChannels(), m);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            std::copy_n(input.getReadPointer(c) + done, m, block.getWritePointer(c));
        const Signal32 result = p.process(block, false);
        // A result may hold fewer or more samples than the block that went in, so output is
        // counted apart from input and limited to the room left. Samples still held back after the
        // last block are not collected.
        const int r = std::min(result.getNumOfSamples(), n - written);
        for (int c = 0; c < input.getNumOfChannels() && r > 0; ++c)
            std::copy_n(result.getReadPointer(c), r, out.getWritePointer(c) + written);
        written += std::max(r, 0);
        done += m;
    }
    return out;
}

// One row of the table the tests loop over. The two members that build processors are functions
// rather than objects, so each use gets a fresh instance with its own settings and history.
struct Binding
{
    // Must equal what the created processor returns from getName(); it also forms the preset file
    // names.
    const char* name;
    UUID id;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    std::function<std::unique_ptr<BaseAudioProcessor>()> algorithm;
    int parameters;
};

// Built at the first call and then kept, so references to rows stay valid. The row order matters:
// the registration test matches its id texts to the rows by index.
const std::vector<Binding>& bindings()
{
    static const std::vector<Binding> list = {
        {"Dynamics", processor_ids::DynamicsProcessor, [] { return std::make_unique<DynamicsProcessor>(); },
         [] { return std::make_unique<Dynamics>(); }, Dynamics::numParameters},
        {"Limit", processor_ids::LimitProcessor, [] { return std::make_unique<LimitProcessor>(); },
         [] { return std::make_unique<Limiter>(); }, Limiter::numParameters},
        {"Tierlo", processor_ids::TierloProcessor, [] { return std::make_unique<TierloProcessor>(); },
         [] { return std::make_unique<Tierlo>(); }, Tierlo::numParameters},
    };
    return list;
}
} // namespace

TEST(DynamicsEffects, FactoryRowsCreateTheBindingsOnceRegistered)
{
    // One lower-case id per row, in row order. Only the processor's side is lower-cased before the
    // comparison, so a new row needs its lower-case text here too.
    const char* const texts[] = {"a1e5bafe-b0ee-4ac0-9405-09bfff86ab90", "328e1182-ba46-447d-8ebe-2c5f209aaee6",
                                 "6501ce9b-0e7e-49c4-867a-be2c5ac32e37"};
    for (size_t i = 0; i < bindings().size(); ++i)
    {
        EXPECT_EQ(EngineProcessorFactory(nullptr, nullptr).createProcessor(bindings()[i].id), nullptr)
            << "before registration";
        // The project's text form joins the last two groups.
        EXPECT_EQ(juce::String(bindings()[i].id.toString()).toLowerCase().removeCharacters("-"),
                  juce::String(texts[i]).removeCharacters("-"));
    }
    // Registering twice must leave the rows usable, as the creations below check.
    registerDynamicsEffects();
    registerDynamicsEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        EXPECT_TRUE(factory.canCreate(b.id));
        auto created = factory.createProcessor(b.id);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->getUniqueIdentifier(), b.id);
        EXPECT_EQ(created->getName(), b.name);
        EXPECT_TRUE(created->hasUserInterface());
        // The preset tests use this cast without a null check in places, so each effect has to
        // pass it here.
        EXPECT_NE(dynamic_cast<ProcessorSettingsManager*>(created.get()), nullptr);
        EXPECT_EQ(created->getNumOfParameters(), b.parameters);
        // A copy keeps a changed setting.
        created->setParameterValue(1, created->getParameterDescription(1).minValue);
        auto copy = factory.duplicateProcessor(created);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getParameterValue(1), created->getParameterValue(1));
    }
}

TEST(DynamicsEffects, LimiterTableDefaultsAndLimits)
{
    LimitProcessor limiter;
    // Listed by parameter index and compared exactly, so reordering the limiter's parameters
    // breaks this table.
    const float defaults[] = {0.0f, -1.0f, 2.0f, 1000.0f, 7.5f, 50.0f, 100.0f, 4.0f, 1.0f};
    const auto state = stateOf(limiter);
    // A count, then (index, value) pairs.
    int32_t count = 0;
    // The count is the first four bytes, in the machine's own byte order.
    std::memcpy(&count, state.data(), 4);
    EXPECT_EQ(count, 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(limiter.getParameterValue(i), defaults[i]) << i;
    // The look-ahead time is the one parameter that must not be automatable.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(limiter.getParameterDescription(i).isAutomatable, i != Limiter::LookAheadTime) << i;
    EXPECT_EQ(limiter.formatParameterValue(Limiter::AutoRelease, 0.0f), "Off");
    EXPECT_EQ(limiter.formatParameterValue(Limiter::AutoRelease, 1.0f), "On");

    struct Case
    {
        int index;
        float written, stored;
    };
    // Values beyond a limit move to that limit, and the oversampling factor is also rounded: 2.6
    // becomes 3. Its three cases store 3, 1 and 4 in turn, so a write that was ignored would show.
    for (const Case c : {Case{Limiter::AttackTime, 0.0f, 0.01f}, Case{Limiter::ReleaseTime, 6000.0f, 5000.0f},
                         Case{Limiter::InputLevel, 40.0f, 32.0f}, Case{Limiter::Oversampling, 2.6f, 3.0f},
                         Case{Limiter::Oversampling, 0.0f, 1.0f}, Case{Limiter::Oversampling, 7.0f, 4.0f}})
    {
        limiter.setParameterValue(c.index, c.written);
        EXPECT_FLOAT_EQ(limiter.getParameterValue(c.index), c.stored) << c.index << " " << c.written;
    }
}

// Changed settings survive a state and a preset byte for byte; a preset of
// another effect is refused and changes nothing.
TEST(DynamicsEffects, StatesAndPresetsRoundTripAndOtherEffectsAreRefused)
{
    testsupport::TemporaryFolder folder("velk-dynamicseffects");
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto first = b.make();
        // Each parameter is set 37 % of the way up its range. For the limiter's oversampling, 1 to
        // 4, that is 2.11, stored as 2. Rounding or limiting does no harm, since the comparisons
        // use the state read back afterwards.
        for (int i = 0; i < first->getNumOfParameters(); ++i)
        {
            const auto d = first->getParameterDescription(i);
            first->setParameterValue(i, d.minValue + (d.maxValue - d.minValue) * 0.37f);
        }
        const auto saved = stateOf(*first);
        auto second = b.make();
        ASSERT_TRUE(loadState(*second, saved));
        EXPECT_EQ(stateOf(*second), saved);

        const juce::File preset(folder.file(std::string(b.name) + ".preset"));
        auto* manager = dynamic_cast<ProcessorSettingsManager*>(first.get());
        ASSERT_TRUE(manager->exportToPresetFile(preset, true));
        auto third = b.make();
        dynamic_cast<ProcessorSettingsManager*>(third.get())->importFromPresetFile(preset, {}, false);
        EXPECT_EQ(stateOf(*third), saved);
        const juce::File again(folder.file(std::string(b.name) + ".again"));
        ASSERT_TRUE(dynamic_cast<ProcessorSettingsManager*>(third.get())->exportToPresetFile(again, true));
        // Exporting what was imported must give the same text, so the file loses nothing that a
        // second export would write.
        EXPECT_EQ(preset.loadFileAsString(), again.loadFileAsString());
        EXPECT_TRUE(preset.loadFileAsString().containsIgnoreCase(ProcessorSettingsManager::identifierToText(b.id)));

        for (const auto& other : bindings())
        {
            if (other.id == b.id)
                continue;
            auto target = other.make();
            // The target still has its defaults, so values taken from the preset would change
            // these bytes.
            const auto before = stateOf(*target);
            dynamic_cast<ProcessorSettingsManager*>(target.get())->importFromPresetFile(preset, b.name, true);
            EXPECT_EQ(stateOf(*target), before) << other.name << " took a preset of " << b.name;
        }
    }
}

TEST(DynamicsEffects, MultibandCrossoversReloadExactlyAndOrdered)
{
    TierloProcessor tierlo;
    // Written from the top so that none is held back by a neighbour.
    for (const float f : {8000.0f, 3000.0f, 1000.0f})
        tierlo.setParameterValue(Tierlo::CrossoverFrequency + (f > 5000.0f ? 2 : f > 2000.0f ? 1 : 0), f);
    EXPECT_EQ(tierlo.getParameterValue(Tierlo::CrossoverFrequency), 1000.0f);
    const auto saved = stateOf(tierlo);
    TierloProcessor restored;
    ASSERT_TRUE(loadState(restored, saved));
    // A fresh processor has its top crossover at 2000 Hz, below the saved 3000 Hz of the middle
    // one. Holding each loaded value against the old neighbours would therefore not give this
    // list.
    const float expected[] = {1000.0f, 3000.0f, 8000.0f};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(restored.getParameterValue(Tierlo::CrossoverFrequency + k), expected[k]);
    EXPECT_EQ(stateOf(restored), saved);
}

// The binding processes exactly as the algorithm with the same settings,
// in other block sizes too.
TEST(DynamicsEffects, EachBindingProcessesAsItsAlgorithmAlone)
{
    const double rate = 48000.0;
    const Signal32 input = toneSteps(48000 * 2, rate);
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto binding = b.make();
        // A non-default setting each.
        binding->setParameterValue(0, b.id == processor_ids::LimitProcessor ? 20.0f : -30.0f);
        auto algorithm = b.algorithm();
        // The algorithm reads the effect's own state bytes, so both must keep the same state
        // layout.
        ASSERT_TRUE(loadState(*algorithm, stateOf(*binding)));
        // Both get the same format and then a reset, so that they start from equal histories.
        for (auto* p : {binding.get(), algorithm.get()})
        {
            ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
            p->reset();
        }
        EXPECT_EQ(binding->getProcessingInfo().outputLatency, algorithm->getProcessingInfo().outputLatency);
        const Signal32 a = processInBlocks(*binding, input, 1024);
        const Signal32 r = processInBlocks(*algorithm, input, 1024);
        double residual = 0.0, signal = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumOfSamples(); ++i)
            {
                const double d = double(a.getReadPointer(c)[i]) - r.getReadPointer(c)[i];
                residual += d * d;
                signal += double(r.getReadPointer(c)[i]) * r.getReadPointer(c)[i];
            }
        // Guards the next check: two silent outputs would also differ by nothing.
        EXPECT_GT(signal, 0.0);
        // No tolerance: a single differing sample, or a NaN, makes this fail.
        EXPECT_EQ(residual, 0.0);
    }
}

// A height is 1 minus the level in dB over the range, limited to 0 and 1: -6 dB on a -30 dB range
// gives 1 - 0.2 = 0.8. Zero, negative and NaN levels give 0, and infinity gives 1.
TEST(DynamicsEffects, LevelsBecomeDisplayHeights)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float db = [](float v) { return std::pow(10.0f, v / 20.0f); }(-6.0f);
    const std::vector<float> levels = {db, 1.0f, 2.0f, 0.0f, -1.0f, nan, inf, std::pow(10.0f, -30.0f / 20.0f)};
    // Starts at -5, which is no valid height, so an entry left unwritten is noticed.
    std::vector<float> heights(levels.size(), -5.0f);
    vec::levelsToDisplay(levels.data(), -30.0f, heights.data(), int(levels.size()));
    const std::vector<float> expected = {0.8f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_NEAR(heights[i], expected[i], 1e-5f) << i;
    // A range that is not negative and finite gives no heights at all.
    for (const float range : {0.0f, 10.0f, nan, -inf})
    {
        // The heights still hold the results of the call above at first, so the zeros have to be
        // written, not just left.
        vec::levelsToDisplay(levels.data(), range, heights.data(), int(levels.size()));
        for (const float h : heights)
            EXPECT_EQ(h, 0.0f) << range;
    }
    // In place.
    std::vector<float> same = levels;
    // Source and destination are the same buffer; -6 dB on a -60 dB range gives 1 - 0.1 = 0.9.
    vec::levelsToDisplay(same.data(), -60.0f, same.data(), int(same.size()));
    EXPECT_NEAR(same[0], 0.9f, 1e-5f);
}
} // namespace velk::audio

namespace velk::audio
{
// A multiband preset with crossovers out of order loads them ordered as a
// saved state does (each at least its lower neighbour), and a preset of
// another effect leaves the settings alone.
TEST(DynamicsEffects, MultibandPresetWithCrossoversOutOfOrderLoadsOrdered)
{
    TierloProcessor tierlo;
    const juce::String id = ProcessorSettingsManager::identifierToText(tierlo.getUniqueIdentifier());
    // The ids are parameter indices written out as numbers: 24 to 26 are the three crossover
    // frequencies, and must follow if the parameters are renumbered.
    const juce::String text = "<Preset><ParameterSettings processor-id=\"" + id
                              + "\"><Parameter id=\"24\" value=\"8000\"/><Parameter id=\"25\" value=\"1000\"/>"
                                "<Parameter id=\"26\" value=\"3000\"/></ParameterSettings><CustomData/></Preset>";
    ASSERT_TRUE(tierlo.loadPresetText(text));
    // The same values through a saved state.
    TierloProcessor viaState;
    // A valid state is saved first and only three values in it are overwritten, which keeps the
    // count and the indices intact.
    std::vector<uint8_t> state = stateOf(viaState);
    const float crossovers[] = {8000.0f, 1000.0f, 3000.0f};
    // Skips the 4-byte count, the 8-byte pairs before this one and the pair's own 4-byte index.
    // For parameter 24 that is 4 + 192 + 4 = byte 200, then 208 and 216.
    for (int k = 0; k < 3; ++k)
        std::memcpy(state.data() + 4 + 8 * (Tierlo::CrossoverFrequency + k) + 4, &crossovers[k], 4);
    ASSERT_TRUE(loadState(viaState, state));
    for (int k = 0; k < 3; ++k)
    {
        // Both ways of loading must agree exactly; the check below it then requires only that the
        // frequencies do not fall from one crossover to the next.
        EXPECT_EQ(tierlo.getParameterValue(Tierlo::CrossoverFrequency + k),
                  viaState.getParameterValue(Tierlo::CrossoverFrequency + k)) << k;
        if (k > 0)
            EXPECT_LE(tierlo.getParameterValue(Tierlo::CrossoverFrequency + k - 1),
                      tierlo.getParameterValue(Tierlo::CrossoverFrequency + k));
    }
    LimitProcessor limiter;
    const auto before = stateOf(limiter);
    // The refusal is reported by the return value, and the state comparison shows that nothing was
    // applied before it.
    EXPECT_FALSE(limiter.loadPresetText(text));
    EXPECT_EQ(stateOf(limiter), before);
}
} // namespace velk::audio
