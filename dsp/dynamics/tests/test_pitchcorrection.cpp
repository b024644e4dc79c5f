// Pitch correction: a constant curve against sox's speed, a zero curve
// against the input, the saved curve, curve edits and the safe paths.
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/PitchCorrection.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace velk;
using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// The tests feed sox fixtures or noise through PitchCorrection and check length, pitch, waveform
// and stored state. soxMono makes a fixture, prepare sets range, format and curve in the order
// they depend on each other, and correct runs the padded signal through in blocks. Curve values
// are semitones, and the length follows the pitch as with a tape: 12 doubles the duration and
// halves the frequency, -12 does the reverse. The octave test passes both results through raw
// files to a Python script that judges them.
constexpr double rate = 48000;

// The output format and file name are put in place of the first "{}", which args must contain:
// "sox -D -n {} synth 2" becomes "sox -D -n -r 48000 -c 1 ... -t raw file synth 2". Effects have
// to stand after the braces, since sox expects them behind the output file.
Signal32 soxMono(const TemporaryFolder& folder, const std::string& name, const std::string& args)
{
    const std::string file = folder.file(name);
    int status = 0;
    const std::string out = runCommand(args.substr(0, args.find("{}")) + "-r 48000 -c 1 -e floating-point -b 32 -t raw " + file +
                                           args.substr(args.find("{}") + 2) + " 2>&1",
                                       status);
    // EXPECT rather than ASSERT, because the function returns a value; a failed sox run is
    // reported and the function goes on to read the file.
    EXPECT_EQ(status, 0) << "sox is needed: " << out;
    const auto v = readRaw(file);
    Signal32 s(1, int(v.size()));
    std::copy(v.begin(), v.end(), s.getWritePointer(0));
    return s;
}

// Input, then silence, in 512-sample blocks.
Signal32 correct(PitchCorrection& p, const Signal32& in, int tail)
{
    // The silence behind the input drives out samples that the processor still buffers.
    Signal32 padded(1, in.getNumOfSamples() + tail, 0.0f);
    std::copy(in.getReadPointer(0), in.getReadPointer(0) + in.getNumOfSamples(), padded.getWritePointer(0));
    return runBlocks(padded, 512, [&](const Signal32& b) { return p.process(b, false); });
}

// The curve comes last because its size depends on the frame size, which is read once the format
// is set. The extra value covers a partial last frame: 96000 samples in 256-sample frames give 375
// + 1 = 376 values. The ASSERT leaves only this helper, not the calling test.
void prepare(PitchCorrection& p, int samples, float value)
{
    p.setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, samples), false);
    ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    p.setCurve(std::vector<float>(size_t(samples / p.getFrameSize() + 1), value));
}
} // namespace

