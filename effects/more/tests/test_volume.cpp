// The volume effect against sox's vol, its parameters, state, presets and
// panel, and its row of the engine's processor factory.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/more/Volume.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velk::audio
{
namespace
{
// Returns the file's raw bytes as floats in the machine's byte order. A file that can't be opened
// reads as no bytes and gives an empty vector, so callers check the size. Bytes after the last
// whole float are dropped.
std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

bool run(const std::string& line)
{
    // The line goes through the shell, which is what makes the callers' "2>/dev/null" work. Only
    // exit status 0 counts as success, so a command the shell cannot find also returns false.
    return std::system(line.c_str()) == 0;
}

// Planar block of an interleaved stereo buffer.
Signal32 planar(const std::vector<float>& interleaved)
{
    // Six interleaved values make three frames; a last value without its partner is dropped by the
    // integer division.
    const int n = static_cast<int>(interleaved.size() / 2);
    Signal32 block(2, n);
    for (int c = 0; c < 2; ++c)
    {
        float* p = block.getWritePointer(c);
        for (int i = 0; i < n; ++i)
            p[i] = interleaved[size_t(2 * i + c)];
    }
    return block;
}

// Processes the signal in blocks of odd sizes, as a reader would.
std::vector<float> processInterleaved(VolumeProcessor& processor, const std::vector<float>& interleaved)
{
    // Returns the output interleaved again, so it can be compared value by value with sox's file.
    // One processor handles the blocks in turn, so a gain that depended on block length or
    // position would show.
    const Signal32 all = planar(interleaved);
    std::vector<float> out(interleaved.size());
    const int n = all.getNumOfSamples();
    int done = 0;
    // Sizes run 1, 10, 37, 118, 361 and so on. The 62400 frames of a 1.3 s input take ten blocks,
    // the last cut to the 18147 frames left.
    for (int size = 1; done < n; size = size * 3 + 7)
    {
        const int m = std::min(size, n - done);
        Signal32 block(2, m);
        for (int c = 0; c < 2; ++c)
            std::memcpy(block.getWritePointer(c), all.getReadPointer(c) + done, sizeof(float) * size_t(m));
        const Signal32 result = processor.process(block, false);
        EXPECT_EQ(result.getNumOfSamples(), m);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < m; ++i)
                out[size_t(2 * (done + i) + c)] = result.getReadPointer(c)[i];
        done += m;
    }
    return out;
}
} // namespace

// Each setting against sox: the difference lies below -120 dB of the signal.
TEST(VolumeEffect, MatchesSoxVolForEachSetting)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("velk-volume");
    // Describes the raw stereo float format for input and output files alike. The spaces at both
    // ends let it be joined directly to the file names around it.
    const std::string raw = " -t raw -e floating-point -b 32 -r 48000 -c 2 ";
    // Quiet enough that +12 dB does not reach full scale (sox would clip it).
    ASSERT_TRUE(run("sox -n" + raw + folder.file("in.f32") +
                    " synth 1.3 sine 997 pinknoise remix 1 2 vol 0.2 2>/dev/null"));
    const auto input = readFloats(folder.file("in.f32"));
    // 1.3 s at 48 kHz in stereo is 124800 values, so an empty or cut-off file stops the test here.
    ASSERT_GT(input.size(), 100000u);

    struct Case
    {
        float levelDb;
        bool invert;
        const char* soxGain; // the vol effect's argument
        // sox's own float output has 24-bit resolution: far below full scale
        // only that resolution can be compared.
        bool belowJudgeResolution = false;
    };
    // The input's 0.2 scaling times 3.98 (+12 dB) peaks near 0.8. Level and inversion together
    // need a plain factor, because the minus in "-6dB" means attenuation: 10^(-6/20) = 0.501187,
    // negated.
    const Case cases[] = {{-6.0f, false, "-6dB"}, {12.0f, false, "12dB"},  {0.0f, true, "-1"},
                          {-6.0f, true, "-0.501187233627272"},             {-96.0f, false, "-96dB", true},
                          {0.0f, false, "1"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.soxGain);
        // -D turns off sox's automatic dither, whose noise would otherwise count as a difference.
        ASSERT_TRUE(run("sox -D" + raw + folder.file("in.f32") + raw + folder.file("ref.f32") + " vol " + c.soxGain +
                        " 2>/dev/null"));
        const auto expected = readFloats(folder.file("ref.f32"));
        // Must stop the test on a mismatch, since the loop below indexes both buffers by the same
        // i.
        ASSERT_EQ(expected.size(), input.size());

        // A new processor for each case, so no setting carries over from the one before.
        VolumeProcessor processor;
        processor.setParameterValue(VolumeProcessor::VolumeLevel, c.levelDb);
        processor.setParameterValue(VolumeProcessor::Invert, c.invert ? 1.0f : 0.0f);
        const auto actual = processInterleaved(processor, input);
        // Sums are kept in double: the squared differences are tiny, and over 100000 of them are
        // added up.
        double signal = 0.0, residual = 0.0, largest = 0.0;
        for (size_t i = 0; i < actual.size(); ++i)
        {
            largest = std::max(largest, std::abs(double(actual[i]) - expected[i]));
            signal += double(expected[i]) * expected[i];
            residual += (double(actual[i]) - expected[i]) * (double(actual[i]) - expected[i]);
        }
        // A ratio of energies, hence the factor 10: a residual of 1e-12 of the signal is -120 dB.
        // An exact match would take the logarithm of zero, so it gets a finite -400 instead.
        const double nullDb = residual == 0.0 ? -400.0 : 10.0 * std::log10(residual / signal);
        // One step of 24-bit resolution, about 6e-8. This absolute limit also holds for the case
        // that skips the relative one.
        EXPECT_LE(largest, 1.0 / (1 << 24));
        // At -96 dB the 0.2 peak shrinks to about 3e-6, only some fifty steps of 2^-24, so
        // rounding alone lies far above -120 dB of the signal.
        if (!c.belowJudgeResolution)
        {
            EXPECT_LT(nullDb, -120.0);
        }
    }
}

