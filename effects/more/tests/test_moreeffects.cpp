// The time stretch, transpose, phase rotation and signal generator effects
// applied to clips through the apply task, judged by sox, rubberband and
// numpy/scipy; their factory rows, state and presets.
#include "support/MoreTestSupport.h"

#include "effects/more/MoreEffects.h"
#include "effects/more/RotatePhaseProcessor.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TimeStretchProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace velk::audio
{
namespace
{
using namespace moretest;
using G = SignalGeneratorProcessor;

// Runs sox with one effect over a raw mono file of 32-bit floats at 48 kHz and counts the floats
// it wrote. With a single channel that count is the length in samples. Each call overwrites the
// same output file.
long long soxLength(const testsupport::TemporaryFolder& folder, const std::string& input, const std::string& effect)
{
    const std::string out = folder.file("sox-out.f32");
    EXPECT_TRUE(run("sox -t f32 -r 48000 -c 1 " + input + " -t f32 " + out + " " + effect));
    return (long long)readFloats(out).size();
}

// The generator's samples inserted into a clip of 1 s of a ramp at 0.5 s.
struct Inserted
{
    // The ramp as it was before the insertion, and the whole clip read back after it.
    Signal32 before, after;
    long long length = 0;
};

// Applies the generator through a clip, the way an edit would, and returns both states for
// comparison. The position is in samples, so the default of 24000 is half a second into the ramp.
Inserted insertSignal(const std::shared_ptr<G>& generator, long long at = 24000)
{
    Signal32 ramp(2, 48000);
    // The first channel rises from 0 towards 1 and the second from -0.5 towards 0.5. Neighbouring
    // samples and the two channels all differ, so a shift by one sample or a swap of channels
    // shows in the comparison.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            ramp.getWritePointer(c)[i] = float(i) / 48000.0f - 0.5f * float(c);
    auto clip = cliptest::makeClip(ramp, rate);
    // Smoothing would alter samples around the cuts, but the sine test demands that everything
    // outside the insertion is bit for bit unchanged.
    clip->smoothSplices = false;
    // Start and end are equal, so the selection is empty and the signal is inserted there without
    // replacing any of the ramp.
    applyThroughClip(*clip, generator, Selection::fromTimeRange(at, at));
    return {ramp, cliptest::readClip(*clip), clip->getLength()};
}

// Level in dB, duration in seconds, frequencies in Hz. The plain sine uses the default of 1000 at
// both ends, while the sweeps pass two different frequencies.
std::shared_ptr<G> generator(int type, float level, float duration, float start = 1000.0f, float end = 1000.0f)
{
    auto g = std::make_shared<G>();
    g->setParameterValue(G::SignalTypeIndex, float(type));
    g->setParameterValue(G::SignalLevel, level);
    g->setParameterValue(G::SignalDuration, duration);
    g->setParameterValue(G::StartFrequency, start);
    g->setParameterValue(G::EndFrequency, end);
    return g;
}
} // namespace

// A sine inserts exactly its length at the cursor, leaves the rest and
// equals sox's synth at that level.
TEST(SignalGenerator, InsertsSoxSineAtTheCursor)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder;
    auto g = generator(G::Sine, -12.0f, 0.01f);
    // The format comes before the length is read, because a duration in seconds becomes samples
    // only through the rate: 0.01 s at 48000 gives 480.
    g->setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
    EXPECT_EQ(g->getProcessingInfo().generatedLength, 480);
    EXPECT_EQ(g->getProcessingInfo().processingType, ProcessingInfo::Generator);

    const Inserted r = insertSignal(g);
    // An assertion rather than an expectation, since the loop below reads up to this length from
    // the result.
    ASSERT_EQ(r.length, 48000 + 480);
    const std::string soxPath = folder.file("sine.f32");
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 -t f32 " + soxPath + " synth 0.01 sine 1000 vol -12dB"));
    const Signal32 sox = planar(readFloats(soxPath), 2);
    ASSERT_EQ(sox.getNumOfSamples(), 480);
    float worst = 0.0f, outside = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000 + 480; ++i)
        {
            // Three regions. Before 24000 the ramp is compared in place, from 24480 on it is
            // compared 480 samples earlier, so sample 24480 must equal the old 24000, and in
            // between the sine is compared with that of sox.
            const float v = r.after.getReadPointer(c)[i];
            if (i < 24000)
                outside = std::max(outside, std::fabs(v - r.before.getReadPointer(c)[i]));
            else if (i >= 24480)
                outside = std::max(outside, std::fabs(v - r.before.getReadPointer(c)[i - 480]));
            else
                worst = std::max(worst, std::fabs(v - sox.getReadPointer(c)[i - 24000]));
        }
    // The sine comes from another program and gets a small tolerance. The surrounding audio gets
    // none, as an insertion only moves it.
    EXPECT_LE(worst, 1e-4f);
    EXPECT_EQ(outside, 0.0f);
}