TEST(PitchCorrection, ConstantOctaveCurveMatchesSoxSpeed)
{
    TemporaryFolder folder;
    const Signal32 in = soxMono(folder, "in.f32", "sox -D -n {} synth 2 sawtooth 220 lowpass 4000 gain -6");
    PitchCorrection p;
    prepare(p, in.getNumOfSamples(), 12.0f);
    // 12 semitones give 2^(12/12) = 2 output samples per input sample.
    EXPECT_NEAR(p.getProcessingInfo().lengthRatio, 2.0, 1e-9);
    const Signal32 out = correct(p, in, 2048);
    // With 96000 input samples and 2048 of silence the target is 196096, give or take two frames.
    EXPECT_NEAR(double(out.getNumOfSamples()), 2.0 * (in.getNumOfSamples() + 2048), 2.0 * p.getFrameSize());
    writeRaw(folder.file("ours.f32"), out);
    int status = 0;
    runCommand("sox -D -r 48000 -c 1 -e floating-point -b 32 -t raw " + folder.file("in.f32") +
                   " -e floating-point -b 32 -t raw " + folder.file("sox.f32") + " speed 0.5 2>&1",
               status);
    ASSERT_EQ(status, 0) << "sox speed failed";
    // The first figure is the strongest peak between 60 and 400 Hz in the middle of our output,
    // refined by a parabola because one bin is 0.73 Hz wide. For the second, the inner part of the
    // sox signal is slid along ours to find the best lag, a gain is fitted, and the remainder
    // counts as noise. Delay and level differences are thus left out of the ratio.
    const std::string script =
        "x = np.fromfile('" + folder.file("ours.f32") + "', dtype=np.float32).astype(float)\n"
        "y = np.fromfile('" + folder.file("sox.f32") + "', dtype=np.float32).astype(float)\n"
        "n = 65536; m = len(y) // 2\n"
        "S = np.abs(np.fft.rfft(x[m - n // 2:m + n // 2] * np.hanning(n))) + 1e-20\n"
        "lo = int(60 * n / 48000); hi = int(400 * n / 48000)\n"
        "k = lo + np.argmax(S[lo:hi]); a, b, c = np.log(S[k - 1:k + 2])\n"
        "print((k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000 / n)\n"
        "seg = y[20000:len(y) - 20000]\n"
        "c = scipy.signal.correlate(x[:len(y)], seg, mode='valid', method='fft')\n"
        "lag = int(np.argmax(c))\n"
        "ref = x[lag:lag + len(seg)]\n"
        "g = np.dot(ref, seg) / np.dot(seg, seg)\n"
        "print(10 * np.log10(np.sum(seg ** 2) / np.sum((ref / g - seg) ** 2)))\n";
    const auto v = parseNumbers(runPython(folder, script));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0] / 110.0, 1.0, 0.002) << "fundamental";
    // 50 dB means that the remainder holds at most 1/100000 of the reference energy.
    EXPECT_GE(v[1], 50.0) << "SNR against sox speed 0.5";
}

TEST(PitchCorrection, ZeroCurveReturnsTheInputAtLagZero)
{
    TemporaryFolder folder;
    // remix 1,2 mixes the two sines into one channel.
    const Signal32 in = soxMono(folder, "in.f32", "sox -D -n {} synth 1 sine 300 sine 2000 remix 1,2 gain -6");
    PitchCorrection p;
    prepare(p, in.getNumOfSamples(), 0.0f);
    EXPECT_DOUBLE_EQ(p.getProcessingInfo().lengthRatio, 1.0);
    const int latency = p.getProcessingInfo().blockLatency;
    const Signal32 out = correct(p, in, 4096);
    ASSERT_GE(out.getNumOfSamples(), in.getNumOfSamples());
    double err = 0.0, ref = 0.0;
    // Input and output are compared at the same index, so any leftover delay counts as error. One
    // latency is skipped at either end to keep the edges out of the sum.
    for (int i = latency; i < in.getNumOfSamples() - latency; ++i)
    {
        const double d = double(out.getReadPointer(0)[i]) - double(in.getReadPointer(0)[i]);
        err += d * d;
        ref += double(in.getReadPointer(0)[i]) * double(in.getReadPointer(0)[i]);
    }
    // -40 dB is an error energy of 1/10000, or one percent in amplitude.
    EXPECT_LT(10.0 * std::log10(err / ref), -40.0);
}

