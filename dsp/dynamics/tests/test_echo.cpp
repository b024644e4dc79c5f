// Multi-tap echo: tap positions and gains to the sample, feedback through the
// bounce and high-cut path, seconds and beats, saved states and unit changes.
#include "core/dsp/IirFilter.h"
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/Echo.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

using namespace velk;
using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
Signal32 impulse(int channels, int length, int channel = 0)
{
    Signal32 s(channels, length, 0.0f);
    s.getWritePointer(channel)[0] = 1.0f;
    return s;
}

// One Echo receives all the blocks in turn, so its delay lines carry echoes from one call into the
// next.
Signal32 render(Echo& e, const Signal32& in, int block)
{
    return runBlocks(in, block, [&](const Signal32& b) { return e.process(b, false); });
}

struct Nonzero
{
    int channel, index;
    float value;
};

// Results are ordered by channel, then by index, and tables compared with them must use the same
// order.
std::vector<Nonzero> nonzeros(const Signal32& s)
{
    std::vector<Nonzero> found;
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            if (s.getReadPointer(c)[i] != 0.0f)
                found.push_back({c, i, s.getReadPointer(c)[i]});
    return found;
}

// Records the index of each description change, duplicates included, and ignores the other
// notifications.
class DescriptionListener : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void parameterDescriptionChanged(int index) override { indices.push_back(index); }
    std::vector<int> indices;
};
} // namespace

TEST(Echo, DefaultImpulseEchoesAtExactPositionsAndGains)
{
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    struct Case
    {
        int channels;
        std::vector<Nonzero> expected;
    };
    // The default tap delays by 0.1 s, 4800 samples, at -6 dB, and its feedback gain is 0.001. In
    // stereo the echo bounces: channel 1 gets the first echo and channel 0 the second, listed
    // earlier because nonzeros goes channel by channel. Mono has nowhere to bounce, so both stay
    // in channel 0.
    const Case cases[] = {
        {2, {{0, 0, 1.0f}, {0, 9600, g * 0.001f}, {1, 4800, g}}},
        {1, {{0, 0, 1.0f}, {0, 4800, g}, {0, 9600, g * 0.001f}}},
    };
    for (const auto& c : cases)
    {
        // The first two sizes are shorter than the delay. With 10000 both echoes fall in the first
        // block, so the second is fed from samples written during the same call.
        for (int block : {512, 4096, 10000})
        {
            Echo e;
            ASSERT_TRUE(e.setFormat(AudioFormat(c.channels, 48000), AudioFormat(c.channels, 48000)));
            const Signal32 out = render(e, impulse(c.channels, 12000), block);
            std::vector<Nonzero> found;
            // Drops residue far below the smallest expected echo, which is about 0.0005.
            for (const auto& n : nonzeros(out))
                if (std::fabs(n.value) > 1e-9f)
                    found.push_back(n);
            ASSERT_EQ(found.size(), c.expected.size()) << c.channels << " channels, block " << block;
            for (size_t i = 0; i < found.size(); ++i)
            {
                EXPECT_EQ(found[i].channel, c.expected[i].channel);
                EXPECT_EQ(found[i].index, c.expected[i].index);
                EXPECT_NEAR(found[i].value, c.expected[i].value, 1e-6f * std::fabs(c.expected[i].value));
            }
        }
    }
}

TEST(Echo, DelayLengthsInSecondsAndBeats)
{
    struct Case
    {
        double rate;
        float tempo;
        int unit;
        float delay;
        int samples;
    };
    // Seconds give delay * rate, beats give delay * 60 / tempo * rate. Half a beat at 90 is a
    // third of a second, 16000 samples at 48 kHz; 0.001 s at 44100 Hz is 44.1 and becomes 44.
    const Case cases[] = {
        {44100, 120, Echo::Seconds, 0.001f, 44},  {44100, 120, Echo::Beats, 1.0f, 22050},
        {48000, 120, Echo::Seconds, 0.1f, 4800},  {48000, 90, Echo::Beats, 0.5f, 16000},
        {48000, 120, Echo::Beats, 8.0f, 192000},  {1000, 120, Echo::Seconds, 0.001f, 1},
    };
    for (const auto& c : cases)
    {
        Echo e;
        e.setProperty(Echo::TempoProperty, c.tempo, false);
        // The unit goes first because it sets the range of the delay: 8 beats is valid, while the
        // range in seconds ends at 5.
        e.setParameterValue(Echo::TimeUnitIndex, float(c.unit));
        e.setParameterValue(Echo::TapDelayBase, c.delay);
        ASSERT_TRUE(e.setFormat(AudioFormat(1, c.rate), AudioFormat(1, c.rate)));
        EXPECT_EQ(e.getTapDelaySamples(0), c.samples) << c.delay << " at " << c.rate;
    }
}