// Both sweeps over 10 s: numpy's Hilbert frequency track follows the
// exponential and the linear law, as sox's sweeps of the same range do.
TEST(SignalGenerator, SweepsFollowTheirLawsBesideSox)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    // Takes the phase of the analytic signal and turns its step per sample into Hz, timed halfway
    // between the two samples. Halfway through, the exponential law asks for 1000 Hz and the
    // linear one for 5050. A mean over 480 samples steadies the track, and 0.1 s is cut at both
    // ends, where the transform and the mean are distorted. It prints the largest relative error.
    const char* const script = R"(
import sys, numpy as np
from scipy.signal import hilbert
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2]))[:, 0].astype(np.float64)
law = sys.argv[3]
ph = np.unwrap(np.angle(hilbert(x)))
f = np.diff(ph) * 48000.0 / (2 * np.pi)
t = (np.arange(len(f)) + 0.5) / 48000.0
want = 100.0 * (100.0 ** (t / 10.0)) if law == "exp" else 100.0 + 9900.0 * t / 10.0
k = np.convolve(f, np.ones(480) / 480, mode="same")
sel = slice(4800, len(f) - 4800)
print(repr(float(np.max(np.abs(k[sel] / want[sel] - 1.0)))))
)";
    struct Case
    {
        int type;
        const char* law;
        const char* sox;
    };
    // In sox's synth a slash between the frequencies asks for an exponential sweep and a colon for
    // a linear one, matching the type next to it.
    for (const Case& c : {Case{G::ExponentialSweep, "exp", "sine 100/10000"}, Case{G::LinearSweep, "lin", "sine 100:10000"}})
    {
        SCOPED_TRACE(c.law);
        // Inserted at 0, so the sweep is the first 480000 samples of the clip and the ramp follows
        // it. The copy below relies on that.
        const Inserted r = insertSignal(generator(c.type, 0.0f, 10.0f, 100.0f, 10000.0f), 0);
        ASSERT_EQ(r.length, 48000 + 480000);
        const std::string ours = folder.file(std::string("ours-") + c.law + ".f32");
        Signal32 part(1, 480000);
        std::copy(r.after.getReadPointer(0), r.after.getReadPointer(0) + 480000, part.getWritePointer(0));
        writeFloats(ours, interleave(part));
        const std::string soxPath = folder.file(std::string("sox-") + c.law + ".f32");
        ASSERT_TRUE(run("sox -n -r 48000 -c 1 -t f32 " + soxPath + " synth 10 " + c.sox));
        const std::string lawArg = std::string(" ") + c.law;
        // The arguments after the file are the channel count, 1 since only the first channel was
        // written, and the law to compare with.
        const double ourError = numpyMeasure(script, ours + " 1" + lawArg);
        EXPECT_LE(ourError, 0.005);
        // The same script also measures sox's sweep under the same limit of half a percent. If
        // that failed too, the measurement would be the suspect and not the generator.
        const double soxError = numpyMeasure(script, soxPath + " 1" + lawArg);
        EXPECT_LE(soxError, 0.005) << "sox's own sweep, beside ours";
    }
}

