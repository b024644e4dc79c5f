/*
 * Checks the limiter against synthetic signals, sox fixtures and external peak meters. Most tests
 * set parameters, then the format, then feed slices of one signal through a single instance and
 * compare the joined output with a ceiling, a delayed input or another instance's output. Fixtures
 * and measurements go through temporary files and command-line tools, so sox, ffmpeg and lv2apply
 * must be installed for the tests that use them. The limiter keeps its state between blocks, which
 * is why every comparison starts with a new instance.
 */
#include "dsp/dynamics/Limiter.h"

#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velk::audio;
using dyntest::row;

namespace
{
constexpr double kRate = 48000.0;

using Collecting = dyntest::CollectingWriter;

// Feeds consecutive slices to the same limiter and joins what comes back per channel. An empty
// block list means the whole signal in one call. The joined rows can be shorter than the input
// when the limiter holds samples back.
std::vector<std::vector<float>> runBlocks(Limiter& l, const Signal32& in, const std::vector<int>& blocks,
                                          bool bypass = false)
{
    dyntest::Collector out;
    int at = 0;
    for (int b : blocks.empty() ? std::vector<int>{in.getNumOfSamples()} : blocks)
    {
        out.add(l.process(dyntest::slice(in, at, b), bypass));
        at += b;
    }
    return out.rows;
}

// Stereo fixtures from sox: pink noise and a pluck sequence (sharp peaks).
Signal32 soxFixture(const std::string& effect, double seconds)
{
    dyntest::TempFolder folder;
    const std::string file = folder.file("fixture.f32");
    int status = 0;
    // The -R switch keeps sox's random generator repeatable, so the noise is the same on each run.
    // Error output is merged into the captured text for the failure message.
    const std::string command = "sox -R -n -r 48000 -c 2 -b 32 -e floating-point -t raw " + file + " synth " +
                                std::to_string(seconds) + " " + effect + " 2>&1";
    const std::string text = dyntest::run(command, status);
    if (status != 0)
    {
        ADD_FAILURE() << "sox failed (is sox installed?): " << text;
        // The failure is recorded without ending the test, as this function returns a value.
        // Callers stop on the empty signal with their own length check.
        return Signal32(2, 0);
    }
    const auto values = dyntest::readFloats(file);
    // The raw file interleaves the two channels, so there are half as many frames as values. Frame
    // 3 of channel 1, for example, is value 2 * 3 + 1 = 7.
    const int n = static_cast<int>(values.size() / 2);
    Signal32 s(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            s.getWritePointer(c)[i] = values[static_cast<size_t>(2 * i + c)];
    return s;
}

// Any name other than "pink noise" gives the plucks. One pluck of 0.25 s played once and repeated
// 15 times makes 16 * 0.25 = 4 s, the same length as the noise.
Signal32 fixtureByName(const std::string& name)
{
    if (name == "pink noise")
        return soxFixture("pinknoise vol 0.5", 4.0);
    // Plucks retriggered every 0.25 s, panned differently per channel.
    Signal32 one = soxFixture("pluck C2 pluck G3 fade 0 0.25 0.2 repeat 15 vol 0.9", 0.25);
    return one;
}

// True peak in dBTP by ffmpeg's loudness meter (4x oversampled peak).
double truePeak(const std::vector<std::vector<float>>& rows)
{
    dyntest::TempFolder folder;
    dyntest::writeFloats(folder.file("out.f32"), dyntest::interleave(rows));
    int status = 0;
    const std::string text = dyntest::run("ffmpeg -nostdin -hide_banner -f f32le -ar 48000 -ac " +
                                              std::to_string(rows.size()) + " -i " + folder.file("out.f32") +
                                              " -af ebur128=peak=true -f null - 2>&1",
                                          status);
    // The search runs from the end of the text to reach the summary that the filter prints last.
    const auto at = text.rfind("True peak:");
    if (status != 0 || at == std::string::npos)
    {
        ADD_FAILURE() << "ffmpeg (ebur128) failed: " << text.substr(0, 400);
        // A huge peak makes an upper-bound check fail too, where zero would have passed it.
        return 1e9;
    }
    // The search starts after the 10 characters of "True peak:", and the 5 of "Peak:" are skipped
    // before the number. strtod ignores the spaces in front and stops at the unit.
    const auto peak = text.find("Peak:", at + 10);
    return std::strtod(text.c_str() + peak + 5, nullptr);
}

// Largest magnitude over all channels, as a linear value; empty rows give 0.
double samplePeak(const std::vector<std::vector<float>>& rows)
{
    float peak = 0.0f;
    for (const auto& r : rows)
        for (float v : r)
            peak = std::max(peak, std::fabs(v));
    return peak;
}
} // namespace

TEST(Limiter, LookAheadLengthsAndReportedDelay)
{
    struct Case
    {
        float ms;
        int factor, N, output;
    };
    // N counts samples at the oversampled rate, output at the base rate. 7.5 ms at 48 kHz is 360
    // samples, times 4 is 1440, and the reported delay is 1440 / 4 = 360. 0.06 ms is 2.88 samples,
    // which becomes 3, then 6 at factor 2. Zero milliseconds still gives 3 base samples, hence 12
    // at factor 4.
    for (const Case& c : {Case{7.5f, 4, 1440, 360}, Case{7.5f, 1, 360, 360}, Case{0.0f, 4, 12, 3},
                          Case{0.06f, 2, 6, 3}, Case{30.0f, 3, 4320, 1440}})
    {
        Limiter l;
        l.setParameterValue(Limiter::LookAheadTime, c.ms);
        l.setParameterValue(Limiter::Oversampling, static_cast<float>(c.factor));
        ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        EXPECT_EQ(l.getLookAheadLength(), c.N);
        EXPECT_EQ(l.getProcessingInfo().outputLatency, c.output);
        // Block latency is expected just where resampling takes place; at factor 1 it must be
        // zero.
        EXPECT_EQ(l.getProcessingInfo().blockLatency > 0, c.factor > 1);
    }
}

TEST(Limiter, NoSampleAboveTheCeilingWithoutOversampling)
{
    for (const std::string name : {"pink noise", "plucks"})
        for (float drive : {0.0f, 20.0f, 32.0f})
        {
            const Signal32 in = fixtureByName(name);
            ASSERT_GT(in.getNumOfSamples(), 0);
            Limiter l;
            // At factor 1 the limiter sees the very samples that are measured, so the ceiling can
            // be checked without tolerance.
            l.setParameterValue(Limiter::Oversampling, 1.0f);
            l.setParameterValue(Limiter::InputLevel, drive);
            l.setParameterValue(Limiter::OutputLevel, -3.0f);
            ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            const auto out = runBlocks(l, in, dyntest::randomSplit(in.getNumOfSamples(), 2000, 1));
            // The ceiling of -3 dB is about 0.708 as a linear value.
            EXPECT_LE(samplePeak(out), std::pow(10.0f, -3.0f / 20.0f)) << name << " drive " << drive;
            // Without drive the input may never come near the ceiling. From 20 dB up the output
            // has to land within half a dB below it, between about 0.668 and 0.708, which rules
            // out a limiter that passes by turning everything down too far.
            if (drive >= 20.0f)
            {
                EXPECT_GT(samplePeak(out), std::pow(10.0f, -3.5f / 20.0f)) << "the ceiling is reached";
            }
        }
}

TEST(Limiter, TruePeakStaysBelowTheCeilingAtFourTimesOversampling)
{
    for (const std::string name : {"pink noise", "plucks"})
    {
        const Signal32 in = fixtureByName(name);
        ASSERT_GT(in.getNumOfSamples(), 0);
        Limiter l;
        // Oversampling and output level stay at their defaults here, so this test also depends on
        // those being four times and -1 dB.
        l.setParameterValue(Limiter::InputLevel, 20.0f);
        ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        const auto out = runBlocks(l, in, dyntest::randomSplit(in.getNumOfSamples(), 4096, 2));
        const double tp = truePeak(out);
        // The bound leaves 0.1 dB above the -1 dB ceiling for the meter's own interpolation and
        // rounding.
        EXPECT_LE(tp, -0.9) << name;
        std::cout << "[ report ] " << name << ": true peak " << tp << " dBTP at a -1 dB ceiling\n";

        // The peer on the same input and ceiling, for the report.
        dyntest::TempFolder folder;
        const std::vector<std::vector<float>> inRows = {row(in, 0), row(in, 1)};
        // Drive and ceiling match ours: 20 dB of gain in front, and 10^(-1 / 20) = 0.891251 as the
        // linear limit.
        const auto peerRows =
            dyntest::ffmpegFilter(folder, inRows, "volume=20dB,alimiter=limit=0.891251:level=disabled:attack=2:release=1000");
        dyntest::writeFloats(folder.file("in.f32"), dyntest::interleave(inRows));
        int status = 0;
        // The peers' peaks are printed and not compared with ours, but a tool that fails to run
        // still fails the test.
        std::cout << "[ report ] " << name << ": ffmpeg alimiter true peak " << truePeak(peerRows) << " dBTP\n";

        // LSP Limiter Stereo at 4x oversampling through lv2apply.
        dyntest::run("sox -t raw -r 48000 -e floating-point -b 32 -c 2 " + folder.file("in.f32") + " " +
                         folder.file("in.wav") + " 2>&1",
                     status);
        ASSERT_EQ(status, 0) << "sox failed";
        // The plugin takes linear values, so an input gain of 10 is the same 20 dB drive.
        const std::string lsp = dyntest::run("lv2apply -i " + folder.file("in.wav") + " -o " + folder.file("lsp.wav") +
                                                 " -c g_in 10 -c th 0.891251 -c ovs 16 "
                                                 "http://lsp-plug.in/plugins/lv2/limiter_stereo 2>&1",
                                             status);
        ASSERT_EQ(status, 0) << "lv2apply with LSP Limiter Stereo failed: " << lsp.substr(0, 300);
        dyntest::run("sox " + folder.file("lsp.wav") + " -t raw -e floating-point -b 32 " + folder.file("lsp.f32") +
                         " 2>&1",
                     status);
        const auto lspRows = dyntest::deinterleave(dyntest::readFloats(folder.file("lsp.f32")), 2);
        std::cout << "[ report ] " << name << ": LSP Limiter Stereo true peak " << truePeak(lspRows) << " dBTP\n";
    }
}

TEST(Limiter, TransparentBelowFullScaleAndInBypass)
{
    // Half-scale sines, 300 Hz on the first channel and 800 Hz on the second, so that swapped
    // channels would show.
    Signal32 in(2, 20000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 20000; ++i)
            in.getWritePointer(c)[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * (300.0 + 500 * c) * i / kRate));
    for (bool bypass : {false, true})
    {
        Limiter l;
        l.setParameterValue(Limiter::Oversampling, 1.0f);
        ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        Collecting meter;
        l.outputWriters.push_back(&meter);
        const auto out = runBlocks(l, in, dyntest::randomSplit(20000, 700, 3), bypass);
        // At factor 1 the look-ahead length is also the delay in samples, so output i belongs to
        // input i - N.
        const int N = l.getLookAheadLength();
        // Active, the signal is still scaled by the default -1 dB output level, a factor of about
        // 0.891. In bypass it comes back at unit gain but keeps the same delay.
        const float scale = bypass ? 1.0f : std::pow(10.0f, -1.0f / 20.0f);
        // The comparison starts at 2 * N, leaving out the start-up stretch where the delay line is
        // still filling with signal.
        for (int c = 0; c < 2; ++c)
            for (int i = 2 * N; i < 20000; ++i)
                ASSERT_NEAR(out[static_cast<size_t>(c)][static_cast<size_t>(i)], scale * in.getReadPointer(c)[i - N], 1e-5f)
                    << "bypass " << bypass << " sample " << i;
        EXPECT_EQ(meter.rows.rows[0].size(), 20000u) << "meters run in bypass too";
    }
}