TEST(Echo, ShortDelayEchoesInsideTheBlockAndBlockSplitsDoNotMatter)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
    // 100 samples against a block of 1000, so the feedback has to be read back within the same
    // call.
    e.setParameterValue(Echo::TapDelayBase, 100.0f / 48000.0f);
    e.setParameterValue(Echo::TapFeedbackBase, -6.0f);
    const Signal32 out = e.process(impulse(1, 1000), false);
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    // The first echo carries the tap level alone, and each later one is multiplied by the feedback
    // gain once more. Both are -6 dB here, so echo k has the gain g^k.
    for (int k = 1; k < 10; ++k)
        EXPECT_NEAR(out.getReadPointer(0)[k * 100], g * std::pow(g, float(k - 1)), 1e-6f) << k;

    // Eight taps with bounce, high cut and feedback on noise: any block split
    // gives the same output.
    const auto configure = [](Echo& x) {
        // Delays run from 48 samples at tap 0 to about 1291 at tap 7. High cut is on for odd taps,
        // bounce is off for taps 0, 3 and 6, so the two are mixed in different combinations.
        // Feedback falls from -3 to -10 dB and keeps every loop decaying.
        for (int t = 0; t < Echo::numTaps; ++t)
        {
            x.setParameterValue(Echo::EnableTapBase + t, 1.0f);
            x.setParameterValue(Echo::TapDelayBase + t, 0.001f + 0.0037f * float(t));
            x.setParameterValue(Echo::TapFeedbackBase + t, -3.0f - float(t));
            x.setParameterValue(Echo::TapHighCutEnabledBase + t, float(t % 2));
            x.setParameterValue(Echo::TapHighCutFrequencyBase + t, 2000.0f + 1500.0f * float(t));
            x.setParameterValue(Echo::TapChannelBounceBase + t, float(t % 3 != 0));
        }
    };
    const Signal32 in = noise(2, 30000, 7);
    Echo whole, split;
    configure(whole);
    configure(split);
    whole.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    split.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
    const Signal32 a = whole.process(in, false);
    std::mt19937 rng(3);
    Signal32 b(2, 30000, 0.0f);
    for (int pos = 0; pos < 30000;)
    {
        // Blocks of 1 to 700 samples, cut to what is left, fall both below and above the shorter
        // delays.
        const int n = std::min(30000 - pos, int(rng() % 700) + 1);
        const Signal32 o = split.process(slice(in, pos, n), false);
        for (int c = 0; c < 2; ++c)
            std::copy(o.getReadPointer(c), o.getReadPointer(c) + n, b.getWritePointer(c) + pos);
        pos += n;
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 30000; ++i)
            ASSERT_NEAR(a.getReadPointer(c)[i], b.getReadPointer(c)[i], 1e-5f) << c << " " << i;
}

