// Normalize applied to clips, judged by ffmpeg's ebur128, sox stats and
// libebur128: every measurement method, the channel selection as the clip
// sets it, and the levels that give no gain.
#include "support/CreativeTestSupport.h"

#include "core/tests/support/Ebur128Peak.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "effects/creative/NormalizeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>

namespace velk::audio
{
namespace
{
using namespace creativetest;
using N = NormalizeProcessor;
constexpr double rate = 48000.0;

Signal32 tone(int channels, int n, double frequency, float amplitude, double phase = 0.0)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] =
                amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * i / rate + phase + 0.3 * c));
    return s;
}

// The tone with 10 ms raised-cosine ends: no onset rings above its peak.
Signal32 smoothTone(int channels, int n, double frequency, float amplitude, double phase)
{
    Signal32 s = tone(channels, n, frequency, amplitude, phase);
    const int ramp = int(rate / 100.0);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < ramp; ++i)
        {
            const float g = float(0.5 - 0.5 * std::cos(std::numbers::pi * i / ramp));
            s.getWritePointer(c)[i] *= g;
            s.getWritePointer(c)[n - 1 - i] *= g;
        }
    return s;
}

// Applies the processor to the selection through the clip, as the editor
// does (or, given a block size, through an apply task of that size), and
// waits for the end.
void applyThroughClip(AudioClip& clip, const std::shared_ptr<BaseAudioProcessor>& processor, const Selection& s,
                      int blockSize = 0)
{
    cliptest::ClipRecorder recorder;
    clip.addListener(&recorder);
    if (blockSize > 0)
    {
        processor->setFormat(clip.getAudioFormat(), clip.getAudioFormat());
        clip.startTask(std::make_shared<editing::ApplyProcessorTask>("Apply", &clip, s, processor, blockSize, 1.0f,
                                                                     1.0f));
    }
    else
        clip.applyProcessor(s, processor);
    EXPECT_TRUE(recorder.waitForEnds(1));
    clip.removeListener(&recorder);
}

std::shared_ptr<N> normalizer(int method, float target)
{
    auto p = std::make_shared<N>();
    p->setParameterValue(N::Method, float(method));
    p->setParameterValue(N::TargetLevel, target);
    return p;
}

// The clip's samples as a raw interleaved float file.
std::string saveRaw(AudioClip& clip, const testsupport::TemporaryFolder& folder, const std::string& name)
{
    const std::string path = folder.file(name);
    writeFloats(path, interleave(cliptest::readClip(clip)));
    return path;
}

std::string rawInput(int channels)
{
    return " -f f32le -ar 48000 -ac " + std::to_string(channels) + " -i ";
}

// The number of the last match (ffmpeg ends with its summary).
double findNumber(const std::string& text, const std::string& pattern)
{
    const std::regex re(pattern);
    double value = std::nan("");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        value = std::stod((*it)[1].str());
    return value;
}

// Integrated loudness of the chosen channels after libebur128.
double libebur128Loudness(const Signal32& s, const std::vector<int>& channels)
{
    ebur128_state* state = ebur128_init(unsigned(channels.size()), unsigned(rate), EBUR128_MODE_I);
    std::vector<float> frames(channels.size() * size_t(s.getNumOfSamples()));
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        for (size_t k = 0; k < channels.size(); ++k)
            frames[size_t(i) * channels.size() + k] = s.getReadPointer(channels[k])[i];
    ebur128_add_frames_float(state, frames.data(), size_t(s.getNumOfSamples()));
    double loudness = 0.0;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    return loudness;
}
} // namespace