TEST(VolumeEffect, GainsAndBypass)
{
    EXPECT_EQ(volume::gainFactor(0.0f, false), 1.0f);
    EXPECT_EQ(volume::gainFactor(0.0f, true), -1.0f);
    // The two ends of the level range: 10^(-96/20) = 10^-4.8 and 10^(32/20) = 10^1.6.
    EXPECT_NEAR(volume::gainFactor(-96.0f, false), 1.58489e-5f, 1e-9f);
    EXPECT_NEAR(volume::gainFactor(32.0f, false), 39.8107f, 1e-3f);

    VolumeProcessor processor;
    Signal32 block(2, 5);
    // Channel 0 runs from -0.2 to 0.2 and channel 1 from -0.1 to 0.3, so swapped channels would be
    // noticed.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i)
            block.getWritePointer(c)[i] = 0.1f * float(i - 2 + c);
    // Bypassed: the same buffer comes back.
    processor.setParameterValue(VolumeProcessor::VolumeLevel, -20.0f);
    // Compares addresses, not samples. The -20 dB set above would alter the block if bypass were
    // ignored.
    EXPECT_EQ(processor.process(block, true).getData(), block.getData());
    // 0 dB: equal samples; inverted: negated.
    processor.setParameterValue(VolumeProcessor::VolumeLevel, 0.0f);
    const Signal32 same = processor.process(block, false);
    processor.setParameterValue(VolumeProcessor::Invert, 1.0f);
    // Both results are compared only after this second call, so it also shows that the first
    // result was not overwritten by it.
    const Signal32 negated = processor.process(block, false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(same.getReadPointer(c)[i], block.getReadPointer(c)[i]);
            EXPECT_EQ(negated.getReadPointer(c)[i], -block.getReadPointer(c)[i]);
        }
    // The input is never written.
    EXPECT_FLOAT_EQ(block.getReadPointer(1)[4], 0.3f);
    // Outside the range the level is clamped.
    processor.setParameterValue(VolumeProcessor::VolumeLevel, 100.0f);
    EXPECT_EQ(processor.getParameterValue(VolumeProcessor::VolumeLevel), 32.0f);
}

TEST(VolumeEffect, DescriptionStateAndPresetRoundTrip)
{
    VolumeProcessor processor;
    EXPECT_EQ(processor.getName(), "Volume");
    EXPECT_TRUE(processor.hasUserInterface());
    const std::array<uint8_t, 16> bytes = {0x37, 0x58, 0x65, 0x3f, 0x58, 0x88, 0xc3, 0x43,
                                           0xa4, 0x65, 0xc1, 0x21, 0x8b, 0x88, 0x6b, 0x5d};
    EXPECT_EQ(processor.getUniqueIdentifier().getBytes(), bytes);
    // Later checks address the parameters by index: 0 is the level, 1 the inversion.
    ASSERT_EQ(processor.getNumOfParameters(), 2);
    const auto level = processor.getParameterDescription(0);
    EXPECT_EQ(level.name, "VolumeLevel");
    EXPECT_EQ(level.unit, "dB");
    EXPECT_EQ(level.minValue, -96.0f);
    EXPECT_EQ(level.maxValue, 32.0f);
    EXPECT_EQ(level.defaultValue, 0.0f);
    EXPECT_EQ(level.numDecimalPlaces, 2);
    const auto invert = processor.getParameterDescription(1);
    EXPECT_EQ(invert.name, "Invert");
    EXPECT_TRUE(invert.isDiscrete);

    // -6.25 has an exact binary form and differs from the default 0, so strict equality proves
    // that the value really travelled.
    processor.setParameterValue(0, -6.25f);
    processor.setParameterValue(1, 1.0f);
    auto stream = std::make_shared<files::MemoryStream>(256);
    ASSERT_TRUE(processor.saveState(stream));
    // Saving leaves the position behind the written data; loading has to start from the beginning.
    stream->setPosition(0);
    VolumeProcessor restored;
    ASSERT_TRUE(restored.loadState(stream));
    EXPECT_EQ(restored.getParameterValue(0), -6.25f);
    EXPECT_EQ(restored.getParameterValue(1), 1.0f);

    // Preset files carry the same settings.
    testsupport::TemporaryFolder folder("velk-volume");
    const juce::File file(folder.file("Volume.last"));
    ASSERT_TRUE(processor.exportToPresetFile(file, true));
    VolumeProcessor fromPreset;
    // The import goes into a fresh processor, so the values checked next can only come from the
    // file.
    fromPreset.importFromPresetFile(file, "Volume", true);
    EXPECT_EQ(fromPreset.getParameterValue(0), -6.25f);
    EXPECT_EQ(fromPreset.getParameterValue(1), 1.0f);
}

