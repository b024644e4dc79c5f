// The x42 phase rotator beside adaptive phase rotation, hosted through
// JuceProcessorWrapper as every plug-in of the program is (lv2apply does not
// run it): the crest factor it reaches on the same waveform is reported.

#include "dsp/dynamics/PhaseRotation.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "support/DynamicsTestTools.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// The test drives one synthetic waveform through three routes and compares peak over RMS: adaptive
// rotation, a second processor locked at the angle the first one reports, and a hosted LV2 plug-in
// swept over many angles. runBlocks feeds a processor and joins its output, and measure turns a
// stretch of it into a Level. The stretch is fixed in input time, and each output is read later by
// that processor's own latency, so the figures cover the same audio. The order matters: the
// adaptive run comes first, because its angle sets the fixed run and the first two peer runs.
constexpr double kRate = 48000.0;

// The fundamental and eleven harmonics in cosine phase: one-sided peaks.
std::vector<float> pulseTrain(int n)
{
    // At i = 0 every cosine is 1, so v is 1 + 1/2 + ... + 1/12, about 3.10, and the sample is
    // about 0.62. Half a period later the terms alternate in sign and the sample is only near
    // -0.13. That lopsided shape gives a phase rotation something to lower.
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int k = 1; k <= 12; ++k)
            v += std::cos(2.0 * std::numbers::pi * 110.0 * k * i / kRate) / k;
        x[static_cast<size_t>(i)] = static_cast<float>(0.2 * v);
    }
    return x;
}

struct Level
{
    double crest, rms;
};

// Works on the half-open range [from, to), which must not be empty and must lie inside x, since
// the sum is divided by its length and no index is checked. A full-scale sine would give a crest
// of about 1.41.
Level measure(const std::vector<float>& x, size_t from, size_t to)
{
    double peak = 0.0, sum = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
        sum += static_cast<double>(x[i]) * x[i];
    }
    const double rms = std::sqrt(sum / static_cast<double>(to - from));
    return {peak / rms, rms};
}

// The processor over the signal in 512-sample blocks, padded by `tail`.
std::vector<float> runBlocks(BaseAudioProcessor& p, const std::vector<float>& x, int tail)
{
    // The zeros after the signal push out what a delayed processor still holds; with tail equal to
    // the latency, the last input sample reaches the output.
    std::vector<float> padded = x;
    padded.resize(x.size() + static_cast<size_t>(tail), 0.0f);
    dyntest::Collector out;
    const int n = static_cast<int>(padded.size());
    for (int at = 0; at < n; at += 512)
    {
        // The last block is shorter when the length is no multiple of 512: 240000 samples end in a
        // block of 384.
        const int b = std::min(512, n - at);
        Signal32 block(1, b);
        std::copy_n(padded.data() + at, b, block.getWritePointer(0));
        out.add(p.process(block, false));
    }
    // A processor that returned nothing gives an empty vector, which the caller has to check
    // before it indexes.
    return out.rows.empty() ? std::vector<float>() : out.rows[0];
}
} // namespace

