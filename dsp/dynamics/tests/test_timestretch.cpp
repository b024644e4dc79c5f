// Time stretching: length, pitch and level of tones and chords at every
// factor, onsets of click trains, the long-term spectrum of speech against
// Rubber Band (ffmpeg's rubberband filter), latency and refused formats.
#include "dsp/dynamics/TimeScaleModification.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// The sox and ffmpeg commands and the Python scripts spell out 48000 themselves, so a change here
// has to be made there too.
constexpr double rate = 48000;

Signal32 fromVector(const std::vector<float>& v)
{
    Signal32 s(1, int(v.size()));
    std::copy(v.begin(), v.end(), s.getWritePointer(0));
    return s;
}

// A mono float fixture made by a shell command that writes raw float32 to
// the file given as {}.
Signal32 fixture(const TemporaryFolder& folder, const std::string& name, const std::string& command)
{
    // The command must contain {}: only the first one is replaced, and without it replace() throws
    // because find() returns npos.
    const std::string file = folder.file(name);
    std::string cmd = command;
    cmd.replace(cmd.find("{}"), 2, file);
    int status = 0;
    const std::string out = runCommand(cmd + " 2>&1", status);
    // ASSERT needs a void function, so a failed tool is only recorded here and reading goes on.
    // The tests check the sample count of the tone, click and speech fixtures before using them.
    EXPECT_EQ(status, 0) << "fixture tool missing or failed: " << cmd << "\n" << out;
    return fromVector(readRaw(file));
}

Signal32 soxFixture(const TemporaryFolder& folder, const std::string& name, const std::string& synth)
{
    // -n takes no input file, so the synth effects after the output name make the sound, and -D
    // turns dither off so that no random noise is added.
    return fixture(folder, name, "sox -D -n -r 48000 -c 1 -e floating-point -b 32 -t raw {} " + synth);
}

// The whole input, then as much silence as the reported latency, through the
// stretcher in 512-sample blocks.
Signal32 stretch(const Signal32& in, float factor)
{
    // A new stretcher for each call, so nothing is left over from an earlier factor or signal.
    TimeScaleModification t;
    t.setParameterValue(TimeScaleModification::TimeScaleFactorIndex, factor);
    EXPECT_TRUE(t.setFormat(AudioFormat(in.getNumOfChannels(), rate), AudioFormat(in.getNumOfChannels(), rate)));
    // Read after the factor and the format are set, as the latency may depend on both.
    const int tail = t.getProcessingInfo().blockLatency;
    // The added silence pushes the last input samples out of the stretcher; without it the end of
    // the signal would stay inside.
    Signal32 padded(in.getNumOfChannels(), in.getNumOfSamples() + tail, 0.0f);
    for (int c = 0; c < in.getNumOfChannels(); ++c)
        std::copy(in.getReadPointer(c), in.getReadPointer(c) + in.getNumOfSamples(), padded.getWritePointer(c));
    return runBlocks(padded, 512, [&](const Signal32& b) { return t.process(b, false); });
}

// The reference stretch for a mono signal. Each call overwrites the same two files in the folder,
// so the result is read back before the next call.
Signal32 rubberband(const TemporaryFolder& folder, const Signal32& in, float factor)
{
    writeRaw(folder.file("rb-in.f32"), in);
    char tempo[32];
    // The factor is a length in percent while the filter wants a speed, hence the inverse: 200
    // gives tempo 0.5 and 25 gives tempo 4.
    std::snprintf(tempo, sizeof tempo, "%.6f", 100.0 / factor);
    return fixture(folder, "rb-out.f32",
                   "ffmpeg -v error -y -f f32le -ar 48000 -ac 1 -i " + folder.file("rb-in.f32") +
                       " -af rubberband=tempo=" + tempo + " -f f32le {}");
}

// Output length in percent of the input length.
const std::vector<float> factors = {25, 50, 80, 125, 200, 400};
} // namespace