TEST(NormalizeEffect, LoudnessAndTruePeakReachTheirTargetsAsFfmpegReadsThem)
{
    VELK_NEED_TOOLS("ffmpeg");
    testsupport::TemporaryFolder folder("velk-normalize");
    {
        // A stereo 1 kHz tone at -30 dBFS to -23 LUFS.
        auto clip = cliptest::makeClip(tone(2, 4 * 48000, 1000.0, float(std::pow(10.0, -30.0 / 20.0))), rate);
        clip->smoothSplices = false;
        applyThroughClip(*clip, normalizer(N::Loudness, -23.0f), Selection::fromTimeRange(0, clip->getLength()));
        const auto report = capture("ffmpeg -nostats -hide_banner" + rawInput(2) + saveRaw(*clip, folder, "i.f32") +
                                    " -af ebur128 -f null - 2>&1");
        EXPECT_NEAR(findNumber(report, R"(I:\s+(-?[0-9.]+) LUFS)"), -23.0, 0.1) << report;
    }
    {
        // A quarter of the rate at 45 degrees: the samples lie 3 dB below the
        // true peak. ffmpeg's true-peak filter reads such a tone 0.6 dB high,
        // so its reading is compared with its reading of the exact -1 dBTP
        // tone; the gain itself is known exactly.
        const Signal32 input = smoothTone(2, 3 * 48000, rate / 4.0, 0.5f, std::numbers::pi / 4.0);
        auto clip = cliptest::makeClip(input, rate);
        clip->smoothSplices = false;
        auto normalize = normalizer(N::TruePeak, -1.0f);
        applyThroughClip(*clip, normalize, Selection::fromTimeRange(0, clip->getLength()));
        EXPECT_NEAR(20.0 * std::log10(0.5 * normalize->getGain()), -1.0, 0.02);
        const std::string truePeak = R"(True peak:\s+Peak:\s+(-?[0-9.]+) dBFS)";
        const auto report = capture("ffmpeg -nostats -hide_banner" + rawInput(2) + saveRaw(*clip, folder, "tp.f32") +
                                    " -af ebur128=peak=true -f null - 2>&1");
        const std::string reference = folder.file("reference.f32");
        writeFloats(reference, interleave(smoothTone(2, 3 * 48000, rate / 4.0, float(std::pow(10.0, -1.0 / 20.0)),
                                               std::numbers::pi / 4.0)));
        const auto expected = capture("ffmpeg -nostats -hide_banner" + rawInput(2) + reference +
                                      " -af ebur128=peak=true -f null - 2>&1");
        EXPECT_NEAR(findNumber(report, truePeak), findNumber(expected, truePeak), 0.1) << report;
        EXPECT_FALSE(std::isnan(findNumber(expected, truePeak))) << expected;
    }
}

TEST(NormalizeEffect, TruePeakFollowsLibebur128UpToTheLastSample)
{
    // Tones whose peaks fall between samples (a sixth of the rate at 15
    // degrees, 11 kHz), the loud middle channel left out.
    Signal32 tones = smoothTone(3, 48000, rate / 6.0, 0.3f, std::numbers::pi / 12.0);
    const Signal32 high = smoothTone(1, 48000, 11000.0, 0.45f, 0.4);
    std::copy_n(high.getReadPointer(0), 48000, tones.getWritePointer(2));
    for (int i = 0; i < 48000; ++i)
        tones.getWritePointer(1)[i] *= 3.0f;
    // The loudest sample last: the oversampler's delay holds it until the
    // end, and a selection's tail must count.
    Signal32 spike(1, 1000, 0.1f);
    spike.getWritePointer(0)[999] = 0.8f;
    struct Case
    {
        const char* what;
        Signal32 audio;
        ChannelSelection channels;
        std::vector<int> measured;
        double peak; // 0: libebur128's
    };
    for (const Case& c : {Case{"tones", tones, ChannelSelection{true, false, true}, {0, 2}, 0.0},
                          Case{"the loudest sample last", spike, ChannelSelection{}, {0}, 0.8}})
    {
        SCOPED_TRACE(c.what);
        auto clip = cliptest::makeClip(c.audio, rate);
        clip->smoothSplices = false;
        Selection s = Selection::fromTimeRange(0, clip->getLength());
        s.setChannelSelection(c.channels);
        auto normalize = normalizer(N::TruePeak, -1.0f);
        applyThroughClip(*clip, normalize, s);
        const double peak = c.peak > 0.0 ? c.peak : testsupport::libebur128TruePeak(c.audio, rate, c.measured);
        EXPECT_NEAR(20.0 * std::log10(peak * normalize->getGain()), -1.0, 0.02) << "peak " << peak;
    }
}