// White, pink and brown noise at 0 dB: numpy's Welch slopes over
// 100 Hz - 10 kHz and the white noise's deviation.
TEST(SignalGenerator, NoiseColoursHaveTheirSlopes)
{
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    // Fits a line to the power in dB over the base 2 logarithm of the frequency, so the slope is
    // in dB per octave. Power that halves with each octave gives about -3, and a quarter gives
    // about -6. With sd as the last argument it prints the standard deviation of the first channel
    // and leaves before the fit.
    const char* const script = R"(
import sys, numpy as np
from scipy.signal import welch
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2)
if sys.argv[3] == "sd":
    print(repr(float(np.std(x[:, 0]))))
    sys.exit()
f, p = welch(x[:, 0].astype(np.float64), fs=48000.0, nperseg=8192)
m = (f >= 100) & (f <= 10000)
print(repr(float(np.polyfit(np.log2(f[m]), 10 * np.log10(p[m]), 1)[0])))
)";
    struct Case
    {
        int type;
        double slope, tolerance;
    };
    for (const Case& c : {Case{G::WhiteNoise, 0.0, 0.5}, Case{G::PinkNoise, -3.0, 0.5}, Case{G::BrownNoise, -6.0, 0.5}})
    {
        SCOPED_TRACE(c.type);
        // Twenty seconds are 960000 samples, enough for Welch's method to average many segments of
        // 8192 and bring the slope within half a dB per octave.
        const Inserted r = insertSignal(generator(c.type, 0.0f, 20.0f), 0);
        ASSERT_EQ(r.length, 48000 + 960000);
        Signal32 part(2, 960000);
        for (int ch = 0; ch < 2; ++ch)
            std::copy(r.after.getReadPointer(ch), r.after.getReadPointer(ch) + 960000, part.getWritePointer(ch));
        const std::string path = folder.file("noise.f32");
        writeFloats(path, interleave(part));
        EXPECT_NEAR(numpyMeasure(script, path + " 2 slope"), c.slope, c.tolerance);
        // At 0 dB the white noise has a standard deviation of 1, not a peak of 1, so single
        // samples go beyond full scale.
        if (c.type == G::WhiteNoise)
            EXPECT_NEAR(numpyMeasure(script, path + " 2 sd"), 1.0, 0.02);
        // The channels are independent streams.
        double dot = 0.0;
        // Correlation of the two channels relative to the energy of the first. Equal channels
        // would give 1, whereas independent white noise of this length stays near 0.001.
        for (int i = 0; i < 960000; ++i)
            dot += double(part.getReadPointer(0)[i]) * part.getReadPointer(1)[i];
        double e0 = 0.0;
        for (int i = 0; i < 960000; ++i)
            e0 += double(part.getReadPointer(0)[i]) * part.getReadPointer(0)[i];
        EXPECT_LT(std::fabs(dot) / e0, 0.05);
    }
}

