// Four-times oversampling for true peaks: exact at the input samples, the
// ideal band-limited signal in between, independent of block sizes, and
// allocation-free once prepared; its peak alone equals the stream's, and
// reads sox-made material as libebur128's true peak does.

#include "core/dsp/TruePeakOversampler.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include "core/tests/support/Ebur128Peak.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr int L = TruePeakOversampler::factor;
constexpr int delay = TruePeakOversampler::getLatency();

// cos(2 pi f t + phase) at input sample times t (fractions allowed).
double wave(double f, double phase, double t)
{
    return std::cos(2.0 * std::numbers::pi * f * t + phase);
}

Signal32 sampled(int channels, int n, double f, double phase)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = float(wave(f, phase + c, i));
    return s;
}

// The whole signal through the oversampler in blocks of the given lengths.
std::vector<std::vector<float>> oversample(const Signal32& signal, const std::vector<int>& lengths, int prepared = 4096)
{
    TruePeakOversampler o;
    o.prepare(signal.getNumOfChannels(), prepared);
    std::vector<std::vector<float>> out(size_t(signal.getNumOfChannels()));
    Signal32 result;
    int at = 0;
    for (size_t k = 0; at < signal.getNumOfSamples(); ++k)
    {
        const int n = std::min(lengths[k % lengths.size()], signal.getNumOfSamples() - at);
        Signal32 block(signal.getNumOfChannels(), n);
        for (int c = 0; c < signal.getNumOfChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + at, n, block.getWritePointer(c));
        o.process(block, result);
        EXPECT_EQ(result.getNumOfSamples(), L * n);
        for (int c = 0; c < result.getNumOfChannels(); ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), result.getReadPointer(c), result.getReadPointer(c) + L * n);
        at += n;
    }
    return out;
}
} // namespace

TEST(TruePeakOversampler, InterpolatesTheBandLimitedSignalBetweenItsSamples)
{
    struct Case
    {
        double frequency; // of the input rate
        double tolerance; // largest error against the ideal signal
    };
    for (const Case& c : {Case{0.01, 6e-4}, Case{0.1, 6e-4}, Case{0.25, 6e-4}, Case{0.35, 1.5e-3}, Case{0.42, 2e-3}})
    {
        const int n = 4000;
        const auto out = oversample(sampled(1, n, c.frequency, 0.4), {512});
        double worst = 0.0, phaseZero = 0.0;
        for (int m = L * 2 * delay; m < L * n; ++m)
        {
            const double t = double(m) / L - delay;
            const double error = std::abs(out[0][size_t(m)] - wave(c.frequency, 0.4, t));
            worst = std::max(worst, error);
            if (m % L == 0)
                phaseZero = std::max(phaseZero, error);
        }
        EXPECT_LT(worst, c.tolerance) << "frequency " << c.frequency;
        EXPECT_LT(phaseZero, 1e-6) << "the input samples pass unchanged, frequency " << c.frequency;
    }
}

TEST(TruePeakOversampler, FindsThePeakOfAQuarterRateSineBetweenSamples)
{
    // Sample peaks at 0.707, the wave's peak half-way between them.
    const auto out = oversample(sampled(2, 2000, 0.25, std::numbers::pi / 4), {1920});
    for (const auto& channel : out)
        ASSERT_FALSE(channel.empty());
    const float peak = *std::max_element(out[0].begin() + 200, out[0].end());
    EXPECT_NEAR(20.0 * std::log10(peak), 0.0, 0.005);
}

TEST(TruePeakOversampler, BlocksOfAnyLengthGiveTheSameStream)
{
    const Signal32 signal = sampled(3, 5000, 0.13, 1.0);
    const auto whole = oversample(signal, {5000}, 5000);
    for (const std::vector<int>& lengths : {std::vector<int>{1}, {7, 300, 1}, {960}, {23}})
    {
        const auto pieces = oversample(signal, lengths, 16);
        ASSERT_EQ(pieces.size(), whole.size());
        for (size_t c = 0; c < whole.size(); ++c)
        {
            ASSERT_EQ(pieces[c].size(), whole[c].size());
            // Equal up to the summation order of the vector code.
            float worst = 0.0f;
            for (size_t i = 0; i < whole[c].size(); ++i)
                worst = std::max(worst, std::abs(pieces[c][i] - whole[c][i]));
            EXPECT_LT(worst, 1e-6f) << "channel " << c << ", first length " << lengths[0];
        }
    }
}

