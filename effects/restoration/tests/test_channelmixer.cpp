// The channel mixer against ffmpeg's pan and sox's remix, its matrix cases,
// formats it refuses (more than ten channels, unequal rates) and the
// refusal's report when it is applied to a clip.
#include "support/RepairTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/restoration/ChannelMixerProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velk::audio
{
namespace
{
using repairtest::processInBlocks;

// A file that cannot be opened gives an empty vector, so callers check the sample count before
// they compare. Bytes beyond the last whole float are dropped.
std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Splits frames into channels: for stereo, values 0, 2, 4 go to the first channel and 1, 3, 5 to
// the second.
Signal32 planar(const std::vector<float>& interleaved, int channels)
{
    const int n = int(interleaved.size()) / channels;
    Signal32 block(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            block.getWritePointer(c)[i] = interleaved[size_t(channels * i + c)];
    return block;
}

// Residual energy over the reference's, in dB.
double nullDb(const Signal32& actual, const Signal32& expected)
{
    // Both sums run over the reference's size, so the actual signal must have at least as many
    // channels and samples.
    double signal = 0, residual = 0;
    for (int c = 0; c < expected.getNumOfChannels(); ++c)
        for (int i = 0; i < expected.getNumOfSamples(); ++i)
        {
            const double e = expected.getReadPointer(c)[i], d = actual.getReadPointer(c)[i] - e;
            signal += e * e;
            residual += d * d;
        }
    // An exact match has no logarithm and gets -400 dB instead. A residual of one millionth of the
    // amplitude comes to -120 dB.
    return residual == 0 ? -400.0 : 10.0 * std::log10(residual / signal);
}

// "Left": Right 100, Left 0; "Right": Left 50 inverted.
void setSwapAndSubtract(ChannelMixerProcessor& mixer)
{
    // The first argument is the output and the second the input. Levels are percentages, so 100 is
    // a gain of 1 and 50 a gain of 0.5. The second output's own input is left at its default of
    // 100.
    mixer.setParameterValue(ChannelMixerProcessor::levelIndex(0, 1), 100.0f);
    mixer.setParameterValue(ChannelMixerProcessor::levelIndex(0, 0), 0.0f);
    mixer.setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 50.0f);
    mixer.setParameterValue(ChannelMixerProcessor::invertIndex(1, 0), 1.0f);
}

// True only when the shell reports exit status 0.
bool run(const std::string& line)
{
    return std::system(line.c_str()) == 0;
}
} // namespace

TEST(ChannelMixer, NullsAgainstFfmpegPanAndSoxRemix)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    testsupport::TemporaryFolder folder("velk-mixer");
    // Headerless 32-bit float stereo, so samples pass between the tools and the test without
    // conversion to integers.
    const std::string raw = " -t raw -e floating-point -b 32 -r 48000 -c 2 ";
    ASSERT_TRUE(run("sox -n" + raw + folder.file("in.f32") +
                    " synth 2 sine 440 sine 1250 vol 0.3 2>/dev/null"));
    // Writes the same matrix as setSwapAndSubtract: the first output is the right input, the
    // second is the right input minus half the left.
    ASSERT_TRUE(run("ffmpeg -v error -y -f f32le -ar 48000 -ac 2 -i " + folder.file("in.f32") +
                    " -af 'pan=stereo|c0=c1|c1=-0.5*c0+c1' -f f32le " + folder.file("ffmpeg.f32")));
    // In remix, "2" takes input channel 2 alone, and "1v-0.5,2" adds channel 1 at gain -0.5 to
    // channel 2. -D turns dither off, which would add noise to the comparison.
    ASSERT_TRUE(run("sox -D" + raw + folder.file("in.f32") + raw + folder.file("sox.f32") +
                    " remix 2 1v-0.5,2 2>/dev/null"));
    const Signal32 input = planar(readFloats(folder.file("in.f32")), 2);
    // Two seconds at 48 kHz. The count matters because two empty signals would leave no residual
    // and pass as a perfect null.
    ASSERT_EQ(input.getNumOfSamples(), 96000);

    ChannelMixerProcessor mixer;
    const AudioFormat format(2, 48000.0);
    ASSERT_TRUE(mixer.setFormat(format, format));
    setSwapAndSubtract(mixer);
    const Signal32 ours = processInBlocks(mixer, input);
    for (const char* judge : {"ffmpeg.f32", "sox.f32"})
    {
        SCOPED_TRACE(judge);
        const Signal32 expected = planar(readFloats(folder.file(judge)), 2);
        // Equal lengths are required before nullDb, which indexes our output by the reference's
        // size.
        ASSERT_EQ(expected.getNumOfSamples(), input.getNumOfSamples());
        EXPECT_LT(nullDb(ours, expected), -120.0);
    }
}