TEST(Limiter, ChannelLinking)
{
    const Signal32 gains = dyntest::fromRows({{1.0f, 0.5f}, {0.2f, 1.0f}});
    struct Case
    {
        float link;
        std::vector<float> first, second;
    };
    // Each gain moves towards the smallest of its sample by the link percentage. At 50, the first
    // sample (1.0, 0.2) becomes 1.0 + 0.5 * (0.2 - 1.0) = 0.6 and 0.2, and the second (0.5, 1.0)
    // becomes 0.5 and 0.75. The lowest channel never changes.
    for (const Case& c : {Case{0, {1.0f, 0.5f}, {0.2f, 1.0f}}, Case{100, {0.2f, 0.5f}, {0.2f, 0.5f}},
                          Case{50, {0.6f, 0.5f}, {0.2f, 0.75f}}})
    {
        // A new copy per case, because the linking rewrites the gains in place.
        Signal32 g = dyntest::fromRows({row(gains, 0), row(gains, 1)});
        Limiter::applyChannelLinking(g, c.link);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_FLOAT_EQ(g.getReadPointer(0)[i], c.first[static_cast<size_t>(i)]) << c.link;
            EXPECT_FLOAT_EQ(g.getReadPointer(1)[i], c.second[static_cast<size_t>(i)]) << c.link;
        }
    }
    // Unlinked, a peak on one channel leaves the other alone.
    Limiter l;
    l.setParameterValue(Limiter::Oversampling, 1.0f);
    // Both stages link on their own, so both have to be at zero for the channels to be
    // independent.
    l.setParameterValue(Limiter::PeakChannelLinking, 0.0f);
    l.setParameterValue(Limiter::CompressorChannelLinking, 0.0f);
    l.setParameterValue(Limiter::OutputLevel, 0.0f);
    ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    Collecting gain;
    l.gainWriters.push_back(&gain);
    Signal32 in(2, 4800, 0.1f);
    // A single peak of 4.0 against a 0 dB ceiling needs a gain of 0.25 or less, which is under the
    // 0.3 checked below. The second channel stays at 0.1 and must keep a gain of 1.
    in.getWritePointer(0)[2400] = 4.0f;
    l.process(in, false);
    EXPECT_LT(*std::min_element(gain.rows.rows[0].begin(), gain.rows.rows[0].end()), 0.3f);
    EXPECT_NEAR(*std::min_element(gain.rows.rows[1].begin(), gain.rows.rows[1].end()), 1.0f, 1e-4f);
}