TEST(NormalizeEffect, SamplePeakAndRmsAsSoxStatsReadThem)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("velk-normalize");
    const auto stats = [&](AudioClip& clip, int channels) {
        return capture("sox -t f32 -r 48000 -c " + std::to_string(channels) + " " + saveRaw(clip, folder, "s.f32") +
                       " -n stats 2>&1");
    };
    {
        auto clip = cliptest::makeClip(tone(2, 48000, 440.0, 0.3f), rate);
        clip->smoothSplices = false;
        applyThroughClip(*clip, normalizer(N::SamplePeak, -6.0f), Selection::fromTimeRange(0, clip->getLength()));
        const auto report = stats(*clip, 2);
        EXPECT_NEAR(findNumber(report, R"(Pk lev dB\s+(-?[0-9.]+))"), -6.0, 0.01) << report;
    }
    // A full-scale tone over whole blocks of 2048: 1.0 after AES17 and the
    // square root of 2 after the mathematical RMS at 0 dB; at -6 dB sox reads
    // the level (3.01 dB less for AES17).
    constexpr int block = 2048;
    struct Case
    {
        int method;
        float target;
        double gain;
        double soxRms;
    };
    for (const Case c : {Case{N::RmsAes17, 0.0f, 1.0, -3.0103}, Case{N::RmsMathematical, 0.0f, std::sqrt(2.0), 0.0},
                         Case{N::RmsAes17, -6.0f, std::pow(10.0, -0.3), -9.0103},
                         Case{N::RmsMathematical, -6.0f, std::sqrt(2.0) * std::pow(10.0, -0.3), -6.0}})
    {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " at " << c.target);
        // 1500 Hz has a whole number of cycles in every block.
        auto clip = cliptest::makeClip(tone(1, 40 * block, 1500.0, 1.0f), rate);
        clip->smoothSplices = false;
        auto normalize = normalizer(c.method, c.target);
        applyThroughClip(*clip, normalize, Selection::fromTimeRange(0, clip->getLength()), block);
        EXPECT_NEAR(normalize->getGain(), c.gain, 2e-4);
        if (c.target < 0.0f)
        {
            const auto report = stats(*clip, 1);
            EXPECT_NEAR(findNumber(report, R"(RMS lev dB\s+(-?[0-9.]+))"), c.soxRms, 0.01) << report;
        }
    }
    // A short last block counts as much as a whole one.
    {
        const int n = 3 * block + 100;
        Signal32 steps(1, n);
        for (int i = 0; i < n; ++i)
            steps.getWritePointer(0)[i] = i < 3 * block ? 0.1f : 0.8f;
        auto clip = cliptest::makeClip(steps, rate);
        auto normalize = normalizer(N::RmsMathematical, 0.0f);
        applyThroughClip(*clip, normalize, Selection::fromTimeRange(0, n), block);
        const double meanSquare = (3.0 * 0.01 + 0.64) / 4.0;
        EXPECT_NEAR(normalize->getGain(), 1.0 / std::sqrt(meanSquare), 1e-4);
    }
}

TEST(NormalizeEffect, MeasuresOnlyTheSelectedChannelsAndMultipliesAll)
{
    auto source = tone(3, 3 * 48000, 700.0, 0.1f);
    // Channel 2 much louder: measured, it would change the gain.
    for (int i = 0; i < source.getNumOfSamples(); ++i)
        source.getWritePointer(1)[i] *= 8.0f;
    auto clip = cliptest::makeClip(source, rate);
    clip->smoothSplices = false;
    Selection s = Selection::fromTimeRange(0, clip->getLength());
    s.setChannelSelection(ChannelSelection{true, false, true});
    auto normalize = normalizer(N::Loudness, -20.0f);
    applyThroughClip(*clip, normalize, s);
    const double expected = std::pow(10.0, (-20.0 - libebur128Loudness(source, {0, 2})) / 20.0);
    EXPECT_NEAR(normalize->getGain(), expected, expected * 2e-3);
    // The processor multiplies every channel; the clip takes back the
    // selected ones.
    const Signal32 processed = normalize->process(source, false);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(processed.getReadPointer(c)[5000], source.getReadPointer(c)[5000] * normalize->getGain()) << c;
    const Signal32 after = cliptest::readClip(*clip);
    for (int c : {0, 2})
        EXPECT_EQ(after.getReadPointer(c)[5000], source.getReadPointer(c)[5000] * normalize->getGain()) << c;
}