TEST(ChannelMixer, MatrixCasesOnStereo)
{
    const AudioFormat format(2, 48000.0);
    const Signal32 input = repairtest::testSignal(2, 5000, 48000.0);
    struct Case
    {
        const char* what;
        // Raw parameter indices: a level is 10 * output + input, and its invert switch lies 100
        // higher. Index 10 is thus the left input's level in the second output, and 110 inverts
        // it.
        std::vector<std::pair<int, float>> settings;
        // out[o] = a[o][0] in0 + a[o][1] in1
        float a[2][2];
    };
    // Settings not listed keep their defaults. In the second case only the first output changes,
    // so both outputs carry the right input; in the third, 50 percent inverted gives the -0.5.
    const Case cases[] = {
        {"defaults pass through", {}, {{1, 0}, {0, 1}}},
        {"first tab takes the right input", {{0, 0.0f}, {1, 100.0f}}, {{0, 1}, {0, 1}}},
        {"level 50 inverted", {{10, 50.0f}, {110, 1.0f}}, {{1, 0}, {-0.5f, 1}}},
        {"inverted at level 0 adds nothing", {{1, 0.0f}, {101, 1.0f}}, {{1, 0}, {0, 1}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new mixer for each case, so that no level carries over from the one before.
        ChannelMixerProcessor mixer;
        ASSERT_TRUE(mixer.setFormat(format, format));
        for (const auto& [index, value] : c.settings)
            mixer.setParameterValue(index, value);
        const Signal32 out = processInBlocks(mixer, input);
        for (int o = 0; o < 2; ++o)
            for (int i = 0; i < input.getNumOfSamples(); ++i)
            {
                // The gains 0, 1 and -0.5 are exact in binary, which is why the outputs can be
                // compared for equality rather than within a tolerance.
                const float expected =
                    c.a[o][0] * input.getReadPointer(0)[i] + c.a[o][1] * input.getReadPointer(1)[i];
                ASSERT_EQ(out.getReadPointer(o)[i], expected) << o << " " << i;
            }
    }
}

TEST(ChannelMixer, ALevelChangedDuringPlaybackActsFromTheNextBlock)
{
    ChannelMixerProcessor mixer;
    const AudioFormat format(1, 48000.0);
    ASSERT_TRUE(mixer.setFormat(format, format));
    Signal32 block(1, 64, 0.5f);
    EXPECT_EQ(mixer.process(block, false).getReadPointer(0)[0], 0.5f);
    mixer.setParameterValue(0, 50.0f);
    // The block's last sample is read, by which the new level must be fully reached: 0.5 at 50
    // percent is 0.25.
    EXPECT_EQ(mixer.process(block, false).getReadPointer(0)[63], 0.25f);
    // The second argument asks for bypass, so the level of 50 percent must not show.
    EXPECT_EQ(mixer.process(block, true).getData(), block.getData()) << "bypass returns the block";
}

// More than ten channels are refused and change nothing; with unequal rates
// the converter refuses and no block reads past the matrix.
TEST(ChannelMixer, FormatsItCannotMixAreRefused)
{
    ChannelMixerProcessor mixer;
    const AudioFormat stereo(2, 48000.0);
    ASSERT_TRUE(mixer.setFormat(stereo, stereo));
    // Changes the stereo matrix first, so the refusals below meet a mixer that is already in use.
    mixer.setParameterValue(ChannelMixerProcessor::levelIndex(0, 1), 100.0f);
    for (const int channels : {11, 12, 16})
    {
        const AudioFormat wide(channels, 48000.0);
        EXPECT_FALSE(mixer.setFormat(wide, wide)) << channels;
        EXPECT_EQ(mixer.getInputFormat().getNumOfChannels(), 2);
        EXPECT_EQ(mixer.getMatrix().getNumOfChannels(), 2);
        // The block has the refused width while the mixer is still stereo, so processing must cope
        // with more channels than the matrix holds.
        Signal32 block(channels, 100, 0.25f);
        const Signal32 out = mixer.process(block, false);
        ASSERT_LE(out.getNumOfChannels(), 10);
    }
    // Ten is the largest width accepted, and the matrix grows to ten by ten with it.
    const AudioFormat ten(10, 48000.0);
    EXPECT_TRUE(mixer.setFormat(ten, ten));
    EXPECT_EQ(mixer.getMatrix().getNumOfChannels(), 10);
    EXPECT_EQ(mixer.getMatrix().getNumOfSamples(), 10);

    ChannelMixerProcessor unequal;
    EXPECT_FALSE(unequal.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 44100.0)));
    // A level set after the refusal must not make the mixer read a matrix it never received a
    // valid format for.
    unequal.setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 30.0f);
    // Six channels, wider than either stereo format offered above.
    Signal32 block(6, 50, 1.0f);
    const Signal32 out = unequal.process(block, false);
    for (int c = 0; c < out.getNumOfChannels(); ++c)
        for (int i = 0; i < out.getNumOfSamples(); ++i)
            ASSERT_TRUE(std::isfinite(out.getReadPointer(c)[i]));
    EXPECT_LE(out.getNumOfChannels(), 2);
}

TEST(ChannelMixer, ApplyingToAClipOfTwelveChannelsFailsAndKeepsTheClip)
{
    const Signal32 audio = cliptest::testSignal(12, 20000);
    auto clip = cliptest::makeClip(audio, 48000.0);
    clip->smoothSplices = false;
    cliptest::ClipRecorder recorder;
    // Listens before the processor is applied, so the end event cannot be missed.
    clip->addListener(&recorder);
    clip->applyProcessor(Selection::fromTimeRange(1000, 2000), std::make_shared<ChannelMixerProcessor>());
    ASSERT_TRUE(recorder.waitForEnds(1));
    // Removed before the events are read, and before the recorder goes out of scope ahead of the
    // clip.
    clip->removeListener(&recorder);
    std::vector<std::string> ends;
    // Keeps just the events that end an operation. The comparison below then demands exactly one
    // end, a failure, with no completion beside it.
    for (const auto& e : recorder.events)
        if (e.rfind("failed", 0) == 0 || e == "completed")
            ends.push_back(e);
    EXPECT_EQ(ends, std::vector<std::string>{"failed:Channel Mixer cannot process this clip's format."});
    EXPECT_TRUE(clip->getUndoNames().empty());
    // The samples must be bit for bit the original ones, inside the selection and outside it.
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), audio));
}
} // namespace velk::audio
