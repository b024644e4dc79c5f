// The click, dialogue click, clip restoration, channel mixer and hum removal
// bindings: what the factory makes of their identifiers, their parameter
// tables, names and panel sizes; saved states, presets and duplicates; the
// services their panels read.
#include "support/RepairTestSupport.h"

#include "core/tests/support/TemporaryFolder.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

namespace velk::audio
{
namespace
{
using namespace repairtest;

struct ParameterRow
{
    const char* name;
    const char* unit;
    float minimum, maximum, defaultValue;
    int decimals;
    bool logarithmic;
};

// Reads in binary mode, so no line-end translation can hide a difference between two presets. A
// file that cannot be opened gives an empty vector, so the caller asserts that both exports
// succeeded before it compares.
std::vector<uint8_t> fileBytes(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins a binding with what the factory must make of it. An empty parameter list leaves out the
// check of count and rows; the mixer uses this because its 200 parameters follow a formula and
// have their own test.
struct IdentityCase
{
    Binding binding;
    // Written out here and not taken from the binding, so that a changed identifier fails the test
    // instead of being compared with itself.
    std::array<uint8_t, 16> bytes;
    std::vector<ParameterRow> parameters;
    // The class the factory makes.
    std::function<bool(BaseAudioProcessor*)> isExpectedClass;
};

// Wraps the cast in a std::function, so that cases for different classes fit in one vector.
// dynamic_cast also accepts a class derived from T.
template <typename T>
std::function<bool(BaseAudioProcessor*)> isA()
{
    return [](BaseAudioProcessor* p) { return dynamic_cast<T*>(p) != nullptr; };
}

std::vector<IdentityCase> identityCases()
{
    // The cases take the bindings by position, so a new or moved entry in bindings() shifts the
    // pairings and must be matched here.
    const auto& b = bindings();
    return {
        {b[0],
         {0x59, 0x0e, 0xe9, 0xa5, 0x2f, 0xa0, 0x3b, 0x49, 0x95, 0x28, 0xcd, 0xd1, 0x52, 0x2c, 0xce, 0x22},
         {{"Enable Decrackle", "", 0, 1, 1, 0, false},
          {"Crackle Sensitivity", "%", 0, 100, 50, 1, false},
          {"Enable Ruzeder", "", 0, 1, 1, 0, false},
          {"Click Sensitivity", "%", 0, 100, 50, 1, false},
          {"Click Expand", "ms", 0.1f, 5, 1, 1, false},
          {"Click Time Skew", "%", -100, 100, 0, 1, false},
          {"Enable Dethump", "", 0, 1, 0, 0, false},
          {"Thump Sensitivity", "%", 0, 100, 50, 1, false},
          {"Thump Cut-off", "Hz", 20, 350, 200, 1, true},
          {"MS Mode", "", 0, 1, 0, 0, false},
          {"Solo Noise", "", 0, 1, 0, 0, false}},
         isA<TaskelProcessor>()},
        {b[1],
         {0x6a, 0x77, 0xb8, 0x7f, 0x2c, 0x10, 0x8d, 0x42, 0xa5, 0x23, 0xf1, 0xc2, 0x23, 0x04, 0xe9, 0xaf},
         {{"Sensitivity", "%", 0, 100, 50, 1, false},
          {"Click expand", "ms", 0, 250, 0, 1, false},
          {"Enable low-cut", "", 0, 1, 1, 0, false},
          {"Low-cut frequency", "Hz", 20, 20000, 1000, 1, true},
          {"Low-cut slope", "dB/Oct.", 6, 240, 12, 2, false},
          {"Enable high-cut", "", 0, 1, 0, 0, false},
          {"High-cut frequency", "Hz", 20, 20000, 12000, 1, true},
          {"High-cut slope", "dB/Oct.", 6, 240, 12, 2, false},
          {"Solo Noise", "", 0, 1, 0, 0, false},
          {"Detection frequency", "Hz", 100, 20000, 6000, 1, false}},
         isA<TaskelDialogueProcessor>()},
        {b[2],
         {0x6b, 0xbc, 0x1a, 0xb5, 0x03, 0x8e, 0x21, 0x44, 0xb9, 0x35, 0x6b, 0x4e, 0x7c, 0xa1, 0xa2, 0xc5},
         {{"Positive Threshold", "dB", -48, 0, -6, 1, false},
          {"Negative Threshold", "dB", -48, 0, -6, 1, false},
          {"Link Thresholds", "", 0, 1, 1, 0, false},
          {"Detect Thresholds", "", 0, 1, 0, 0, false},
          {"Input Gain", "dB", -48, 12, 0, 1, false},
          {"Output Gain", "dB", -48, 12, 0, 1, false},
          {"Quality Factor", "%", 0, 100, 50, 1, false}},
         isA<BrevinProcessor>()},
        {b[3],
         {0xc0, 0x3a, 0x7a, 0xdc, 0x97, 0xc8, 0x07, 0x49, 0x95, 0x68, 0x13, 0x2c, 0x83, 0x7c, 0x3c, 0xd8},
         {}, // generated: checked below
         isA<ChannelMixerProcessor>()},
        {b[4],
         {0x81, 0x4e, 0xb7, 0x16, 0xd1, 0x71, 0x8d, 0x49, 0xa0, 0x7c, 0xe4, 0x2c, 0x8d, 0xe0, 0x57, 0x02},
         {{"Frequency", "Hz", 40, 500, 50, 2, true},
          {"Auto Fine-tune", "", 0, 1, 0, 0, false},
          {"Sensitivity", "%", 0, 100, 10, 1, false},
          {"Adaptivity", "Hz/s", 0, 80, 15, 1, false},
          {"Harmonics", "", 1, 96, 1, 0, false},
          {"Odd Harmonics", "", 0, 1, 0, 0, false},
          {"Notch-filter", "", 0, 1, 0, 0, false},
          {"MS Mode", "", 0, 1, 0, 0, false},
          {"Solo Hum", "", 0, 1, 0, 0, false}},
         isA<MolvarProcessor>()},
    };
}

// Compares the description and also the current value, so it needs a processor whose parameter
// still holds its default.
void expectParameter(const BaseAudioProcessor& p, int index, const ParameterRow& row)
{
    SCOPED_TRACE(row.name);
    const auto d = p.getParameterDescription(index);
    EXPECT_EQ(d.name, row.name);
    EXPECT_EQ(d.unit, row.unit);
    EXPECT_FLOAT_EQ(d.minValue, row.minimum);
    EXPECT_FLOAT_EQ(d.maxValue, row.maximum);
    EXPECT_FLOAT_EQ(d.defaultValue, row.defaultValue);
    EXPECT_EQ(d.numDecimalPlaces, row.decimals);
    EXPECT_EQ(d.scale, row.logarithmic ? 1 : 0);
    EXPECT_FLOAT_EQ(p.getParameterValue(index), row.defaultValue);
}
} // namespace

TEST(RepairBindings, IdentifiersMakeTheirClassWithItsParametersNameAndPanel)
{
    for (const auto& c : identityCases())
    {
        SCOPED_TRACE(c.binding.name);
        EXPECT_EQ(c.binding.identifier.getBytes(), c.bytes);
        auto processor = create(c.binding.identifier);
        ASSERT_NE(processor, nullptr);
        EXPECT_TRUE(c.isExpectedClass(processor.get()));
        EXPECT_EQ(processor->getUniqueIdentifier(), c.binding.identifier);
        EXPECT_EQ(processor->getName(), c.binding.name);
        EXPECT_TRUE(processor->hasUserInterface());
        if (!c.parameters.empty())
        {
            ASSERT_EQ(processor->getNumOfParameters(), int(c.parameters.size()));
            for (size_t i = 0; i < c.parameters.size(); ++i)
                expectParameter(*processor, int(i), c.parameters[i]);
        }
        // The caller owns the panel. It is declared after the processor and so destroyed before
        // it, which keeps the processor alive as long as its panel.
        std::unique_ptr<juce::Component> panel(processor->createUserInterface());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->getWidth(), c.binding.width);
        EXPECT_EQ(panel->getHeight(), c.binding.height);
        EXPECT_NE(dynamic_cast<ProcessorSettingsManager*>(processor.get()), nullptr);
    }
}

TEST(RepairBindings, MixerParametersAreLevelsThenInversionsOverTenByTen)
{
    ChannelMixerProcessor mixer;
    // Ten outputs by ten inputs give 100 levels, then 100 inversions. The output selects the group
    // of ten and the input the place in it: index 10 is output 2, input 1, and 199 = 100 + 10 * 9
    // + 9 is the inversion from channel 10 to itself.
    ASSERT_EQ(mixer.getNumOfParameters(), 200);
    EXPECT_EQ(mixer.getParameterDescription(10).name, "Ch1->Ch2Level");
    EXPECT_EQ(mixer.getParameterDescription(1).name, "Ch2->Ch1Level");
    EXPECT_EQ(mixer.getParameterDescription(199).name, "Ch10->Ch10Invert");
    for (int o = 0; o < 10; ++o)
        for (int i = 0; i < 10; ++i)
        {
            // The row below holds a pointer into this name, so the description has to outlive the
            // call.
            const auto level = mixer.getParameterDescription(10 * o + i);
            // The defaults form an identity matrix: 100 % from a channel to itself, 0 % elsewhere.
            // The row carries the name just read, so the name comparison inside proves nothing
            // here; the next statement checks the name against the formula.
            expectParameter(mixer, 10 * o + i,
                            {level.name.c_str(), "%", 0, 100, i == o ? 100.0f : 0.0f, 1, false});
            EXPECT_EQ(level.name, "Ch" + std::to_string(i + 1) + "->Ch" + std::to_string(o + 1) + "Level");
            const auto invert = mixer.getParameterDescription(100 + 10 * o + i);
            EXPECT_EQ(invert.name, "Ch" + std::to_string(i + 1) + "->Ch" + std::to_string(o + 1) + "Invert");
            EXPECT_TRUE(invert.isDiscrete);
            EXPECT_EQ(invert.defaultValue, 0.0f);
        }
}

// Settings away from the defaults, per binding, for the round trips.
void changeSettings(BaseAudioProcessor& p)
{
    const int n = p.getNumOfParameters();
    // Changes every third parameter and leaves the rest at their defaults, so a round trip has to
    // keep both kinds. For the clip restoration these are the indices 0, 3 and 6.
    for (int i = 0; i < n; i += 3)
    {
        float lo = 0, hi = 0;
        p.getParameterRange(i, lo, hi);
        // Puts the value 30 % above the minimum whatever the unit: a range of -48 to 0 dB gives
        // -48 + 0.3 * 48 = -33.6. The same rule hands 0.3 to a switch with the range 0 to 1.
        p.setParameterValue(i, lo + 0.3f * (hi - lo));
    }
}

TEST(RepairBindings, StatesPresetsAndDuplicatesKeepEverySetting)
{
    testsupport::TemporaryFolder folder("velk-repair-state");
    for (const auto& b : bindings())
    {
        SCOPED_TRACE(b.name);
        auto processor = create(b.identifier);
        ASSERT_NE(processor, nullptr);
        changeSettings(*processor);
        const auto state = stateOf(*processor);
        ASSERT_FALSE(state.empty());
        auto restored = create(b.identifier);
        ASSERT_TRUE(loadStateFrom(*restored, state));
        EXPECT_EQ(stateOf(*restored), state);

        // Export, import into a new one, export again: equal files.
        auto* settings = dynamic_cast<ProcessorSettingsManager*>(processor.get());
        const juce::File first(folder.file("first.preset")), second(folder.file("second.preset"));
        ASSERT_TRUE(settings->exportToPresetFile(first, true));
        // Starts from the defaults, so the changed values can come only from the file. The import
        // is judged by the equal files and the equal state below.
        auto imported = create(b.identifier);
        auto* importedSettings = dynamic_cast<ProcessorSettingsManager*>(imported.get());
        importedSettings->importFromPresetFile(first, {}, false);
        ASSERT_TRUE(importedSettings->exportToPresetFile(second, true));
        EXPECT_EQ(fileBytes(first), fileBytes(second));
        EXPECT_EQ(stateOf(*imported), state);

        // A duplicate processes bit for bit as its source.
        auto copy = EngineProcessorFactory(nullptr, nullptr).duplicateProcessor(processor);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, processor);
        EXPECT_EQ(stateOf(*copy), state);
        const AudioFormat format(2, 48000.0);
        // Both get the same format and the same input, and neither has processed audio before, so
        // a difference in the output has to come from the duplication.
        ASSERT_TRUE(processor->setFormat(format, format));
        ASSERT_TRUE(copy->setFormat(format, format));
        const Signal32 input = testSignal(2, 48000, 48000.0);
        const Signal32 a = processInBlocks(*processor, input);
        const Signal32 c = processInBlocks(*copy, input);
        // memcmp compares bits, so even 0.0 and -0.0 count as different. It reads 48000 samples of
        // both outputs, the length of the input.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(std::memcmp(a.getReadPointer(ch), c.getReadPointer(ch), sizeof(float) * 48000), 0);
    }
}

