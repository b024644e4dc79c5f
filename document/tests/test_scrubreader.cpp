// The scrub reader holds the sound under the cursor: a steady tone stays a
// tone of its frequency, without clicks, silence stays silent, and reading
// neither moves the position nor allocates.

#include "core/tests/support/AllocationCounter.h"
#include "core/dsp/FourierTransform.h"
#include "document/ScrubAudioReader.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk;
using namespace velk::cliptest;
using audio::ScrubAudioReader;

namespace
{
std::shared_ptr<AudioClip> toneClip(double rate, double frequency, float amplitude, int length)
{
    Signal32 s(2, length);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < length; ++k)
            s.getWritePointer(c)[k] = amplitude * float(std::sin(2.0 * M_PI * frequency * k / rate));
    return makeClip(s, rate);
}

Signal32 readFor(ScrubAudioReader& reader, int total, int blockLength)
{
    Signal32 out(2, total);
    Signal32 block(2, blockLength);
    for (int done = 0; done < total; done += blockLength)
    {
        EXPECT_EQ(reader.read(block), blockLength);
        for (int c = 0; c < 2; ++c)
            std::copy(block.getReadPointer(c), block.getReadPointer(c) + std::min(blockLength, total - done),
                      out.getWritePointer(c) + done);
    }
    return out;
}
} // namespace

TEST(ScrubReader, FrameLengths)
{
    EXPECT_EQ(ScrubAudioReader::frameLengthFor(44100.0), 2048);
    EXPECT_EQ(ScrubAudioReader::frameLengthFor(48000.0), 2048);
    EXPECT_EQ(ScrubAudioReader::frameLengthFor(96000.0), 4096);
    EXPECT_EQ(ScrubAudioReader::frameLengthFor(8000.0), 256);
}

TEST(ScrubReader, HeldOverAToneGivesThatToneWithoutClicks)
{
    const double rate = 44100.0;
    auto clip = toneClip(rate, 1000.0, 0.5f, 44100);
    ScrubAudioReader reader(clip->createAudioReader(0));
    ASSERT_TRUE(reader.setPosition(20000));
    // Uneven block lengths cross the hop boundaries anywhere.
    const int total = 16384;
    const Signal32 out = readFor(reader, total, 333);
    EXPECT_EQ(reader.getPosition(), 20000);

    audio::FourierTransform fft;
    audio::ComplexSignal32 spectrum;
    Signal32 head(1, 16384);
    std::copy(out.getReadPointer(0), out.getReadPointer(0) + 16384, head.getWritePointer(0));
    fft.forwardReal(head, spectrum);
    int peak = 1;
    for (int k = 1; k < 8193; ++k)
        if (std::abs(spectrum.getReadPointer(0)[k]) > std::abs(spectrum.getReadPointer(0)[peak]))
            peak = k;
    const double binWidth = rate / 16384.0, L = reader.getFrameLength();
    EXPECT_NEAR(peak * binWidth, 1000.0, rate / L) << "within one bin of the analysis";

    float amplitude = 0.0f, step = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int k = 1; k < total; ++k)
        {
            amplitude = std::max(amplitude, std::fabs(out.getReadPointer(c)[k]));
            step = std::max(step, std::fabs(out.getReadPointer(c)[k] - out.getReadPointer(c)[k - 1]));
        }
    ASSERT_GT(amplitude, 0.0f);
    const float ownStep = amplitude * float(2.0 * M_PI * 1000.0 / rate);
    EXPECT_LT(step, 2.0f * ownStep);
}

TEST(ScrubReader, SilenceStartAndAllocation)
{
    const double rate = 48000.0;
    Signal32 s(2, 96000, 0.0f);
    for (int k = 48000; k < 96000; ++k)
        s.getWritePointer(0)[k] = s.getWritePointer(1)[k] = 0.3f * float(std::sin(2.0 * M_PI * 440.0 * k / rate));
    auto clip = makeClip(s, rate);
    ScrubAudioReader reader(clip->createAudioReader(0));
    reader.setPosition(10000);
    const Signal32 quiet = readFor(reader, 8192, 512);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 8192; ++k)
            ASSERT_EQ(quiet.getReadPointer(c)[k], 0.0f);
    EXPECT_TRUE(reader.getPeaks(0).empty());

    // At 0 the analysis reaches before the start (silence there).
    reader.setPosition(0);
    EXPECT_EQ(reader.getPosition(), 0);

    reader.setPosition(60000);
    Signal32 block(2, 480);
    reader.read(block);
    const long long before = g_allocations.load();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(reader.read(block), 480);
    EXPECT_EQ(g_allocations.load(), before) << "reads after the first allocate nothing";
    EXPECT_EQ(reader.getPosition(), 60000);
    EXPECT_FALSE(reader.getPeaks(1).empty());
}
