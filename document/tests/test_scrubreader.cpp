// The scrub reader holds the sound under the cursor: a steady tone stays a
// tone of its frequency, without clicks, silence stays silent, and reading
// neither moves the position nor allocates.

#include "core/tests/support/AllocationCounter.h"
#include "core/dsp/FourierTransform.h"
#include "document/ScrubAudioReader.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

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
    // Below 50 Hz a twenty-fifth of a second is under two samples: the
    // shortest frame still makes hops, and a read returns.
    EXPECT_EQ(ScrubAudioReader::frameLengthFor(30.0), 2);
    const auto slowClip = toneClip(30.0, 3.0, 0.5f, 300);
    ScrubAudioReader slow(slowClip->createAudioReader(0));
    ASSERT_TRUE(slow.setPosition(100));
    Signal32 block(2, 64);
    EXPECT_EQ(slow.read(block), 64);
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

// Held over coloured noise, the synthesis keeps the noise's spectral shape
// and level from hop to hop, and never produces a value that is not finite.
TEST(ScrubReader, NoiseKeepsItsSpectrumAndLevel)
{
    const double rate = 48000.0;
    const int length = 96000;
    Signal32 s(2, length);
    uint32_t state = 12345u;
    float low = 0.0f;
    for (int k = 0; k < length; ++k)
    {
        state = state * 1664525u + 1013904223u;
        const float white = float(int32_t(state)) / 2147483648.0f;
        low = 0.95f * low + 0.05f * white; // far more power below 400 Hz than above 8 kHz
        s.getWritePointer(0)[k] = s.getWritePointer(1)[k] = 0.5f * low + 0.002f * white;
    }
    auto clip = makeClip(s, rate);
    ScrubAudioReader reader(clip->createAudioReader(0));
    reader.setPosition(length / 2);
    const int total = 1 << 16;
    const Signal32 out = readFor(reader, total, 1000);

    const auto bandRatio = [](const float* x, int n) {
        audio::FourierTransform fft;
        audio::ComplexSignal32 spectrum;
        Signal32 frame(1, n);
        std::copy(x, x + n, frame.getWritePointer(0));
        fft.forwardReal(frame, spectrum);
        double lowBand = 0.0, highBand = 0.0;
        for (int k = 1; k <= n / 2; ++k)
        {
            const double f = k * 48000.0 / n, p = std::norm(spectrum.getReadPointer(0)[k]);
            if (f < 400.0)
                lowBand += p;
            else if (f > 8000.0 && f < 20000.0)
                highBand += p;
        }
        return 10.0 * std::log10(lowBand / highBand);
    };
    // The source around the held position, and what the reader made.
    const double source = bandRatio(s.getReadPointer(0) + length / 2 - 1024, 2048);
    const double held = bandRatio(out.getReadPointer(0), total);
    EXPECT_GT(source, 10.0);
    EXPECT_NEAR(held, source, 3.0);

    double sum = 0.0;
    std::vector<double> hopPower;
    for (int k = 0; k < total; ++k)
    {
        const float v = out.getReadPointer(0)[k];
        ASSERT_TRUE(std::isfinite(v)) << k;
        sum += double(v) * v;
        // Eight hops at a time: a few strong bins make single hops vary.
        if ((k + 1) % 8192 == 0)
        {
            hopPower.push_back(sum / 8192.0);
            sum = 0.0;
        }
    }
    const double mean = std::accumulate(hopPower.begin(), hopPower.end(), 0.0) / double(hopPower.size());
    ASSERT_GT(mean, 0.0);
    for (size_t h = 0; h < hopPower.size(); ++h)
        EXPECT_NEAR(10.0 * std::log10(hopPower[h] / mean), 0.0, 2.0) << "hops from " << 8 * h;
}