TEST(RepairBindings, NothingButFiniteOutputForFiniteInputOfAnyBlockLength)
{
    for (const auto& b : bindings())
        for (const int channels : {1, 2, 6})
        {
            SCOPED_TRACE(std::string(b.name) + " " + std::to_string(channels));
            auto processor = create(b.identifier);
            const AudioFormat format(channels, 44100.0);
            ASSERT_TRUE(processor->setFormat(format, format));
            const Signal32 out = processInBlocks(*processor, testSignal(channels, 30000, 44100.0));
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < out.getNumOfSamples(); ++i)
                    ASSERT_TRUE(std::isfinite(out.getReadPointer(c)[i])) << c << " " << i;
        }
}

// The meter's rates: events per second and channel, the frame overlap of
// four counted once; zero without a format or when the counters were just
// read.
TEST(RepairServices, CorrectionRatesCountEventsPerSecondAndChannel)
{
    TaskelProcessor taskel;
    // Start at -1 so that the zeros expected below must have been written by the call.
    float clicks = -1, crackles = -1;
    taskel.getCorrectionRates(clicks, crackles);
    EXPECT_EQ(clicks, 0.0f);
    EXPECT_EQ(crackles, 0.0f);

    const AudioFormat format(2, 48000.0);
    ASSERT_TRUE(taskel.setFormat(format, format));
    taskel.getCorrectionRates(clicks, crackles); // restarts the interval
    Signal32 input(2, 48000, 0.0f);
    uint32_t seed = 1;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
        {
            // A linear congruential generator whose unsigned product wraps modulo 2^32, so each
            // run sees the same noise. The upper 24 bits fit a float exactly; divided by 2^24,
            // less 0.5 and times 0.01 they give noise from -0.005 to just under 0.005.
            seed = seed * 1664525u + 1013904223u;
            input.getWritePointer(c)[i] = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.01f;
            if (i % 480 == 7)
                input.getWritePointer(c)[i] += 0.8f; // 100 clicks per second
        }
    const auto counters0 = taskel.getCounters();
    EXPECT_EQ(counters0.clicks, 0);
    processInBlocks(taskel, input);
    // A copy of the counts and their start time, taken first because getCorrectionRates clears the
    // counters it reads.
    const auto counted = taskel.getCounters();
    ASSERT_GT(counted.clicks + counted.crackles, 0);
    // Makes the interval at least 200 ms long. The test and the call can read the clock at
    // slightly different moments, and 5 % of 200 ms allows about 10 ms between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::system_clock::now();
    taskel.getCorrectionRates(clicks, crackles);
    const double seconds = std::chrono::duration<double>(before - counted.lastReset).count();
    // The divisor holds the two channels and the overlap of four: 800 counts in 0.25 s give 800 /
    // (0.25 * 2 * 4) = 400 per second and channel.
    const double expectedClicks = counted.clicks / (seconds * 2 * 4);
    EXPECT_NEAR(clicks, expectedClicks, expectedClicks * 0.05);
    EXPECT_NEAR(crackles, counted.crackles / (seconds * 2 * 4), counted.crackles / (seconds * 2 * 4) * 0.05 + 1e-6);
    EXPECT_EQ(taskel.getCounters().clicks, 0);
    EXPECT_EQ(taskel.getCounters().crackles, 0);
}