TEST(PhaseRotationPeer, X42PhaseRotatorOnThePulseTrain)
{
    const int n = 5 * 48000;
    const std::vector<float> x = pulseTrain(n);

    PhaseRotation ours;
    ASSERT_TRUE(ours.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
    // The latency is read once the format is set, then serves twice: as the padding of the run and
    // as the offset of the measured stretch.
    const int delay = ours.getProcessingInfo().outputLatency;
    const auto y = runBlocks(ours, x, delay);
    // Every signal over the same stretch of input time: past the start-up
    // and a filter length before the end, where a quadrature of the cut-off
    // signal rings.
    const size_t settle = 2 * static_cast<size_t>(ours.getFilterLength());
    // settle skips two filter lengths and end drops one, so the measured stretch exists only while
    // three filter lengths fit into the 240000 samples.
    const size_t end = x.size() - static_cast<size_t>(ours.getFilterLength());
    const Level before = measure(x, settle, end);
    const Level after = measure(y, static_cast<size_t>(delay) + settle, static_cast<size_t>(delay) + end);
    // Read after runBlocks, so that it holds the angle left by the adaptive run over this signal.
    const float angle = ours.getParameterValue(PhaseRotation::FirstRotation);
    // Ours fixed at that angle.
    PhaseRotation fixed;
    // Mode and angle are set before setFormat, so the processor is already fixed when the first
    // block arrives.
    fixed.setParameterValue(PhaseRotation::Mode, 1.0f);
    fixed.setParameterValue(PhaseRotation::FirstRotation, angle);
    ASSERT_TRUE(fixed.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
    const int fixedDelay = fixed.getProcessingInfo().outputLatency;
    const auto f = runBlocks(fixed, x, fixedDelay);
    const Level atAngle = measure(f, static_cast<size_t>(fixedDelay) + settle, static_cast<size_t>(fixedDelay) + end);

    // Declared ahead of the format manager, the plug-in list and the factory, so it is destroyed
    // after them and JUCE stays initialised for as long as any hosted object lives.
    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    hosting::addPlatformFormats(formats);
    // The factory is given plain pointers to the two locals above, which therefore have to outlive
    // it and every wrapper built from it.
    auto factory = std::make_shared<JuceProcessorFactory>(&known, &formats);
    const std::string identifier =
        enginetest::addPluginType(formats, known, hosting::lv2FormatName, "http://gareus.org/oss/lv2/phaserotate");
    ASSERT_FALSE(identifier.empty()) << "x42 phaserotate (x42-plugins) is not installed";

    // The peer at our angle (either sign convention) and at its best angle
    // in 5 degree steps; as an all-pass it keeps the level.
    auto peerAt = [&](float degrees) {
        // A new instance for each angle starts without filter history or parameter values from the
        // previous one.
        JuceProcessorWrapper peer(factory, identifier);
        EXPECT_TRUE(peer.hasInstance()) << "x42 phaserotate did not load";
        // ASSERT macros return void and cannot be used in a lambda that returns a Level, so
        // failures are recorded with EXPECT and a crest of 0 marks the result as unusable.
        if (!peer.hasInstance())
            return Level{0.0, 0.0};
        // Matches the block length that runBlocks uses.
        peer.setEstimatedBlockSize(512);
        peer.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate));
        std::string error;
        bool found = false;
        for (auto* parameter : peer.pluginInstance->getParameters())
            if (parameter->getName(64) == "Angle")
            {
                // setValueNotifyingHost takes a normalised value from 0 to 1, so the degrees go
                // through the parameter's own text conversion first.
                parameter->setValueNotifyingHost(parameter->getValueForText(juce::String(degrees)));
                found = true;
            }
        EXPECT_TRUE(found) << "x42 phaserotate has no \"Angle\"";
        const int latency = peer.getProcessingInfo().outputLatency;
        const auto z = runBlocks(peer, x, latency);
        EXPECT_EQ(z.size(), x.size() + static_cast<size_t>(latency));
        // measure reads up to latency + end without a bounds check, so a shorter output has to
        // stop here.
        if (z.size() < static_cast<size_t>(latency) + end)
            return Level{0.0, 0.0};
        return measure(z, static_cast<size_t>(latency) + settle, static_cast<size_t>(latency) + end);
    };
    const Level plus = peerAt(angle), minus = peerAt(-angle);
    double best = 1e9, bestAngle = 0.0;
    // Runs from -180 to 175, which is 72 angles; 180 is left out because it is the same rotation
    // as -180.
    for (int degrees = -180; degrees < 180; degrees += 5)
    {
        const Level l = peerAt(static_cast<float>(degrees));
        // A crest of 0 comes from a failed run and would otherwise win as the lowest; a NaN fails
        // the first comparison too.
        if (l.crest > 0.0 && l.crest < best)
        {
            best = l.crest;
            bestAngle = degrees;
        }
    }
    for (const Level& l : {plus, minus})
        EXPECT_NEAR(20.0 * std::log10(l.rms / before.rms), 0.0, 0.5) << "the peer keeps the level";
    std::cout << "[ report ] pulse train crest factor " << before.crest << ": adaptive rotation " << after.crest
              << " (" << angle << " degrees), fixed at that angle " << atAngle.crest << "; x42 phaserotate at +/-" << angle << " degrees " << plus.crest << " / "
              << minus.crest << ", its best in 5 degree steps " << best << " at " << bestAngle << " degrees\n";
    // The smaller of the two is taken because the peer may count its angle in the opposite
    // direction.
    EXPECT_LT(std::min(plus.crest, minus.crest), before.crest) << "at our angle the peer lowers the peaks too";
    // The one percent leaves room for small differences: against a peer crest of 3.00, anything
    // below 3.03 passes.
    EXPECT_LT(after.crest, best * 1.01) << "adaptive rotation reaches the peer's lowest crest";
    EXPECT_LT(atAngle.crest, best * 1.01) << "fixed rotation at the found angle reaches the peer's lowest crest";
}