TEST(Echo, HighCutEchoesFollowTheBiquadToThePowerOfTheirOrder)
{
    Echo e;
    ASSERT_TRUE(e.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
    e.setParameterValue(Echo::TapHighCutEnabledBase, 1.0f);
    e.setParameterValue(Echo::TapHighCutFrequencyBase, 3000.0f);
    // 0 dB feedback leaves the filter as the only change between successive echoes.
    e.setParameterValue(Echo::TapFeedbackBase, 0.0f);
    // Four spans of 4800: the dry impulse, then echoes one to three, each starting its own span.
    const Signal32 out = render(e, impulse(1, 4 * 4800), 512);
    TemporaryFolder folder;
    writeRaw(folder.file("out.f32"), out);
    const IirCoefficients c = IirCoefficients::createLowPass(3000.0, 48000.0, 0.7071067811865);
    std::string b = "[", a = "[";
    char buf[64];
    // The comma expression formats into buf first and then yields it for appending. Seventeen
    // significant digits carry a double through text unchanged, and Python accepts the trailing
    // comma in the list.
    for (double v : c.numerator)
        b += (std::snprintf(buf, sizeof buf, "%.17g,", v), buf);
    for (double v : c.denominator)
        a += (std::snprintf(buf, sizeof buf, "%.17g,", v), buf);
    // Echo n has passed the filter n times and the -6 dB tap level once, hence |h|^n * 10^(-6/20).
    // Padding to 8192 points gives 4097 bins, the same frequencies freqz is asked for. Bins where
    // the reference is at or below -40 dB are left out of the comparison.
    const std::string script = "x = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).astype(float)\n"
                               "b = np.array(" + b + "]); a = np.array(" + a + "])\n"
                               "worst = 0.0\n"
                               "for n in (1, 2, 3):\n"
                               "    seg = x[n * 4800:(n + 1) * 4800]\n"
                               "    S = np.abs(np.fft.rfft(seg, 8192))\n"
                               "    w, h = scipy.signal.freqz(b, a, worN=np.arange(4097) * np.pi / 4096)\n"
                               "    ref = np.abs(h) ** n * 10 ** (-6 / 20)\n"
                               "    ok = 20 * np.log10(ref + 1e-30) > -40\n"
                               "    err = np.abs(20 * np.log10(S[ok] + 1e-30) - 20 * np.log10(ref[ok]))\n"
                               "    worst = max(worst, err.max())\n"
                               "print(worst)\n";
    const auto numbers = parseNumbers(runPython(folder, script));
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_LT(numbers[0], 0.05);
}

TEST(Echo, UnitSwitchesKeepOrConvertTheDelays)
{
    struct Case
    {
        const char* label;
        int from;
        float delay;
        int to;
        bool convert;
        float expected;
    };
    // At tempo 120 a beat lasts 0.5 s, so 3 s becomes 6 beats and 4 beats become 2 s. The last
    // case fixes the order: 8 beats must give 4 s, whereas clamping to 5 first and then converting
    // would give 2.5.
    const Case cases[] = {
        {"0.5 s to beats, kept", Echo::Seconds, 0.5f, Echo::Beats, false, 0.5f},
        {"7 beats to seconds, kept and clamped", Echo::Beats, 7.0f, Echo::Seconds, false, 5.0f},
        {"3 s to beats, converted", Echo::Seconds, 3.0f, Echo::Beats, true, 6.0f},
        {"4 beats to seconds, converted", Echo::Beats, 4.0f, Echo::Seconds, true, 2.0f},
        {"8 beats to seconds converts before clamping", Echo::Beats, 8.0f, Echo::Seconds, true, 4.0f},
    };
    for (const auto& c : cases)
    {
        Echo e;
        e.setProperty(Echo::TempoProperty, 120.0f, false);
        e.setParameterValue(Echo::TimeUnitIndex, float(c.from));
        e.setParameterValue(Echo::TapDelayBase + 2, c.delay);
        DescriptionListener listener;
        e.addListener(&listener);
        // Changing the unit alone keeps the number and clamps it to the new range.
        e.setParameterValue(Echo::TimeUnitIndex, float(c.to));
        // Conversion is requested after the switch, so the processor still has to know the delay
        // as it was before clamping.
        if (c.convert)
            e.registerTimeUnits(true);
        // The listener is declared after the processor and destroyed before it, so it is detached
        // while both are alive.
        e.removeListener(&listener);
        EXPECT_NEAR(e.getParameterValue(Echo::TapDelayBase + 2), c.expected, 1e-5f) << c.label;
        const ParameterDescription d = e.getParameterDescription(Echo::TapDelayBase + 2);
        EXPECT_EQ(d.unit, c.to == Echo::Beats ? "beats" : "s") << c.label;
        EXPECT_FLOAT_EQ(d.maxValue, c.to == Echo::Beats ? 8.0f : 5.0f) << c.label;
        EXPECT_FLOAT_EQ(d.defaultValue, c.to == Echo::Beats ? 1.0f : 0.1f) << c.label;
        // The range belongs to the unit, so all taps must announce a new description, though only
        // tap 2 was given a delay.
        for (int t = 0; t < Echo::numTaps; ++t)
            EXPECT_NE(std::find(listener.indices.begin(), listener.indices.end(), Echo::TapDelayBase + t),
                      listener.indices.end())
                << c.label << " tap " << t;
    }
    // A new tempo alone changes no delay.
    Echo e;
    e.setParameterValue(Echo::TimeUnitIndex, 1.0f);
    e.setParameterValue(Echo::TapDelayBase, 2.0f);
    ASSERT_TRUE(e.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
    e.setProperty(Echo::TempoProperty, 60.0f, false);
    (void)e.process(Signal32(1, 16, 0.0f), false);
    // Two beats in 48000 samples is the length at tempo 120. Had the new tempo of 60 been applied,
    // the count would be 96000.
    EXPECT_EQ(e.getTapDelaySamples(0), 48000);
}

TEST(Echo, StateInBeatsReloadsItsDelaysExactly)
{
    Echo saved;
    saved.setParameterValue(Echo::TimeUnitIndex, 1.0f);
    // The delays run from 7 down to 5.25 beats, all above the 5 s limit. A load that restored them
    // before the unit would clamp them, and the comparison would fail.
    for (int t = 0; t < Echo::numTaps; ++t)
        saved.setParameterValue(Echo::TapDelayBase + t, 7.0f - 0.25f * float(t));
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(saved.saveState(stream));
    // Saving leaves the position behind the written data, so it is rewound before loading.
    stream->setPosition(0);
    Echo loaded;
    ASSERT_TRUE(loaded.loadState(stream));
    EXPECT_EQ(loaded.getTimeUnit(), Echo::Beats);
    for (int t = 0; t < Echo::numTaps; ++t)
        EXPECT_FLOAT_EQ(loaded.getParameterValue(Echo::TapDelayBase + t), 7.0f - 0.25f * float(t)) << t;
}

TEST(Echo, PendingContentFollowsDelayChangesAndBypassLeavesEverything)
{
    // After a 1000-sample block the impulse waits 1400 samples from the
    // line's front in both cases. Shortening to 2400 drops the oldest pending
    // samples, lengthening appends silence after them: the first echo stays
    // at 1400 and its feedback echo follows at the new delay.
    struct Case
    {
        int from, to;
        std::vector<int> peaks;
    };
    // With 4800 the impulse is due in 3800 samples after the first block, and dropping 2400 leaves
    // 1400. With 2400 it is due in 1400 and stays there. Later peaks add the new delay: 1400 +
    // 2400 = 3800, then 6200, or 1400 + 4800 = 6200. The next ones fall beyond the 7000 samples
    // rendered.
    const Case cases[] = {{4800, 2400, {1400, 3800, 6200}}, {2400, 4800, {1400, 6200}}};
    for (const auto& c : cases)
    {
        Echo e;
        ASSERT_TRUE(e.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
        e.setParameterValue(Echo::DryLevelIndex, -60.0f);
        e.setParameterValue(Echo::TapFeedbackBase, -6.0f);
        e.setParameterValue(Echo::TapDelayBase, float(c.from) / 48000.0f);
        (void)e.process(impulse(1, 1000), false);
        e.setParameterValue(Echo::TapDelayBase, float(c.to) / 48000.0f);
        // A bypassed block in between changes nothing.
        const Signal32 probe = noise(1, 300, 1);
        const Signal32 same = e.process(probe, true);
        // Compares addresses, not samples: a bypassed call must hand back the input's own buffer.
        // Had those 300 samples advanced the line, the first peak would come at 1100 instead of
        // 1400.
        EXPECT_EQ(same.getReadPointer(0), probe.getReadPointer(0));
        const Signal32 rest = e.process(Signal32(1, 7000, 0.0f), false);
        std::vector<int> peaks;
        // The third echo, at three times -6 dB, is still about 0.126, so the limit catches every
        // expected peak.
        for (int i = 0; i < 7000; ++i)
            if (std::fabs(rest.getReadPointer(0)[i]) > 0.05f)
                peaks.push_back(i);
        EXPECT_EQ(peaks, c.peaks) << c.from << " to " << c.to;
    }
}

TEST(Echo, RefusedFormatsAndUnformattedUseAreSafe)
{
    Echo e;
    const Signal32 in = noise(2, 256, 2);
    const Signal32 out = e.process(in, false);
    // Without a format the input buffer itself comes back, as with bypass.
    EXPECT_EQ(out.getReadPointer(0), in.getReadPointer(0));
    ASSERT_TRUE(e.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    // 0.2 s would be 9600 samples. The count still reads 4800 below, so neither setting the
    // parameter nor a refused format changes the delay in use.
    e.setParameterValue(Echo::TapDelayBase, 0.2f);
    EXPECT_FALSE(e.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
    EXPECT_EQ(e.getTapDelaySamples(0), 4800);
    EXPECT_THROW(e.setParameterValue(59, 0.0f), std::out_of_range);
    EXPECT_EQ(e.getName(), "Echo");
}

TEST(Echo, FeedbackLineEqualsItsRecurrenceSampleBySample)
{
    // s_c'[n] = H(x_c[n] + g s_c[n - D]) with c' the bounced channel, and the
    // output gains s_c[n - D]: every delay against block lengths below, at
    // and above it, so the ring wraps inside and between blocks.
    struct Case
    {
        int channels, delay, block;
        bool bounce, highCut;
    };
    // Delays of 511, 512 and 513 sit around the block of 512, though the last is run with blocks
    // of 3000. Delay 7 in a block of 100 feeds back many times within one call, and blocks of one
    // sample test the state kept between calls.
    const Case cases[] = {{1, 1, 1, false, false},   {2, 7, 100, true, true},     {2, 48, 512, true, false},
                          {1, 511, 512, false, true}, {2, 512, 512, false, true},  {2, 513, 3000, true, true},
                          {2, 2400, 512, true, false}, {1, 2400, 1, false, false}, {2, 97, 4096, true, true}};
    // Poles of magnitude sqrt(0.15), about 0.39, make this filter stable. Its gain at zero
    // frequency is 0.75 / 0.75 = 1.
    FeedbackDelay<float>::Biquad q;
    q.b0 = 0.2;
    q.b1 = 0.35;
    q.b2 = 0.2;
    q.a1 = -0.4;
    q.a2 = 0.15;
    for (const auto& k : cases)
    {
        const int length = 12000;
        const Signal32 in = noise(k.channels, length, unsigned(k.delay));
        const float gain = 0.7f, g = 0.6f;
        // The recurrence, one sample at a time.
        std::vector<std::vector<float>> s(size_t(k.channels), std::vector<float>(size_t(length), 0.0f));
        std::vector<std::array<double, 2>> state(size_t(k.channels), {0.0, 0.0});
        Signal32 expected(k.channels, length, 0.0f);
        for (int n = 0; n < length; ++n)
            for (int c = 0; c < k.channels; ++c)
            {
                // Nothing has entered the line during the first delay samples, so it reads as
                // silence.
                const float delayed = n >= k.delay ? s[size_t(c)][size_t(n - k.delay)] : 0.0f;
                expected.getWritePointer(c)[n] += gain * delayed;
                // Bounce needs two channels and has no effect in mono.
                const int to = k.bounce && k.channels == 2 ? 1 - c : c;
                float fed = in.getReadPointer(c)[n] + g * delayed;
                if (k.highCut)
                {
                    // Filter state belongs to the channel written to, not the one read from, which
                    // matters once the channels cross.
                    auto& [s1, s2] = state[size_t(to)];
                    // y needs the old s1, and the new s1 needs the old s2, so these three
                    // statements must keep their order. The filter works in double and the line
                    // stores float; the exact comparison below depends on the same precision at
                    // each step.
                    const double x = fed, y = q.b0 * x + s1;
                    s1 = q.b1 * x - q.a1 * y + s2;
                    s2 = q.b2 * x - q.a2 * y;
                    fed = float(y);
                }
                // The delay is at least one sample, so nothing written at n is read at n and the
                // order of the channels does not matter.
                s[size_t(to)][size_t(n)] = fed;
            }
        FeedbackDelay<float> line;
        // Reserves exactly the delay in use, leaving no slack beyond what the line itself adds.
        line.reserve(k.channels, k.delay);
        line.setDelayLength(k.delay);
        line.feedbackGain = g;
        line.setFilter(q);
        Signal32 got(k.channels, length, 0.0f);
        for (int start = 0; start < length; start += k.block)
        {
            const int n = std::min(k.block, length - start);
            // In mono, channels - 1 is 0 and both entries point to the same channel, so no pointer
            // is taken from a channel that does not exist.
            const float* x[2] = {in.getReadPointer(0) + start, in.getReadPointer(k.channels - 1) + start};
            float* y[2] = {got.getWritePointer(0) + start, got.getWritePointer(k.channels - 1) + start};
            line.process(x, y, k.channels, n, gain, k.bounce, k.highCut);
        }
        for (int c = 0; c < k.channels; ++c)
            for (int n = 0; n < length; ++n)
                ASSERT_EQ(got.getReadPointer(c)[n], expected.getReadPointer(c)[n])
                    << "delay " << k.delay << ", block " << k.block << ", channel " << c << ", sample " << n;
    }
}