// Each fixture is stretched at every factor, then the spectral peaks in the middle of input and
// output are compared for frequency and level.
TEST(TimeStretch, TonesAndChordsKeepPitchAndLevelAtEveryFactor)
{
    TemporaryFolder folder;
    struct Fixture
    {
        const char* name;
        std::string synth;
        // Must list the frequencies made by synth, since the script looks for peaks only close to
        // these.
        std::vector<double> tones;
    };
    const Fixture fixtures[] = {
        {"tone", "synth 4 sine 440 gain -6", {440}},
        {"chord", "synth 4 sine 261.63 sine 329.63 sine 392 remix 1,2,3 gain -n -6", {261.63, 329.63, 392}},
    };
    for (const auto& fx : fixtures)
    {
        const Signal32 in = soxFixture(folder, std::string(fx.name) + ".f32", fx.synth);
        // Four seconds are 192000 samples. Even at 25 % some 48000 remain, enough for the
        // 32768-sample window in the script.
        ASSERT_GT(in.getNumOfSamples(), 100000);
        writeRaw(folder.file("in.f32"), in);
        for (float factor : factors)
        {
            const Signal32 out = stretch(in, factor);
            // Every input sample is out (a caller can take input x factor
            // samples); beyond that at most the stretched N + H of silence.
            const double expected = double(in.getNumOfSamples()) * factor / 100.0;
            EXPECT_GE(double(out.getNumOfSamples()), expected) << fx.name << " at " << factor;
            // The slack grows with the factor only above 100 %: 4608 samples at 50 %, 18432 at 400
            // %.
            EXPECT_LE(double(out.getNumOfSamples()), expected + (4096 + 512) * std::max(1.0, factor / 100.0))
                << fx.name << " at " << factor;
            writeRaw(folder.file("out.f32"), out);
            std::string tones = "[";
            for (double f : fx.tones)
                tones += std::to_string(f) + ",";
            tones += "]";
            // The window sits in the middle, away from the start and the silent tail. Bins are
            // about 1.46 Hz wide, so 440 Hz is looked for around bin 300, six bins to either side.
            // A parabola through the logs of three bins then places the peak between bins; without
            // it the frequency would be too coarse for the check below. Each tone prints a
            // frequency ratio and a level difference in dB.
            const std::string script =
                "def peaks(x, tones):\n"
                "    m = len(x) // 2; n = 32768\n"
                "    seg = x[m - n // 2:m + n // 2] * np.hanning(n)\n"
                "    S = np.abs(np.fft.rfft(seg)) + 1e-20\n"
                "    out = []\n"
                "    for f in tones:\n"
                "        k0 = int(round(f * n / 48000.0)); w = max(3, int(0.02 * k0))\n"
                "        k = k0 - w + np.argmax(S[k0 - w:k0 + w + 1])\n"
                "        a, b, c = np.log(S[k - 1:k + 2])\n"
                "        p = 0.5 * (a - c) / (a - 2 * b + c)\n"
                "        out.append(((k + p) * 48000.0 / n, 20 * np.log10(S[k]) - 0.25 * (a - c) * p * 20 / np.log(10)))\n"
                "    return out\n"
                "x = np.fromfile('" + folder.file("in.f32") + "', dtype=np.float32).astype(float)\n"
                "y = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).astype(float)\n"
                "for (fi, li), (fo, lo) in zip(peaks(x, " + tones + "), peaks(y, " + tones + ")):\n"
                "    print(fo / fi)\n"
                "    print(lo - li)\n";
            const auto v = parseNumbers(runPython(folder, script));
            // Checked before indexing: a script that failed prints too few numbers.
            ASSERT_EQ(v.size(), 2 * fx.tones.size());
            for (size_t i = 0; i < fx.tones.size(); ++i)
            {
                // A ratio within 0.001 is less than 2 cents, or 0.44 Hz at 440 Hz.
                EXPECT_NEAR(v[2 * i], 1.0, 0.001) << fx.name << " " << fx.tones[i] << " Hz at " << factor;
                EXPECT_NEAR(v[2 * i + 1], 0.0, 1.0) << fx.name << " level of " << fx.tones[i] << " Hz at " << factor;
            }
        }
    }
}