TEST(VolumeEffect, FactoryRowCreatesItOnceRegisteredAndDuplicatesKeepTheSettings)
{
    // Before the library registers it, the row creates nothing.
    EXPECT_EQ(EngineProcessorFactory(nullptr, nullptr).createProcessor(processor_ids::VolumeProcessor), nullptr);
    // Registration takes no factory and so outlives any one of them; nothing in the process may
    // have registered the effects before the check above. The second call shows that repeating it
    // does no harm.
    registerMoreEffects();
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    EXPECT_TRUE(factory.canCreate(processor_ids::VolumeProcessor));
    const auto* row = findProcessorIdentifierRow(processor_ids::VolumeProcessor);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->row, 10);
    auto created = factory.createProcessor(processor_ids::VolumeProcessor);
    // The cast gives null for a null pointer as well as for another type, so one check covers
    // both.
    ASSERT_NE(dynamic_cast<VolumeProcessor*>(created.get()), nullptr);
    created->setParameterValue(0, -6.0f);
    auto copy = factory.duplicateProcessor(created);
    ASSERT_NE(dynamic_cast<VolumeProcessor*>(copy.get()), nullptr);
    EXPECT_NE(copy, created);
    EXPECT_EQ(copy->getParameterValue(0), -6.0f);
}

TEST(VolumeEffect, PanelFollowsAndWritesTheParameters)
{
    // Declared before the panel so that it is destroyed after it, as the panel works on this
    // processor.
    VolumeProcessor processor;
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    // A borrowed pointer; the component above keeps ownership.
    auto* panel = dynamic_cast<VolumeUI*>(component.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 680);
    EXPECT_EQ(panel->getHeight(), 148);
    for (const char* name : {"header", "volumeLevelLabel", "volumeSlider", "invertToggle"})
    {
        bool found = false;
        for (auto* child : panel->getChildren())
            found = found || child->getName() == name;
        EXPECT_TRUE(found) << name;
    }
    // 16 pixels of margin on each side of the 680 wide panel leave 648.
    EXPECT_EQ(panel->getLevelSlider().getBounds(), juce::Rectangle<int>(16, 80, 648, 24));
    EXPECT_EQ(panel->getInvertToggle().getBounds(), juce::Rectangle<int>(16, 112, 640, 24));
    EXPECT_DOUBLE_EQ(panel->getLevelSlider().getInterval(), 0.01);
    EXPECT_DOUBLE_EQ(panel->getLevelSlider().getMinimum(), -96.0);
    EXPECT_TRUE(panel->getInvertToggle().getButtonText().startsWith("Invert phase"));

    // The toggle shows on for any value above one half.
    struct Case
    {
        float value;
        bool on;
    };
    // The case that is on must stay last: the click further down starts from an inversion of 1.
    for (const Case c : {Case{0.0f, false}, Case{1.0f, true}})
    {
        processor.setParameterValue(1, c.value);
        panel->updateParameterControls();
        EXPECT_EQ(panel->getInvertToggle().getToggleState(), c.on) << c.value;
    }
    processor.setParameterValue(0, -12.5f);
    panel->updateParameterControls();
    EXPECT_NEAR(panel->getLevelSlider().getValue(), -12.5, 1e-5);

    // Whole decibels set on the slider reach the parameter exactly.
    for (const double db : {-6.0, -96.0, 32.0, 0.01})
    {
        // Synchronous notification runs the listeners before setValue returns, so the parameter
        // can be read at once.
        panel->getLevelSlider().setValue(db, juce::sendNotificationSync);
        EXPECT_EQ(processor.getParameterValue(0), float(db)) << db;
    }

    // A click stores an undo state and writes the parameter.
    const size_t undoBefore = processor.getNumUndoStates();
    panel->getInvertToggle().triggerClick();
    // triggerClick only posts a message; the click happens while this loop runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(processor.getParameterValue(1), 0.0f);
    EXPECT_EQ(processor.getNumUndoStates(), undoBefore + 1);
    // Brings back the 1 from before the click, so the state must have been stored before the
    // parameter was written.
    processor.undo();
    EXPECT_EQ(processor.getParameterValue(1), 1.0f);
}
} // namespace velk::audio