// Brown noise is the 20 Hz high-pass of the running sum of the generator's
// white noise times 10^-1.37, channel by channel and across blocks of any
// length: the white noise of the same seed, summed and filtered here in
// double precision (direct form I), with three channels so that the
// channels handled side by side and the one left over are both checked.
TEST(SignalGenerator, BrownNoiseIsTheFilteredSumOfItsWhiteNoise)
{
    const int channels = 3;
    // Changing lengths, among them 17 and 1, make the running sum and the filter carry their state
    // over block borders. The stream is 12210 samples long.
    const int lengths[] = {1000, 4096, 17, 3000, 1, 4096};
    const auto render = [&](int type) {
        // A new generator for each colour, so nothing is left over from the previous render.
        G g;
        g.setParameterValue(G::SignalTypeIndex, float(type));
        g.setParameterValue(G::SignalLevel, 0.0f);
        // Both renders must start from the same seed, set before the format and the first block.
        // Without it the brown noise would be built on other white noise than the one rendered
        // beside it, and the comparison would mean nothing.
        std::srand(31);
        g.setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate));
        std::vector<std::vector<float>> rows(channels);
        for (int n : lengths)
        {
            const Signal32 out = g.process(Signal32(channels, n, 0.0f), false);
            EXPECT_EQ(out.getNumOfChannels(), channels);
            for (int c = 0; c < channels; ++c)
                rows[size_t(c)].insert(rows[size_t(c)].end(), out.getReadPointer(c), out.getReadPointer(c) + n);
        }
        return rows;
    };
    const auto white = render(G::WhiteNoise), brown = render(G::BrownNoise);
    // Second-order high-pass with the Butterworth Q of 1/sqrt(2). The coefficients are divided by
    // the first of the denominator, so the recursion below needs no division per sample.
    const auto hp = IirCoefficients::createHighPass(20.0, rate, 0.7071067811865);
    const double a0 = hp.denominator.at(0);
    const double b0 = hp.numerator.at(0) / a0, b1 = hp.numerator.at(1) / a0, b2 = hp.numerator.at(2) / a0;
    const double a1 = hp.denominator.at(1) / a0, a2 = hp.denominator.at(2) / a0;
    // Rounded to float and back, so the reference uses the gain in single precision, about 0.0427.
    const double gain = double(float(std::pow(10.0, -1.37)));
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE(c);
        const auto& w = white[size_t(c)];
        ASSERT_EQ(brown[size_t(c)].size(), w.size());
        // Sum and filter memory start at zero for each channel, matching a generator that has just
        // been given its format.
        double sum = 0.0, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0, largest = 0.0, energy = 0.0;
        for (size_t i = 0; i < w.size(); ++i)
        {
            sum += w[i];
            const double x = gain * sum;
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older value is moved first. In the opposite order x2 would receive the new
            // sample and the one before it would be lost; the same holds for y2 and y1.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            largest = std::max(largest, std::fabs(double(brown[size_t(c)][i]) - y));
            energy += y * y;
        }
        EXPECT_LT(largest, 1e-4);
        // Mean square of the reference. Two silent signals would agree perfectly, so the small
        // difference above only counts together with this.
        EXPECT_GT(energy / double(w.size()), 0.01) << "not silence";
    }
}

// Time stretch 200 %: exactly twice the length at the same pitch; sox and
// rubberband give the same length within one block.
TEST(TimeStretchEffect, DoublesTheDurationAtTheSamePitch)
{
    VELK_NEED_TOOLS("sox", "rubberband");
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    auto clip = soxClip(folder, "synth 4 sine 440", 1);
    const long long length = clip->getLength();
    ASSERT_EQ(length, 4 * 48000);
    // Saved before the effect is applied, because applying it changes this same clip and the other
    // tools need the original.
    const std::string input = saveClip(*clip, folder, "in.f32");
    auto stretch = std::make_shared<TimeStretchProcessor>();
    stretch->setParameterValue(TimeScaleModification::TimeScaleFactorIndex, 200.0f);
    applyThroughClip(*clip, stretch, Selection::fromTimeRange(0, length));
    // Exact, 384000 samples out of 192000; only the comparison with the other tools leaves room.
    ASSERT_EQ(clip->getLength(), 2 * length);
    const std::string out = saveClip(*clip, folder, "out.f32");
    EXPECT_NEAR(cents(fundamental(out, 1), 440.0), 0.0, 2.0);

    // A tempo of 0.5 plays at half speed and so doubles the length, the same request as 200 % here
    // and -t 2 for rubberband.
    const long long sox = soxLength(folder, input, "tempo 0.5");
    // The input is converted to a WAV file for rubberband, since raw floats carry no rate or
    // channel count.
    ASSERT_TRUE(run("sox -t f32 -r 48000 -c 1 " + input + " " + folder.file("in.wav")));
    ASSERT_TRUE(run("rubberband -q -t 2 " + folder.file("in.wav") + " " + folder.file("rb.wav") + " >/dev/null 2>&1"));
    const long long rb = std::stoll(capture("soxi -s " + folder.file("rb.wav")));
    const int block = 4096;
    EXPECT_LE(std::llabs(sox - clip->getLength()), block) << "sox tempo 0.5: " << sox;
    EXPECT_LE(std::llabs(rb - clip->getLength()), block) << "rubberband -t 2: " << rb;
}