TEST(RepairServices, HarmonicStatusFollowsTheFrequencyTheCountAndTheNotchMode)
{
    MolvarProcessor molvar;
    const AudioFormat format(1, 48000.0);
    ASSERT_TRUE(molvar.setFormat(format, format));
    molvar.setParameterValue(Dehummer::HarmonicsIndex, 3);
    struct Case
    {
        bool odd;
        std::array<float, 3> frequencies;
    };
    // Three harmonics of the default 50 Hz: the odd ones are 1, 3 and 5 times the frequency,
    // otherwise 1, 2 and 3 times. The status must follow the switch at once, as no audio is
    // processed between setting and reading.
    for (const Case c : {Case{true, {50, 150, 250}}, Case{false, {50, 100, 150}}})
    {
        molvar.setParameterValue(Dehummer::OddHarmonicsIndex, c.odd ? 1.0f : 0.0f);
        const auto status = molvar.getHarmonicDetectionStatus();
        ASSERT_EQ(status.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(status[i].frequency, c.frequencies[i]);
            EXPECT_FALSE(status[i].detected) << "nothing processed yet";
        }
    }
    // A new frequency moves the tracked fundamental for the panel, and the
    // processing still sees the change.
    molvar.setParameterValue(Dehummer::FrequencyIndex, 60.0f);
    EXPECT_FLOAT_EQ(molvar.getHarmonicDetectionStatus()[0].frequency, 60.0f);
    // The panel's read of the status must not use up the change mark of the processing reader; if
    // it did, the audio side could go on with the old frequency.
    EXPECT_TRUE(molvar.m_frequency.isModified(ProcessorParameter::ProcessingReader));
    molvar.setParameterValue(Dehummer::NotchFilterIndex, 1.0f);
    for (const auto& entry : molvar.getHarmonicDetectionStatus())
        EXPECT_TRUE(entry.detected);

    // With a steady 50 Hz hum the trackers lock.
    molvar.setParameterValue(Dehummer::NotchFilterIndex, 0.0f);
    // Back to 50 Hz with odd harmonics, so the three trackers sit at 50, 150 and 250 Hz, the
    // partials of the hum made below.
    molvar.setParameterValue(Dehummer::FrequencyIndex, 50.0f);
    molvar.setParameterValue(Dehummer::OddHarmonicsIndex, 1.0f);
    Signal32 hum(1, 96000);
    for (int i = 0; i < 96000; ++i)
    {
        const double t = i / 48000.0;
        hum.getWritePointer(0)[i] = float(0.1 * std::sin(2 * 3.141592653589793 * 50 * t) +
                                          0.03 * std::sin(2 * 3.141592653589793 * 150 * t) +
                                          0.02 * std::sin(2 * 3.141592653589793 * 250 * t));
    }
    processInBlocks(molvar, hum);
    const auto locked = molvar.getHarmonicDetectionStatus();
    ASSERT_EQ(locked.size(), 3u);
    EXPECT_TRUE(locked[0].detected);
}