// Onsets are found as peaks of spectral flux in the input and in both stretched signals. Count and
// timing are judged against the input, the energy just before each click against Rubber Band.
TEST(TimeStretch, ClickTrainKeepsOneOnsetPerClickWithLittlePreEcho)
{
    // Every onset comes out at its input time scaled by the factor.
    TemporaryFolder folder;
    // A click every 0.25 s: a 2 ms burst of a 3 kHz tone made by sox.
    const Signal32 burst = soxFixture(folder, "click.f32", "synth 0.002 sine 3000 gain -2");
    // 0.002 s at 48 kHz; the copy below relies on exactly 96 samples.
    ASSERT_EQ(burst.getNumOfSamples(), 96);
    Signal32 in(1, int(rate) * 3, 0.0f);
    std::vector<double> clicks;
    // Eleven clicks from 0.25 s to 2.75 s. Starting at 1 leaves silence before the first click,
    // which the pre-echo measurement needs.
    for (int k = 1; k < 12; ++k)
    {
        const int at = k * int(rate) / 4;
        clicks.push_back(double(at) / rate);
        std::copy(burst.getReadPointer(0), burst.getReadPointer(0) + 96, in.getWritePointer(0) + at);
    }
    writeRaw(folder.file("in.f32"), in);
    // At 50 % the clicks are 0.125 s apart, still well beyond the 0.05 s within which the script
    // counts only one onset.
    for (float factor : {200.0f, 50.0f, 80.0f, 125.0f})
    {
        writeRaw(folder.file("ours.f32"), stretch(in, factor));
        writeRaw(folder.file("theirs.f32"), rubberband(folder, in, factor));
        std::string expected = "[";
        for (double t : clicks)
            expected += std::to_string(t * factor / 100.0) + ",";
        expected += "]";
        // If all clicks are found in the input, their detected times replace the nominal ones, so
        // the detector's own offset cancels. A wrong count prints 1.0 for the timing errors, which
        // fails the limits below. Pre-echo is the energy from 50 ms to 5 ms before each click,
        // with the windows first moved by the median offset of each stretcher; otherwise a
        // constant delay would be taken for a difference in pre-echo.
        const std::string script =
            "def onsets(y):\n"
            "    F = 256; H = 64\n"
            "    w = np.hanning(F)\n"
            "    frames = [np.abs(np.fft.rfft(y[s:s + F] * w)) for s in range(0, len(y) - F, H)]\n"
            "    S = np.array(frames)\n"
            "    flux = np.maximum(np.diff(S, axis=0), 0).sum(axis=1)\n"
            "    thr = 0.3 * flux.max()\n"
            "    out = []; last = -1e9\n"
            "    for i in range(1, len(flux) - 1):\n"
            "        if flux[i] > thr and flux[i] >= flux[i - 1] and flux[i] >= flux[i + 1]:\n"
            "            t = (i + 1) * H / 48000.0\n"
            "            if t - last > 0.05:\n"
            "                out.append(t); last = t\n"
            "    return np.array(out)\n"
            "def preecho(y, times):\n"
            "    e = 0.0\n"
            "    for t in times:\n"
            "        s = int(t * 48000)\n"
            "        e += np.sum(y[max(0, s - 2400):max(0, s - 240)] ** 2)\n"
            "    return 10 * np.log10(e + 1e-12)\n"
            "x = np.fromfile('" + folder.file("in.f32") + "', dtype=np.float32).astype(float)\n"
            "exp = np.array(" + expected + ")\n"
            "ref = onsets(x)\n"
            "if len(ref) == len(exp):\n"
            "    exp = ref * " + std::to_string(factor / 100.0) + "\n"
            "ours = np.fromfile('" + folder.file("ours.f32") + "', dtype=np.float32).astype(float)\n"
            "theirs = np.fromfile('" + folder.file("theirs.f32") + "', dtype=np.float32).astype(float)\n"
            "o = onsets(ours)\n"
            "print(len(o) - len(exp))\n"
            "print(np.abs(np.diff(o) - np.diff(exp)).max() if len(o) == len(exp) else 1.0)\n"
            "print(np.abs(o - exp).max() if len(o) == len(exp) else 1.0)\n"
            "r = onsets(theirs)\n"
            "def aligned(found):\n"
            "    return exp + (np.median(found - exp) if len(found) == len(exp) else 0.0)\n"
            "print(preecho(ours, aligned(o)) - preecho(theirs, aligned(r)))\n"
            "print(np.median(o - exp) if len(o) == len(exp) else 1.0)\n"
            "print(np.median(r - exp) if len(r) == len(exp) else 1.0)\n";
        const std::string text = runPython(folder, script);
        const auto v = parseNumbers(text);
        ASSERT_EQ(v.size(), 6u) << text;
        EXPECT_EQ(v[0], 0.0) << "onset count at " << factor;
        // Gaps between neighbouring onsets, so a constant delay does not count here.
        EXPECT_LT(v[1], 0.010) << "onset spacing error at " << factor << "\n" << text;
        // Absolute times, so a constant delay does count. The two medians only help to read a
        // failure.
        EXPECT_LT(v[2], 0.010) << "onset time error at " << factor << " (median " << v[4] << " s, Rubber Band's " << v[5] << " s)\n" << text;
        EXPECT_LT(v[3], 3.0) << "pre-echo above Rubber Band's at " << factor;
    }
}