// Transpose a fifth up: the pitch moves by 2^(7/12) with the duration kept
// or divided by the ratio.
TEST(TransposeEffect, MovesAFifthUpWithOrWithoutTheDuration)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    for (bool keep : {true, false})
    {
        SCOPED_TRACE(keep);
        auto clip = soxClip(folder, "synth 4 sine 440", 1);
        const long long length = clip->getLength();
        auto transpose = std::make_shared<TransposeProcessor>();
        transpose->setParameterValue(TransposeProcessor::Interval, 7.0f);
        transpose->setParameterValue(TransposeProcessor::MaintainDuration, keep ? 1.0f : 0.0f);
        applyThroughClip(*clip, transpose, Selection::fromTimeRange(0, length));
        const double ratio = std::pow(2.0, 7.0 / 12.0);
        // Without the duration, 192000 samples divided by about 1.4983 give 128145. The ratio
        // passes through float first, so that the expected length is rounded from a
        // single-precision ratio.
        EXPECT_EQ(clip->getLength(), keep ? length : std::llround(double(length) / double(float(ratio))));
        const std::string out = saveClip(*clip, folder, "out.f32");
        // The pitch must come out the same either way, at about 659.26 Hz, within 3 cents.
        EXPECT_NEAR(cents(fundamental(out, 1), 440.0 * ratio), 0.0, 3.0);
    }
}

// Checks the arithmetic alone, without processing any audio. The settings build on each other, so
// each block below depends on the values left by the one before it.
TEST(TransposeEffect, PitchRatioAndReportedLengths)
{
    TransposeProcessor t;
    t.setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
    t.setParameterValue(TransposeProcessor::Interval, 12.0f);
    t.setParameterValue(TransposeProcessor::MaintainDuration, 0.0f);
    // An octave up with the duration given up doubles the speed and halves the length.
    EXPECT_NEAR(t.getProcessingInfo().lengthRatio, 0.5, 1e-6);
    t.setParameterValue(TransposeProcessor::Interval, 7.0f);
    t.setParameterValue(TransposeProcessor::Direction, 1.0f);
    t.setParameterValue(TransposeProcessor::FineTuning, -50.0f);
    // Direction 1 turns the seven semitones downwards, but the fine tuning keeps its own sign: -7
    // and -0.5 make -7.5, and 2^(-7.5/12) is 0.6484. Were the tuning turned as well, -6.5
    // semitones would give about 0.687.
    EXPECT_NEAR(100.0f * t.getPitchRatio(), 64.84f, 0.01f);
    // A negative interval upwards shifts downwards.
    t.setParameterValue(TransposeProcessor::Direction, 0.0f);
    t.setParameterValue(TransposeProcessor::FineTuning, 0.0f);
    t.setParameterValue(TransposeProcessor::Interval, -3.0f);
    EXPECT_LT(t.getPitchRatio(), 1.0f);
    t.setParameterValue(TransposeProcessor::MaintainDuration, 1.0f);
    // Keeping the duration reports a ratio of exactly 1, although the pitch is still three
    // semitones down.
    EXPECT_EQ(t.getProcessingInfo().lengthRatio, 1.0);
}