TEST(TruePeakOversampler, KeepsPreparedChannelsAndAllocatesNothingOncePrepared)
{
    TruePeakOversampler o;
    o.prepare(2, 1920);
    Signal32 out;
    o.process(sampled(4, 1920, 0.1, 0.0), out);
    EXPECT_EQ(out.getNumOfChannels(), 2);
    EXPECT_EQ(out.getNumOfSamples(), L * 1920);
    const Signal32 block = sampled(2, 1920, 0.1, 0.0);
    const long long before = g_allocations.load();
    for (int k = 0; k < 10; ++k)
        o.process(block, out);
    EXPECT_EQ(g_allocations.load() - before, 0);
    // Empty blocks give empty output; a reset gives silence back its history.
    o.process(Signal32(2, 0), out);
    EXPECT_EQ(out.getNumOfSamples(), 0);
    o.reset();
    o.process(Signal32(2, 100, 0.0f), out);
    EXPECT_EQ(*std::max_element(out.getReadPointer(0), out.getReadPointer(0) + 400), 0.0f);
}

TEST(TruePeakOversampler, PeakAloneEqualsTheLargestMagnitudeOfTheStream)
{
    // Channel pairs and an odd channel, block lengths below, at and above
    // the vector width.
    for (const int channels : {1, 2, 3, 5})
        for (const std::vector<int>& lengths : {std::vector<int>{1}, {7, 8, 9}, {13, 512}, {2000}})
        {
            const Signal32 signal = sampled(channels, 2000, 0.23, 0.7);
            TruePeakOversampler streamed, peaked;
            streamed.prepare(channels, 64);
            peaked.prepare(channels, 64);
            Signal32 out;
            int at = 0;
            for (size_t k = 0; at < signal.getNumOfSamples(); ++k)
            {
                const int n = std::min(lengths[k % lengths.size()], signal.getNumOfSamples() - at);
                Signal32 block(channels, n);
                for (int c = 0; c < channels; ++c)
                    std::copy_n(signal.getReadPointer(c) + at, n, block.getWritePointer(c));
                streamed.process(block, out);
                float expected = 0.0f;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < L * n; ++i)
                        expected = std::max(expected, std::abs(out.getReadPointer(c)[i]));
                ASSERT_EQ(peaked.processPeak(block), expected)
                    << channels << " channels, block " << k << " of length " << n;
                at += n;
            }
            streamed.process(Signal32(channels, delay, 0.0f), out);
            float tail = 0.0f;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < L * delay; ++i)
                    tail = std::max(tail, std::abs(out.getReadPointer(c)[i]));
            EXPECT_EQ(peaked.flushPeak(), tail) << channels << " channels";
        }
}

TEST(TruePeakOversampler, FlushingReadsTheLastSamples)
{
    // The loudest sample is the block's last one, on the last channel: the
    // filter's delay holds it back until the flush.
    TruePeakOversampler o;
    o.prepare(3, 256);
    Signal32 block(3, 256, 0.1f);
    block.getWritePointer(2)[255] = -0.9f;
    const float before = o.processPeak(block);
    EXPECT_LT(before, 0.5f);
    EXPECT_GE(std::max(before, o.flushPeak()), 0.9f);
    o.reset();
    EXPECT_EQ(o.processPeak(Signal32(3, 300, 0.0f)), 0.0f) << "reset leaves silence";
    EXPECT_EQ(o.processPeak(Signal32(3, 0)), 0.0f);
    EXPECT_EQ(o.processPeak(Signal32()), 0.0f);
}