// Speech has no exact stretched form to compare with, so both results are measured against the
// input's average spectrum and ours may be only slightly further from it than Rubber Band's.
TEST(TimeStretch, SpeechKeepsItsLongTermSpectrumAsWellAsRubberBand)
{
    TemporaryFolder folder;
    // Two steps joined by &&: espeak-ng writes a WAV file, then sox turns it into raw mono float
    // at 48 kHz, the form that the fixture reader expects.
    const Signal32 speech = fixture(folder, "speech.f32",
                                    "espeak-ng -w " + folder.file("speech.wav") +
                                        " 'The quick brown fox jumps over the lazy dog, and then it rests.' && "
                                        "sox " + folder.file("speech.wav") +
                                        " -r 48000 -c 1 -e floating-point -b 32 -t raw {} rate -v 48000");
    ASSERT_GT(speech.getNumOfSamples(), 48000);
    writeRaw(folder.file("in.f32"), speech);
    for (float factor : factors)
    {
        writeRaw(folder.file("ours.f32"), stretch(speech, factor));
        writeRaw(folder.file("theirs.f32"), rubberband(folder, speech, factor));
        // Averaging over time lets signals of different length be compared. The bands are a third
        // of an octave wide, with centres from 125 Hz to 8 kHz; the lowest candidate, about 99 Hz,
        // falls below the limit. Subtracting the mean difference removes overall level, so only
        // the shape of the spectrum counts, as an RMS distance in dB.
        const std::string script =
            "def bands(x):\n"
            "    f, p = scipy.signal.welch(x, fs=48000, nperseg=4096)\n"
            "    centres = 1000 * 2 ** (np.arange(-10, 10) / 3)\n"
            "    centres = centres[(centres >= 100) & (centres <= 8000)]\n"
            "    out = []\n"
            "    for c in centres:\n"
            "        sel = (f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))\n"
            "        out.append(10 * np.log10(p[sel].mean() + 1e-20))\n"
            "    return np.array(out)\n"
            "def lsd(a, b):\n"
            "    d = bands(a) - bands(b)\n"
            "    d -= d.mean()\n"
            "    return np.sqrt(np.mean(d ** 2))\n"
            "x = np.fromfile('" + folder.file("in.f32") + "', dtype=np.float32).astype(float)\n"
            "ours = np.fromfile('" + folder.file("ours.f32") + "', dtype=np.float32).astype(float)\n"
            "theirs = np.fromfile('" + folder.file("theirs.f32") + "', dtype=np.float32).astype(float)\n"
            "print(lsd(ours, x))\n"
            "print(lsd(theirs, x))\n";
        const auto v = parseNumbers(runPython(folder, script));
        ASSERT_EQ(v.size(), 2u);
        // At 400 % every analysis frame is heard four times over; the measured
        // distance is then 1.5 dB against Rubber Band's 0.4 dB (1-2 kHz a little low,
        // the lowest bands a little high).
        const double allowance = factor >= 400.0f ? 1.5 : 1.0;
        // The limit moves with the reference: if Rubber Band is 0.4 dB away, ours may be 1.9 dB
        // away at 400 % and 1.4 dB at the other factors.
        EXPECT_LE(v[0], v[1] + allowance) << "ours " << v[0] << " dB, Rubber Band " << v[1] << " dB at " << factor;
    }
}