TEST(Limiter, BlockSplitsGiveTheSameStreamAtEveryFactor)
{
    const Signal32 in = fixtureByName("plucks");
    ASSERT_GT(in.getNumOfSamples(), 0);
    const int n = 48000;
    const Signal32 part = dyntest::slice(in, 0, n);
    for (int factor = 1; factor <= 4; ++factor)
    {
        Limiter a, b;
        for (Limiter* l : {&a, &b})
        {
            // Both instances get identical settings, so any difference in their output comes from
            // the block cuts.
            l->setParameterValue(Limiter::Oversampling, static_cast<float>(factor));
            l->setParameterValue(Limiter::InputLevel, 12.0f);
            ASSERT_TRUE(l->setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        }
        const auto x = runBlocks(a, part, {});
        const auto y = runBlocks(b, part, dyntest::randomSplit(n, 1500, static_cast<unsigned>(factor)));
        ASSERT_EQ(x[0].size(), y[0].size());
        // The output may lack the samples still held for resampling, but no more than the reported
        // block latency.
        EXPECT_GE(static_cast<int>(x[0].size()), n - a.getProcessingInfo().blockLatency);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < x[0].size(); ++i)
                ASSERT_NEAR(x[static_cast<size_t>(c)][i], y[static_cast<size_t>(c)][i], 2e-5f) << factor << " " << i;
    }
}

