// The equalizer and de-esser effects as the factory, hosts, presets and saved
// states see them: identifiers, parameter tables, the reduced equalizer's
// hidden phase mode and latency, byte-identical state and preset round trips,
// and output equal to the algorithm classes alone.
#include "core/audio/AudioFormat.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/DynamicsEffects.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/ui/ChainProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace velk::audio
{
namespace
{
// Copies the saved bytes out of the stream, so the result outlives it and two states compare with
// ==. A failed save is reported but does not stop the caller, which then goes on with whatever the
// stream holds.
std::vector<uint8_t> stateBytes(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>(4096);
    EXPECT_TRUE(processor.saveState(stream));
    const auto* data = static_cast<const uint8_t*>(stream->getData());
    return std::vector<uint8_t>(data, data + stream->getLength());
}

// The inverse of stateBytes. The result of loadState is handed back for the caller to assert on,
// so a refused state can stop the test before later checks run on default settings.
bool loadBytes(BaseAudioProcessor& processor, const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.size() + 16);
    stream->writeFully(bytes.data(), int(bytes.size()));
    // Writing leaves the position at the end of the bytes; without going back to 0 the load would
    // start reading there.
    stream->setPosition(0);
    return processor.loadState(stream);
}

// Uniform noise within 0.3 of zero, repeatable for a given seed. All channels draw from one
// generator in turn, so they carry different samples and a mix-up of channels would show.
Signal32 noise(int channels, int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = uniform(random);
    return s;
}

// Processes the signal in blocks of varying sizes, as the apply task does:
// the output may come late and in other lengths, its leading output latency
// is dropped and the tail flushed with silence.
Signal32 render(BaseAudioProcessor& processor, const Signal32& input, double rate)
{
    const int channels = input.getNumOfChannels(), n = input.getNumOfSamples();
    // The order matters: the format is set and old signal cleared before the latency is read, so
    // the count to skip belongs to this channel count and rate.
    EXPECT_TRUE(processor.setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
    processor.reset();
    long long skip = processor.getProcessingInfo().outputLatency;
    Signal32 out(channels, n);
    int written = 0, fed = 0;
    // Block sizes go 64, 1000, 517 and round again, 1581 samples a cycle. The bound on fed ends
    // the loop for a processor that returns too little: with n = 48000 it gives up once 292000
    // samples have gone in, and the check on written after the loop reports the shortfall.
    for (int size = 64; written < n && fed < 4 * n + 100000; size = size == 64 ? 1000 : size == 1000 ? 517 : 64)
    {
        // The block starts as silence and only positions before n are filled, so the last one may
        // be part signal, part zeros, and those after it flush the tail.
        Signal32 block(channels, size, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < size && fed + i < n; ++i)
                block.getWritePointer(c)[i] = input.getReadPointer(c)[fed + i];
        fed += size;
        const Signal32 result = processor.process(block, false);
        for (int i = 0; i < result.getNumOfSamples(); ++i)
        {
            // The skip count carries over from block to block. With a latency of 100 and results
            // as long as their blocks, all 64 samples of the first are dropped, then 36 of the
            // next, and writing starts at its sample 36.
            if (skip > 0)
            {
                --skip;
                continue;
            }
            if (written < n)
            {
                for (int c = 0; c < channels; ++c)
                    out.getWritePointer(c)[written] = result.getReadPointer(c)[i];
                ++written;
            }
        }
    }
    EXPECT_EQ(written, n);
    return out;
}

// Exact equality, with no tolerance. The first difference ends the comparison, so one mismatch
// does not print thousands of lines; being a fatal check inside a helper, it returns from here
// only and the calling test goes on.
void expectSameSamples(const Signal32& a, const Signal32& b)
{
    ASSERT_EQ(a.getNumOfChannels(), b.getNumOfChannels());
    ASSERT_EQ(a.getNumOfSamples(), b.getNumOfSamples());
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
            ASSERT_EQ(a.getReadPointer(c)[i], b.getReadPointer(c)[i]) << "channel " << c << " sample " << i;
}
} // namespace

TEST(DynamicsEffects, TheFactoryMakesEachBindingWithItsNameAndPanel)
{
    registerDynamicsEffects();
    // Registration may be repeated: after a second call each identifier must still be creatable
    // and give the right effect.
    registerDynamicsEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    struct Case
    {
        UUID id;
        const char* name;
        // Serves twice: it is compared with the identifier table's row, and it selects the panel
        // class expected below.
        int row;
    };
    for (const auto& c : {Case{processor_ids::EqualizeProcessor, "Tenorra", 24},
                          Case{processor_ids::RodezivuRuvavProcessor, "Rodezivu Ruvav", 27},
                          Case{processor_ids::SibrelProcessor, "Sibrel:Dialogue", 43}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(factory.canCreate(c.id));
        const auto* row = findProcessorIdentifierRow(c.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->row, c.row);
        auto processor = factory.createProcessor(c.id);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->getName(), c.name);
        EXPECT_EQ(processor->getUniqueIdentifier(), c.id);
        EXPECT_TRUE(processor->hasUserInterface());
        // The caller owns the panel that createUserInterface returns, so it is put in a unique_ptr
        // at once.
        std::unique_ptr<juce::Component> panel(processor->createUserInterface());
        ASSERT_NE(panel, nullptr);
        const bool rightPanel = c.row == 24   ? dynamic_cast<EqualizeUI*>(panel.get()) != nullptr
                                : c.row == 27 ? dynamic_cast<RodezivuRuvavUI*>(panel.get()) != nullptr
                                              : dynamic_cast<SibrelUI*>(panel.get()) != nullptr;
        EXPECT_TRUE(rightPanel);
        // The panel is destroyed while its processor is still alive and before the settings
        // change.
        panel.reset();
        // Duplicates keep the settings.
        processor->setParameterValue(1, 3.0f);
        // The single value gives a readable failure; the byte comparison after it covers all that
        // the state stores.
        auto copy = factory.duplicateProcessor(processor);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getParameterValue(1), processor->getParameterValue(1));
        EXPECT_EQ(stateBytes(*copy), stateBytes(*processor));
    }
    // The identifiers are written out as bytes rather than taken from a shared constant, so a
    // changed constant fails here. Preset files contain the effect's identifier, so it has to stay
    // the same for existing files to be recognised.
    const std::array<uint8_t, 16> full = {0x1b, 0xc5, 0x8f, 0x60, 0x3c, 0x3a, 0xef, 0x4a,
                                          0xb4, 0xa3, 0x35, 0x1e, 0xa9, 0xc3, 0x68, 0xee};
    const std::array<uint8_t, 16> reduced = {0xf8, 0x4a, 0xe7, 0xcc, 0xda, 0x71, 0xca, 0x41,
                                             0x80, 0x08, 0xcd, 0x3e, 0xf9, 0x06, 0x51, 0x0d};
    const std::array<uint8_t, 16> deEsser = {0x6c, 0xd3, 0x9d, 0x4b, 0x65, 0x2d, 0x12, 0x4c,
                                             0xa6, 0x95, 0x52, 0x57, 0x93, 0x60, 0xcb, 0xfc};
    EXPECT_EQ(EqualizeProcessor::m_uuid.getBytes(), full);
    EXPECT_EQ(RodezivuRuvavProcessor::m_uuid.getBytes(), reduced);
    EXPECT_EQ(SibrelProcessor::m_uuid.getBytes(), deEsser);
}