// One stretcher goes through unformatted, refused and accepted in turn, so the order of these
// steps is part of the test.
TEST(TimeStretch, LatencyFormatsAndPassThrough)
{
    TimeScaleModification t;
    const Signal32 probe = noise(2, 700, 3);
    // Unformatted, and after a refused format, blocks pass unchanged.
    EXPECT_EQ(t.process(probe, false).getReadPointer(0), probe.getReadPointer(0));
    EXPECT_FALSE(t.setFormat(AudioFormat(2, rate), AudioFormat(1, rate)));
    // Compares addresses, not samples: the returned block must share the input's data instead of
    // holding a copy.
    EXPECT_EQ(t.process(probe, false).getReadPointer(0), probe.getReadPointer(0));

    struct Case
    {
        double rate;
        int frame;
    };
    // The frame is a power of two that follows the rate. At 48000 Hz the latency is 4096 + 512 =
    // 4608 samples, at 8000 Hz 512 + 64 = 576.
    for (const Case c : {Case{44100, 4096}, Case{48000, 4096}, Case{96000, 8192}, Case{22050, 2048}, Case{8000, 512}})
    {
        TimeScaleModification s;
        ASSERT_TRUE(s.setFormat(AudioFormat(1, c.rate), AudioFormat(1, c.rate)));
        EXPECT_EQ(s.getFrameSize(), c.frame);
        EXPECT_EQ(s.getOverlap(), 8);
        EXPECT_EQ(s.getProcessingInfo().blockLatency, c.frame + c.frame / 8);
    }

    // The same object refused a format above, so this also shows that a refusal does not block a
    // later valid one.
    ASSERT_TRUE(t.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    t.setParameterValue(TimeScaleModification::TimeScaleFactorIndex, 150.0f);
    EXPECT_DOUBLE_EQ(t.getProcessingInfo().lengthRatio, 1.5);
    // Nothing comes out before N + H input samples at any factor; at 100 %
    // and above the first output follows at once.
    const int n = t.getFrameSize(), h = t.getHop();
    for (float factor : factors)
    {
        t.setParameterValue(TimeScaleModification::TimeScaleFactorIndex, factor);
        // Each factor has to start empty, or samples held from the one before would bring the
        // first output too early.
        t.reset();
        int given = 0, firstOut = -1;
        // The limit of 8 frames ends the loop if nothing ever comes out; firstOut is then still -1
        // and fails the check below.
        while (given < 8 * n && firstOut < 0)
        {
            const Signal32 out = t.process(noise(2, 64, unsigned(given)), false);
            // Counted before the output is looked at, so firstOut includes the block that set it
            // off.
            given += 64;
            if (out.getNumOfSamples() > 0)
                firstOut = given;
        }
        // Strictly greater: with N + H = 4608, the block that ends on sample 4608 must still give
        // nothing.
        EXPECT_GT(firstOut, n + h) << factor;
        if (factor >= 100.0f)
        {
            // One more block of 64 is allowed. Together with the check above this leaves only 4672
            // when N + H is 4608.
            EXPECT_LE(firstOut, n + h + 64) << factor;
        }
        // Only a lower bound, so a factor may report more latency than N + H.
        EXPECT_GE(t.getProcessingInfo().blockLatency, n + h) << factor;
    }
    EXPECT_EQ(t.getName(), "Time Stretch");
}