TEST(NormalizeEffect, OneProcessorFollowsEachNewChannelSelection)
{
    Signal32 source = tone(2, 2 * 48000, 500.0, 0.05f);
    for (int i = 0; i < source.getNumOfSamples(); ++i)
        source.getWritePointer(1)[i] *= 6.0f;
    auto normalize = normalizer(N::Loudness, -16.0f);
    // Left alone, then both, then right alone, each on a fresh clip.
    const std::vector<std::pair<ChannelSelection, std::vector<int>>> steps = {
        {ChannelSelection{true, false}, {0}}, {ChannelSelection{}, {0, 1}}, {ChannelSelection{false, true}, {1}}};
    for (const auto& [channels, measured] : steps)
    {
        SCOPED_TRACE(measured.size());
        auto clip = cliptest::makeClip(source, rate);
        clip->smoothSplices = false;
        Selection s = Selection::fromTimeRange(0, clip->getLength());
        s.setChannelSelection(channels);
        applyThroughClip(*clip, normalize, s);
        EXPECT_EQ(normalize->getMeasuredChannels(), measured);
        const double expected = std::pow(10.0, (-16.0 - libebur128Loudness(source, measured)) / 20.0);
        EXPECT_NEAR(normalize->getGain(), expected, expected * 2e-3);
    }
}

TEST(NormalizeEffect, LevelsWithoutAGainLeaveTheAudioAsItWas)
{
    struct Case
    {
        const char* what;
        Signal32 audio;
        int method;
        ChannelSelection channels;
    };
    std::vector<Case> cases;
    for (const int method : {N::Loudness, N::TruePeak, N::SamplePeak, N::RmsAes17, N::RmsMathematical})
        cases.push_back({"silence", Signal32(2, 48000, 0.0f), method, {}});
    cases.push_back({"below the absolute gate", tone(2, 2 * 48000, 1000.0, 1e-4f), N::Loudness, {}});
    for (const int method : {N::Loudness, N::TruePeak, N::SamplePeak, N::RmsMathematical})
        cases.push_back({"no channel selected", tone(2, 48000, 1000.0, 0.1f), method, ChannelSelection{false, false}});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.what << ", method " << c.method);
        auto clip = cliptest::makeClip(c.audio, rate);
        clip->smoothSplices = false;
        Selection s = Selection::fromTimeRange(0, clip->getLength());
        s.setChannelSelection(c.channels);
        auto normalize = normalizer(c.method, -10.0f);
        applyThroughClip(*clip, normalize, s);
        EXPECT_EQ(normalize->getGain(), 1.0f);
        EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), c.audio));
    }
}

TEST(NormalizeEffect, ProcessingInformationAndTheGainOfAnalysis)
{
    N normalize;
    const auto info = normalize.getProcessingInfo();
    EXPECT_EQ(info.processingType, ProcessingInfo::AnalysisFirst);
    EXPECT_EQ(info.generatedLength, -1);
    EXPECT_EQ(info.blockLatency, 0);
    // An unchanged format is no failure: a chain would stop at false.
    EXPECT_TRUE(normalize.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    EXPECT_TRUE(normalize.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    // Sample peak 0.5 at -6 dB.
    normalize.setParameterValue(N::Method, N::SamplePeak);
    normalize.setParameterValue(N::TargetLevel, -6.0f);
    normalize.reset();
    Signal32 block(2, 100, 0.25f);
    block.getWritePointer(1)[50] = -0.5f;
    EXPECT_TRUE(normalize.analyze(block, false));
    EXPECT_TRUE(normalize.analyze(Signal32(2, 10, 0.1f), true));
    EXPECT_NEAR(normalize.getGain(), 1.00237f, 1e-5f);
    // Processing multiplies every channel; bypass returns the block itself.
    const Signal32 out = normalize.process(block, false);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[0], 0.25f * normalize.getGain());
    EXPECT_EQ(block.getReadPointer(0)[0], 0.25f);
    EXPECT_EQ(normalize.process(block, true).getData(), block.getData());
}
} // namespace velk::audio