TEST(DynamicsEffects, TheReducedEqualizerHidesPhaseModeAndLatencyAndStaysMinimumPhase)
{
    RodezivuRuvavProcessor reduced;
    ASSERT_EQ(reduced.getNumOfParameters(), 115);
    // The two hidden slots still count towards the 115, so the parameters after them keep the same
    // indices as in the full equalizer and states can pass between the two.
    for (int i = 0; i < 115; ++i)
        EXPECT_EQ(reduced.hasParameter(i), i != 73 && i != 74) << i;
    EXPECT_TRUE(reduced.getParameterDescription(73).name.empty());
    EXPECT_EQ(reduced.getParameterValue(73), 0.0f);
    // Writes to the hidden slots change nothing.
    reduced.setParameterValue(73, 2.0f);
    EXPECT_EQ(reduced.getFilterParams().phaseMode.getValue(), FirEqualizer::MinimumPhase);
    ASSERT_TRUE(reduced.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    const auto info = reduced.getProcessingInfo();
    EXPECT_EQ(info.outputLatency, 0);
    EXPECT_EQ(info.blockLatency, 0);

    // Its state lists 115 pairs with 0 at the hidden slots.
    const auto bytes = stateBytes(reduced);
    // A 32-bit count, then an index and a float for each parameter: 4 + 115 * 8 = 924 bytes.
    ASSERT_EQ(bytes.size(), sizeof(int32_t) + 115 * (sizeof(int32_t) + sizeof(float)));
    for (const int hidden : {73, 74})
    {
        // Slot 73 starts at 4 + 73 * 8 = 588 and slot 74 at 596. The value begins as -1, so the
        // zero expected below can only have come from the state.
        const size_t at = sizeof(int32_t) + size_t(hidden) * 8;
        int32_t index = 0;
        float value = -1.0f;
        std::memcpy(&index, &bytes[at], 4);
        std::memcpy(&value, &bytes[at + 4], 4);
        EXPECT_EQ(index, hidden);
        EXPECT_EQ(value, 0.0f);
    }
    // Into the full equalizer: minimum phase and the smallest latency.
    EqualizeProcessor full;
    // Set to linear phase first, so that minimum phase afterwards proves the load wrote the slot
    // and did not merely leave a default.
    full.setParameterValue(73, float(FirEqualizer::LinearPhase));
    ASSERT_TRUE(loadBytes(full, bytes));
    EXPECT_EQ(full.getParameterValue(73), float(FirEqualizer::MinimumPhase));
    // The stored latency of 0 is not taken as it stands: it comes out as 5.
    EXPECT_EQ(full.getParameterValue(74), 5.0f);
    // The other way round the reduced one stays in minimum phase.
    full.setParameterValue(73, float(FirEqualizer::LinearPhase));
    full.setParameterValue(74, 40.0f);
    RodezivuRuvavProcessor other;
    ASSERT_TRUE(loadBytes(other, stateBytes(full)));
    EXPECT_EQ(other.getFilterParams().phaseMode.getValue(), FirEqualizer::MinimumPhase);
    // The state carried 40, yet the reduced equalizer holds 20. Tests that compare it with the
    // plain algorithm must therefore set the latency there to 20 themselves.
    EXPECT_EQ(other.getFilterParams().latency.getValue(), 20.0f);
}

TEST(DynamicsEffects, TheDeEsserHasItsNineParameters)
{
    SibrelProcessor deEsser;
    ASSERT_EQ(deEsser.getNumOfParameters(), 9);
    struct Row
    {
        const char* name;
        const char* unit;
        float low, high, value;
    };
    // The row number is the parameter index, so the order is part of what is tested. The three
    // numbers are minimum, maximum and default, and a new instance must also start at the default.
    const Row rows[] = {{"Threshold level", "dB", -100, 0, -60}, {"Reduction", "dB", 0, 24, 12},
                        {"Tame", "dB", 0, 24, 0},                {"Lower frequency", "Hz", 20, 20000, 5000},
                        {"Lower slope", "dB/oct.", 6, 48, 12},   {"Upper frequency", "Hz", 20, 20000, 15000},
                        {"Upper slope", "dB/oct.", 6, 48, 12},   {"Channel linking", "%", 0, 100, 100},
                        {"Audition", "", 0, 1, 0}};
    for (int i = 0; i < 9; ++i)
    {
        const auto d = deEsser.getParameterDescription(i);
        EXPECT_EQ(d.name, rows[i].name);
        EXPECT_EQ(d.unit, rows[i].unit) << d.name;
        EXPECT_EQ(d.minValue, rows[i].low) << d.name;
        EXPECT_EQ(d.maxValue, rows[i].high) << d.name;
        EXPECT_EQ(d.defaultValue, rows[i].value) << d.name;
        EXPECT_EQ(deEsser.getParameterValue(i), rows[i].value) << d.name;
    }
    EXPECT_TRUE(deEsser.getParameterDescription(8).isDiscrete);
}

// Non-default settings saved, loaded by a new instance and saved again give
// the same bytes; an exported preset imported and exported again is the same
// file and names the effect.
TEST(DynamicsEffects, StatesAndPresetsRoundTripByteForByte)
{
    testsupport::TemporaryFolder folder("velk-dynamics-effects");
    // Takes three instances of one effect: the first has the settings, the second receives them
    // through the state and the third through the preset file, so neither path can hide a failure
    // of the other. A fatal failure leaves only the lambda, and the remaining effects are still
    // checked.
    auto check = [&](auto& processor, auto& fresh, auto& third, const char* file) {
        SCOPED_TRACE(file);
        const auto bytes = stateBytes(processor);
        ASSERT_TRUE(loadBytes(fresh, bytes));
        EXPECT_EQ(stateBytes(fresh), bytes);
        const juce::File first(folder.file(std::string(file) + "1.preset"));
        const juce::File second(folder.file(std::string(file) + "2.preset"));
        ASSERT_TRUE(processor.exportToPresetFile(first, false));
        third.importFromPresetFile(first, "Round trip", true);
        EXPECT_EQ(stateBytes(third), bytes);
        ASSERT_TRUE(third.exportToPresetFile(second, false));
        EXPECT_TRUE(first.hasIdenticalContentTo(second));
        // Case is ignored because only the identifier's digits matter, not how the file writes its
        // letters.
        EXPECT_TRUE(first.loadFileAsString().containsIgnoreCase(processor.getUniqueIdentifier().toString()))
            << first.loadFileAsString();
    };
    {
        EqualizeProcessor a, b, c;
        a.setParameterValue(FirEqualizer::FrequencyBase, 1000.0f);
        a.setParameterValue(FirEqualizer::GainBase, 6.0f);
        a.setParameterValue(FirEqualizer::FilterTypeBase + 1, float(FirEqualizer::LowCut));
        a.setParameterValue(FirEqualizer::FrequencyBase + 1, 40.0f);
        a.setParameterValue(FirEqualizer::PhaseModeIndex, float(FirEqualizer::MixedPhase));
        a.setParameterValue(FirEqualizer::LatencyIndex, 12.5f);
        check(a, b, c, "Tenorra");
    }
    {
        RodezivuRuvavProcessor a, b, c;
        a.setParameterValue(FirEqualizer::GainBase + 2, -4.5f);
        a.setParameterValue(FirEqualizer::FilterTypeBase + 2, float(FirEqualizer::HighShelf));
        a.setParameterValue(FirEqualizer::MasterGainIndex, -1.5f);
        check(a, b, c, "Rodezivu");
    }
    {
        SibrelProcessor a, b, c;
        a.setParameterValue(DeEsser::ThresholdIndex, -40.0f);
        a.setParameterValue(DeEsser::LowerFrequencyIndex, 4000.0f);
        a.setParameterValue(DeEsser::AuditionIndex, 1.0f);
        check(a, b, c, "Sibrel");
    }
    // Another effect's preset is refused and changes nothing.
    EqualizeProcessor equalizer;
    equalizer.setParameterValue(0, 3.0f);
    const juce::File foreign(folder.file("equalizer.preset"));
    ASSERT_TRUE(equalizer.exportToPresetFile(foreign, true));
    SibrelProcessor deEsser;
    // Taken before the import, so that any setting the foreign preset altered would show in the
    // bytes.
    const auto before = stateBytes(deEsser);
    deEsser.importFromPresetFile(foreign, "Tenorra", true);
    EXPECT_EQ(stateBytes(deEsser), before);
}

// The bindings process exactly as the algorithm classes with the same state.
TEST(DynamicsEffects, OutputEqualsTheAlgorithmAlone)
{
    const Signal32 input = noise(2, 48000, 7);
    {
        EqualizeProcessor effect;
        effect.setParameterValue(FirEqualizer::FrequencyBase, 1000.0f);
        effect.setParameterValue(FirEqualizer::GainBase, 6.0f);
        effect.setParameterValue(FirEqualizer::FilterTypeBase + 1, float(FirEqualizer::LowCut));
        effect.setParameterValue(FirEqualizer::FrequencyBase + 1, 40.0f);
        effect.setParameterValue(FirEqualizer::PhaseModeIndex, float(FirEqualizer::LinearPhase));
        FirEqualizer reference;
        // The reference gets its settings from the effect's own state, so both hold the same
        // values without repeating the setters. Each render then drops the latency its own
        // processor reports, so a binding that reported a different one would come out shifted and
        // fail.
        ASSERT_TRUE(loadBytes(reference, stateBytes(effect)));
        expectSameSamples(render(effect, input, 48000.0), render(reference, input, 48000.0));
    }
    {
        // The reduced equalizer is the equalizer in minimum phase.
        RodezivuRuvavProcessor effect;
        effect.setParameterValue(FirEqualizer::GainBase, -9.0f);
        effect.setParameterValue(FirEqualizer::FrequencyBase, 3000.0f);
        FirEqualizer reference;
        ASSERT_TRUE(loadBytes(reference, stateBytes(effect)));
        // The reduced equalizer's state has 0 in the latency slot while the effect works with 20,
        // so the reference needs this value set by hand after the load.
        reference.setParameterValue(FirEqualizer::LatencyIndex, 20.0f);
        EXPECT_EQ(reference.getParameterValue(FirEqualizer::PhaseModeIndex), 0.0f);
        expectSameSamples(render(effect, input, 48000.0), render(reference, input, 48000.0));
    }
    {
        SibrelProcessor effect;
        effect.setParameterValue(DeEsser::ThresholdIndex, -40.0f);
        DeEsser reference;
        ASSERT_TRUE(loadBytes(reference, stateBytes(effect)));
        expectSameSamples(render(effect, input, 48000.0), render(reference, input, 48000.0));
    }
}

// A chain file holding all three effects saves, loads and saves again to the
// same bytes; the chain effect holding the reduced equalizer processes as the
// equalizer alone in minimum phase.
TEST(DynamicsEffects, ChainsKeepTheEffectsAndTheReducedEqualizerMatchesTheAlgorithm)
{
    // Repeated here so that the test also works when it is run on its own.
    registerDynamicsEffects();
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    EngineProcessorFactory factory(&formats, &known);
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    const UUID ids[] = {processor_ids::EqualizeProcessor, processor_ids::RodezivuRuvavProcessor,
                        processor_ids::SibrelProcessor};
    for (const auto& id : ids)
    {
        auto member = factory.createProcessor(id);
        ASSERT_NE(member, nullptr);
        member->setParameterValue(0, 2.0f);
        // An index of -1 appends, which is why the loaded chain can be compared with ids position
        // by position.
        chain->addProcessor(-1, member);
    }
    const auto bytes = stateBytes(*chain);
    auto loaded = std::make_shared<CompositeAudioProcessor>();
    // The factory has to be in place before the load, since the chain needs it to create its
    // members from the saved identifiers.
    loaded->setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(*loaded, bytes));
    ASSERT_EQ(loaded->getNumOfProcessors(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loaded->getProcessor(i)->getUniqueIdentifier(), ids[i]);
    EXPECT_EQ(stateBytes(*loaded), bytes);

    // The chain editor's add menu offers both effects as working items.
    {
        ChainEditor editor(&formats, &known, chain);
        const juce::PopupMenu menu = editor.createAddMenu();
        int enabled = 0;
        // A std::function, because the lambda calls itself for submenus. An entry that opens a
        // submenu is searched, never counted, and a disabled entry does not count either, so a
        // duplicated item would give 3 instead of 2.
        std::function<void(const juce::PopupMenu&)> walk = [&](const juce::PopupMenu& m) {
            for (juce::PopupMenu::MenuItemIterator i(m); i.next();)
            {
                const auto& item = i.getItem();
                if (item.subMenu != nullptr)
                    walk(*item.subMenu);
                else if ((item.text == "Equalize" || item.text == "Sibrel:Dialogue") && item.isEnabled)
                    ++enabled;
            }
        };
        walk(menu);
        EXPECT_EQ(enabled, 2);
    }

    // The chain effect with the reduced equalizer, loaded from a chain file's
    // bytes.
    auto reducedChain = std::make_shared<CompositeAudioProcessor>();
    reducedChain->setProcessorFactory(&factory);
    auto reduced = factory.createProcessor(processor_ids::RodezivuRuvavProcessor);
    reduced->setParameterValue(FirEqualizer::GainBase, 9.0f);
    reduced->setParameterValue(FirEqualizer::FrequencyBase, 2000.0f);
    reducedChain->addProcessor(-1, reduced);
    ChainProcessor effect(&formats, &known);
    // The bytes were saved by a plain composite, so this also shows that the chain effect reads
    // the same state format.
    ASSERT_TRUE(loadBytes(static_cast<CompositeAudioProcessor&>(effect), stateBytes(*reducedChain)));
    ASSERT_EQ(effect.getNumOfProcessors(), 1);
    FirEqualizer alone;
    ASSERT_TRUE(loadBytes(alone, stateBytes(*reduced)));
    alone.setParameterValue(FirEqualizer::LatencyIndex, 20.0f);
    ASSERT_EQ(alone.getParameterValue(FirEqualizer::PhaseModeIndex), float(FirEqualizer::MinimumPhase));
    const Signal32 input = noise(2, 24000, 11);
    const Signal32 ours = render(effect, input, 48000.0);
    const Signal32 theirs = render(alone, input, 48000.0);
    // The cross-correlation peaks at lag 0 and the difference is far below
    // the signal.
    auto correlation = [&](int lag) {
        // A positive lag means ours comes late: if ours were theirs delayed by one sample, the
        // products would line up at lag 1 and the sum would peak there. Indices outside the signal
        // are left out, so lag 3 sums three products fewer.
        double sum = 0.0;
        for (int i = 0; i < 24000; ++i)
            if (i + lag >= 0 && i + lag < 24000)
                sum += double(ours.getReadPointer(0)[i + lag]) * theirs.getReadPointer(0)[i];
        return sum;
    };
    const double atZero = correlation(0);
    // Noise resembles a shifted copy of itself far less than itself, so a chain that added or lost
    // up to 64 samples would put the peak at another lag and fail.
    for (int lag = -64; lag <= 64; ++lag)
        if (lag != 0)
            EXPECT_LT(correlation(lag), atZero) << lag;
    double signal = 0.0, residual = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
        {
            const double d = double(ours.getReadPointer(c)[i]) - theirs.getReadPointer(c)[i];
            residual += d * d;
            signal += double(theirs.getReadPointer(c)[i]) * theirs.getReadPointer(c)[i];
        }
    // Below -100 dB the difference has less than 1e-10 of the signal's energy. The tiny term keeps
    // the logarithm finite for identical outputs, giving about -3000 dB. Two silent outputs would
    // divide 0 by 0, and the resulting NaN fails the comparison, so silence cannot pass.
    EXPECT_LT(10.0 * std::log10(residual / signal + 1e-300), -100.0);
}
} // namespace velk::audio