// A converter's subclass installs its own weights under the lock; a matrix
// of the same shape is written in place.
TEST(RepairServices, ConverterMatrixIsReplacedInPlaceWhenTheShapeMatches)
{
    // The using declaration makes replaceMatrix public in this subclass, so the test can call it
    // from outside.
    struct Converter : ChannelFormatConversion
    {
        using ChannelFormatConversion::replaceMatrix;
    } converter;
    const AudioFormat format(2, 48000.0);
    ASSERT_TRUE(converter.setFormat(format, format));
    // The address of the first row stands for the buffer itself: it stays the same after a write
    // in place, so the check below notices a new allocation.
    const float* before = converter.getMatrix().getReadPointer(0);
    Signal32 weights(2, 2, 0.0f);
    weights.getWritePointer(0)[1] = 1.0f;
    weights.getWritePointer(1)[0] = -0.5f;
    weights.getWritePointer(1)[1] = 1.0f;
    converter.replaceMatrix(weights);
    EXPECT_EQ(converter.getMatrix().getReadPointer(0), before);
    EXPECT_EQ(converter.getMatrix().getReadPointer(1)[0], -0.5f);
    // Another shape shares the new weights.
    Signal32 wide(2, 3, 0.25f);
    converter.replaceMatrix(wide);
    EXPECT_EQ(converter.getMatrix().getNumOfSamples(), 3);
    // With an input of ones an output sample is the sum of the weights used: two inputs at 0.25
    // give 0.5, while a third column taken into the sum would give 0.75.
    Signal32 block(2, 4, 1.0f);
    const Signal32 out = converter.process(block, false);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[0], 0.5f) << "only the two input channels are read";
}
} // namespace velk::audio