TEST(PitchCorrection, CurveIsSavedExactlyAndBadElementsAreRefused)
{
    PitchCorrection p;
    p.setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, 48000), false);
    ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    // The values are compared exactly after loading; one as small as 1e-7 would be lost in a form
    // that keeps few decimals.
    const std::vector<float> curve = {0.0f, 1.5f, -3.25f, 12.0f, 1e-7f};
    p.setCurve(curve);
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(p.saveState(stream));
    // Saving leaves the stream at its end, so it is rewound before q reads it.
    stream->setPosition(0);
    PitchCorrection q;
    ASSERT_TRUE(q.loadState(stream));
    EXPECT_EQ(q.getCurve(), curve);

    // An element starts with a 32-bit count followed by the floats; count is what the header
    // claims and values is how many floats really follow.
    struct Case
    {
        const char* label;
        int32_t count;
        int values;
    };
    // The size has to agree with the count in both directions: a count of 5 asks for 20 bytes
    // where 8 follow, and a count of 1 leaves 8 bytes over where 3 floats follow. Four times the
    // huge count does not fit into 32 bits.
    const Case bad[] = {{"negative count", -1, 2},
                        {"count beyond the bytes", 5, 2},
                        {"huge count", 0x7fffffff, 1},
                        {"bytes past the count", 1, 3}};
    for (const auto& c : bad)
    {
        std::vector<uint8_t> bytes(4 + 4 * size_t(c.values), 0);
        std::memcpy(bytes.data(), &c.count, 4);
        // Starting from a filled curve shows that a refused element clears the old values instead
        // of leaving them.
        q.setCurve({1.0f});
        q.setCustomDataElements({ProcessorDataElement("AutomationCurve", bytes.data(), int32_t(bytes.size()))});
        EXPECT_TRUE(q.getCurve().empty()) << c.label;
    }
    // Elements without the curve's name also empty it: the call replaces the stored state and does
    // not merge into it.
    q.setCurve({1.0f});
    q.setCustomDataElements({ProcessorDataElement("Other", nullptr, 0)});
    EXPECT_TRUE(q.getCurve().empty());

    // shiftRange: frames [first, last), cut at the curve's end; reversed ranges do nothing.
    p.setCurve(std::vector<float>(10, 0.0f));
    // shiftRange takes seconds, so one frame is its sample count over the rate. The first call
    // touches frames 2, 3 and 4, the second is reversed and changes nothing, and the third ends at
    // 100 but reaches just 8 and 9 of the ten.
    const double frame = double(p.getFrameSize()) / rate;
    p.shiftRange({2 * frame, 5 * frame}, 2);
    p.shiftRange({5 * frame, 2 * frame}, 7);
    p.shiftRange({8 * frame, 100 * frame}, -1);
    EXPECT_EQ(p.getCurve(), (std::vector<float>{0, 0, 2, 2, 2, 0, 0, 0, -1, -1}));
}

TEST(PitchCorrection, SafePathsAndEmptyRange)
{
    PitchCorrection p;
    const Signal32 in = noise(1, 3000, 1);
    // Equal pointers show that an unprepared processor hands the input through without copying it.
    // The same holds below after a refused format.
    EXPECT_EQ(p.process(in, false).getReadPointer(0), in.getReadPointer(0));
    EXPECT_FALSE(p.setFormat(AudioFormat(2, rate), AudioFormat(1, rate)));
    EXPECT_EQ(p.process(in, false).getReadPointer(0), in.getReadPointer(0));
    // An empty range and an empty curve: every frame at 0 semitones.
    ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    EXPECT_EQ(p.getFrameSize(), 256);
    EXPECT_DOUBLE_EQ(p.getProcessingInfo().lengthRatio, 1.0);
    p.setCurve({-12.0f, 12.0f});
    // Blocks of 1000 do not line up with 256-sample frames, so frames have to be assembled across
    // block borders.
    const Signal32 out = runBlocks(noise(1, 20000, 2), 1000, [&](const Signal32& b) { return p.process(b, false); });
    for (int i = 0; i < out.getNumOfSamples(); ++i)
        ASSERT_TRUE(std::isfinite(out.getReadPointer(0)[i]));
    // The first value (an octave up, half the length) holds everywhere.
    EXPECT_NEAR(double(out.getNumOfSamples()), 10000.0, 600.0);
    // The position counts output samples, not the 20000 that went in.
    EXPECT_EQ(p.getProcessingPosition(), out.getNumOfSamples());
    EXPECT_EQ(p.getName(), "Correct Pitch");
}