TEST(Limiter, UnformattedRefusedAndWiderBlocksPassThrough)
{
    // Three channels for a limiter that is formatted for two further down.
    const Signal32 in = dyntest::fromRows({{0.5f, 2.0f, -3.0f}, {1.0f, 1.0f, 1.0f}, {7.0f, 8.0f, 9.0f}});
    Limiter l;
    EXPECT_EQ(row(l.process(in, false), 1), row(in, 1)) << "before any format";
    // Differing input and output rates are refused. The processor must then pass blocks through
    // unchanged, and still accept a valid format afterwards.
    EXPECT_FALSE(l.setFormat(AudioFormat(2, 48000), AudioFormat(2, 44100)));
    EXPECT_EQ(row(l.process(in, false), 0), row(in, 0)) << "after a refused format";
    l.setParameterValue(Limiter::Oversampling, 1.0f);
    ASSERT_TRUE(l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    const Signal32 out = l.process(in, false);
    ASSERT_EQ(out.getNumOfChannels(), 3);
    // The extra channel comes back sample for sample and without the look-ahead delay, unlike the
    // two that are limited.
    EXPECT_EQ(row(out, 2), row(in, 2));
    EXPECT_EQ(l.process(Signal32(2, 0), false).getNumOfSamples(), 0);
}