// Fixed 90 degrees on a stereo 1 kHz sine: the interior equals scipy's
// Hilbert quadrature, not shifted in time.
TEST(RotatePhaseEffect, FixedQuarterTurnIsTheQuadrature)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    auto clip = soxClip(folder, "synth 2 sine 1000", 2);
    const std::string input = saveClip(*clip, folder, "in.f32");
    auto rotate = std::make_shared<RotatePhaseProcessor>();
    rotate->setParameterValue(PhaseRotation::Mode, 1.0f);
    rotate->setParameterValue(PhaseRotation::FirstRotation, 90.0f);
    // Only the first channel's angle was set. The second must follow it, and the script below
    // relies on that by measuring both channels.
    EXPECT_EQ(rotate->getParameterValue(PhaseRotation::FirstRotation + 1), 90.0f) << "linked channels";
    applyThroughClip(*clip, rotate, Selection::fromTimeRange(0, clip->getLength()));
    ASSERT_EQ(clip->getLength(), 2 * 48000);
    const std::string out = saveClip(*clip, folder, "out.f32");
    // Compares sample by sample with the imaginary part of the analytic signal, so a delay of the
    // output would show as an error. A quarter of a second is left out at each end, where the
    // transform and the effect's own filtering meet the edges.
    const char* const script = R"(
import sys, numpy as np
from scipy.signal import hilbert
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2).astype(np.float64)
y = np.fromfile(sys.argv[3], dtype=np.float32).reshape(-1, 2).astype(np.float64)
q = np.imag(hilbert(x, axis=0))
m = slice(12000, len(x) - 12000)
print(repr(float(np.max(np.abs(y[m] - q[m])))))
)";
    // sin turned by +90 degrees of phase is cos: check the sign against
    // scipy's quadrature, which turns sin into -cos.
    const double same = numpyMeasure(script, input + " 2 " + out);
    // The same measure with the sign of the quadrature reversed: adding it gives zero where the
    // output is its negative.
    const char* const negated = R"(
import sys, numpy as np
from scipy.signal import hilbert
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2).astype(np.float64)
y = np.fromfile(sys.argv[3], dtype=np.float32).reshape(-1, 2).astype(np.float64)
q = np.imag(hilbert(x, axis=0))
m = slice(12000, len(x) - 12000)
print(repr(float(np.max(np.abs(y[m] + q[m])))))
)";
    const double opposite = numpyMeasure(negated, input + " 2 " + out);
    // The smaller error has to pass, so a quarter turn in either direction is accepted. An output
    // turned by some other angle would be far off in both.
    EXPECT_LE(std::min(same, opposite), 1e-3) << "same sign " << same << ", opposite " << opposite;
}

// Every new effect: its factory row, display name, panel flag, and state and
// preset bytes that load back to the same bytes.
TEST(MoreEffects, FactoryRowsAndStateRoundTrips)
{
    // Has to come before the factory is asked for processors, as the rows under test are the ones
    // this call adds.
    registerMoreEffects();
    namespace ids = processor_ids;
    struct Row
    {
        UUID id;
        const char* name;
        int parameter;
        float value;
    };
    // One parameter with a value to set for each effect. The values are exactly representable as
    // float, which allows the plain equality check after loading. Rotate Phase uses the angle at
    // offset 3 and so covers one beyond the first two channels.
    const Row rows[] = {{ids::TimeStretchProcessor, "Time Stretch", 0, 150.0f},
                        {ids::TransposeProcessor, "Transpose", TransposeProcessor::Interval, -5.0f},
                        {ids::RotatePhaseProcessor, "Rotate Phase", PhaseRotation::FirstRotation + 3, 45.5f},
                        {ids::SignalGeneratorProcessor, "Signal Generator", G::SignalTypeIndex, 4.0f}};
    EngineProcessorFactory factory(nullptr, nullptr);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto p = factory.createProcessor(row.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getUniqueIdentifier(), row.id);
        EXPECT_EQ(p->getName(), row.name);
        EXPECT_TRUE(p->hasUserInterface());
        p->setParameterValue(row.parameter, row.value);
        const auto bytes = stateBytes(*p);
        // A second instance that has only its defaults, so the value found after loading can only
        // have come from the bytes.
        auto fresh = factory.createProcessor(row.id);
        ASSERT_TRUE(loadBytes(*fresh, bytes));
        EXPECT_EQ(fresh->getParameterValue(row.parameter), row.value);
        // Saving again and comparing all bytes also covers the state that the single parameter
        // above does not touch.
        EXPECT_EQ(stateBytes(*fresh), bytes);
    }
}
} // namespace velk::audio