namespace
{
// Two channels made by sox (32-bit float, 48 kHz), in the test's folder.
Signal32 soxStereo(const velk::testsupport::TemporaryFolder& folder, const std::string& synth)
{
    const std::string path = folder.file("made.f32");
    const std::string command =
        "sox -R -n -r 48000 -c 2 -b 32 -e floating-point -t raw '" + path + "' synth 2 " + synth +
        " fade h 0.05 2 0.05 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    std::vector<float> frames;
    float v = 0.0f;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        frames.push_back(v);
    Signal32 s(2, int(frames.size() / 2));
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            s.getWritePointer(c)[i] = frames[size_t(2 * i + c)];
    return s;
}

// The peak of the file's band-limited signal, four times oversampled through
// numpy's transform of the whole file (dB).
double idealPeakDb(const std::string& path)
{
    const std::string script =
        "import numpy as n, sys; x = n.fromfile(sys.argv[1], n.float32).reshape(-1, 2).astype(float); "
        "N = len(x); X = n.fft.rfft(x, axis=0); Y = n.zeros((2 * N + 1, 2), complex); Y[:N // 2 + 1] = X; "
        "Y[N // 2] *= 0.5; print(20 * n.log10(4 * n.abs(n.fft.irfft(Y, 4 * N, axis=0)).max()))";
    FILE* pipe = ::popen(("/usr/bin/python3 -c '" + script + "' '" + path + "'").c_str(), "r");
    double value = std::nan("");
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &value) != 1)
        ADD_FAILURE() << "numpy gave no peak for " << path;
    if (pipe != nullptr)
        ::pclose(pipe);
    return value;
}

} // namespace

TEST(TruePeakOversampler, ReadsInterSamplePeaksAsLibebur128Does)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED(velk::testsupport::havePythonModules("numpy"), "numpy");
    velk::testsupport::TemporaryFolder folder("velk-truepeak");
    struct Case
    {
        const char* synth;    // sox synth effect arguments, a sound per channel
        double samplePeak;    // dBFS, as sox made it
        double truePeak;      // dBTP of the band-limited signal, where known
        double peerTolerance; // dB about libebur128's reading; 0: at least that
    };
    const double unknown = std::nan("");
    // Phases in percent of a cycle: 12.5 is 45 degrees. libebur128's shorter
    // filter reads up to 0.07 dB high at 15 kHz; on clipped noise, whose
    // clipping brings content up to the Nyquist frequency, it reads lower.
    for (const Case& c : {
             Case{"sine 12000 0 12.5 sine 12000 0 37.5", -3.0103, 0.0, 0.1},
             Case{"sine 8000 0 4.1 sine 6000 0 6.25", 20 * std::log10(0.9648332), 0.0, 0.1},
             Case{"sine 997 sine 15000 0 10", unknown, 0.0, 0.1},
             // Band-limited noise clipped at full scale.
             Case{"pinknoise sinc -8k vol 8", 0.0, unknown, 0.1},
             Case{"whitenoise sinc -6k vol 4", 0.0, unknown, 0.0},
         })
    {
        const Signal32 made = soxStereo(folder, c.synth);
        ASSERT_GT(made.getNumOfSamples(), 90000) << c.synth;
        TruePeakOversampler o;
        o.prepare(2, 1000);
        float ours = 0.0f, sampled = 0.0f;
        for (int at = 0; at < made.getNumOfSamples(); at += 1000)
        {
            const int n = std::min(1000, made.getNumOfSamples() - at);
            Signal32 block(2, n);
            for (int ch = 0; ch < 2; ++ch)
            {
                std::copy_n(made.getReadPointer(ch) + at, n, block.getWritePointer(ch));
                for (int i = 0; i < n; ++i)
                    sampled = std::max(sampled, std::abs(block.getReadPointer(ch)[i]));
            }
            ours = std::max(ours, o.processPeak(block));
        }
        ours = std::max(ours, o.flushPeak());
        const double oursDb = 20 * std::log10(ours), peerDb = 20 * std::log10(velk::testsupport::libebur128TruePeak(made, 48000.0));
        const double sampleDb = 20 * std::log10(sampled);
        if (!std::isnan(c.samplePeak))
        {
            EXPECT_NEAR(sampleDb, c.samplePeak, 0.001) << c.synth;
        }
        if (!std::isnan(c.truePeak))
        {
            EXPECT_NEAR(oursDb, c.truePeak, 0.02) << c.synth;
        }
        EXPECT_GE(oursDb, sampleDb) << c.synth;
        if (c.peerTolerance > 0.0)
        {
            EXPECT_NEAR(oursDb, peerDb, c.peerTolerance) << c.synth;
        }
        else
        {
            EXPECT_GE(oursDb, peerDb) << c.synth;
        }
        // The filter's band ends at 0.42 of the rate: clipped noise reads
        // up to 0.15 dB below the whole band's peak.
        EXPECT_NEAR(oursDb, idealPeakDb(folder.file("made.f32")), std::isnan(c.truePeak) ? 0.15 : 0.02) << c.synth;
    }
}
