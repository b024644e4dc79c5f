// Pitch shifting and formant scaling: fundamentals of a sox sawtooth after
// shifting (numpy FFT peaks), pan, formant positions and identity.
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// The tests render sox tones, noise and synthetic speech through PitchScaleModification and
// FormantScaling, then measure the result. A test sets the parameters, calls setFormat, and hands
// the processor to render, which pads and feeds the signal. Most spectral checks write raw float
// files and let one numpy script print its figures, which come back through parseNumbers in print
// order. Pan, silence and the identity check are computed directly in C++.
constexpr double rate = 48000;

// The args are sox effects, placed after the output file. The raw file interleaves its channels,
// so sample i of channel c lies at i * channels + c: with two channels, sample 3 of channel 1 is
// value 7.
Signal32 sox(const TemporaryFolder& folder, const std::string& name, const std::string& args, int channels = 1)
{
    const std::string file = folder.file(name);
    int status = 0;
    const std::string out = runCommand("sox -D -n -r 48000 -c " + std::to_string(channels) +
                                           " -e floating-point -b 32 -t raw " + file + " " + args + " 2>&1",
                                       status);
    EXPECT_EQ(status, 0) << "sox is needed for the fixtures: " << out;
    const auto v = readRaw(file);
    const int n = int(v.size()) / channels;
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = v[size_t(i * channels + c)];
    return s;
}

// The processor must have its format already, because its latency decides the padding. Latency
// plus 4096 zeros let the output cover the whole input even though some frames stay inside the
// processor.
Signal32 render(BaseAudioProcessor& p, const Signal32& in)
{
    const int latency = p.getProcessingInfo().blockLatency;
    Signal32 padded(in.getNumOfChannels(), in.getNumOfSamples() + latency + 4096, 0.0f);
    for (int c = 0; c < in.getNumOfChannels(); ++c)
        std::copy(in.getReadPointer(c), in.getReadPointer(c) + in.getNumOfSamples(), padded.getWritePointer(c));
    return runBlocks(padded, 512, [&](const Signal32& b) { return p.process(b, false); });
}

// The fundamental (Hz) of the middle second of a mono file: the strongest
// peak below 1 kHz, parabolic interpolation on the log magnitude.
const char* fundamentalScript = "def f0(x):\n"
                                "    m = len(x) // 2; n = 65536\n"
                                "    seg = x[m - n // 2:m + n // 2] * np.hanning(n)\n"
                                "    S = np.abs(np.fft.rfft(seg)) + 1e-20\n"
                                "    lo = int(60 * n / 48000); hi = int(1000 * n / 48000)\n"
                                "    k = lo + np.argmax(S[lo:hi])\n"
                                "    a, b, c = np.log(S[k - 1:k + 2])\n"
                                "    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000 / n\n";
} // namespace

TEST(PitchShift, SawtoothFundamentalMovesByTheVoiceRatio)
{
    TemporaryFolder folder;
    const Signal32 saw = sox(folder, "saw.f32", "synth 4 sawtooth 220 gain -8");
    // direction 0 shifts up and 1 shifts down; interval is in semitones and fine in cents.
    // expected is the resulting fundamental in Hz.
    struct Case
    {
        int interval, direction;
        float fine;
        bool timbre;
        double expected;
    };
    // One semitone up with -100 cents cancels out and stays at 220 Hz, which shows that both
    // settings add up. Seven semitones up give 220 * 1.498, about 329.6 Hz.
    const Case cases[] = {
        {12, 0, 0.0f, false, 440.0}, {12, 1, 0.0f, false, 110.0}, {1, 0, -100.0f, false, 220.0},
        {12, 0, 0.0f, true, 440.0},  {7, 0, 0.0f, false, 220.0 * std::exp2(7.0 / 12.0)},
    };
    for (const auto& c : cases)
    {
        PitchScaleModification p;
        p.setParameterValue(PitchScaleModification::TransposeIntervalBase, float(c.interval));
        p.setParameterValue(PitchScaleModification::TransposeDirectionBase, float(c.direction));
        p.setParameterValue(PitchScaleModification::FineTuningBase, c.fine);
        p.setParameterValue(PitchScaleModification::MaintainTimbreIndex, c.timbre ? 1.0f : 0.0f);
        ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
        const Signal32 out = render(p, saw);
        // Output leaves the processor in whole hops, so its length is a multiple of the hop size.
        EXPECT_EQ(out.getNumOfSamples() % p.getHopSize(), 0);
        // Aligned output: everything given, less what the frames still hold.
        EXPECT_GE(out.getNumOfSamples(), saw.getNumOfSamples());
        // The file is overwritten in each pass, which works because the script for a case runs
        // before the next case renders.
        writeRaw(folder.file("out.f32"), out);
        const auto v = parseNumbers(runPython(folder, std::string(fundamentalScript) + "x = np.fromfile('" +
                                                          folder.file("out.f32") +
                                                          "', dtype=np.float32).astype(float)\nprint(f0(x))\n"));
        ASSERT_EQ(v.size(), 1u);
        // 0.1 percent is about 1.7 cents.
        EXPECT_NEAR(v[0] / c.expected, 1.0, 0.001) << c.interval << " " << c.direction << " " << c.fine;
    }
}

// A pure tone has no envelope beyond its own peak: with the timbre kept, the
// shifted tone takes the envelope's level at its new place, which the
// smoothing width (in Hz, whatever the transform sizes) has to reach.
TEST(PitchShift, PureToneLandsOnTheIntervalWithTimbreOnAndOff)
{
    TemporaryFolder folder;
    const Signal32 tone = sox(folder, "tone.f32", "synth 3 sine 440 gain -6");
    // cents is 100 * interval, negative when direction is 1, plus fine: 2 semitones up and 37
    // cents make 237.
    struct Case
    {
        int interval, direction;
        float fine, smoothing;
        double cents; // expected shift
    };
    // The octave up moves the tone 440 Hz away from its own peak, farther than the other cases do,
    // and is the one with a 2000 Hz smoothing width. Seven semitones up move it about 219 Hz, and
    // an octave down 220 Hz.
    const Case cases[] = {
        {7, 0, 0.0f, 500.0f, 700.0},     {0, 0, -100.0f, 500.0f, -100.0}, {4, 0, 0.0f, 500.0f, 400.0},
        {5, 1, 0.0f, 500.0f, -500.0},    {12, 1, 0.0f, 500.0f, -1200.0},  {12, 0, 0.0f, 2000.0f, 1200.0},
        {2, 0, 37.0f, 500.0f, 237.0},
    };
    // The peak is searched between 100 and 2000 Hz, which holds all the expected tones, from 220
    // to 880 Hz. The parabola through the log magnitudes resolves finer than the 0.73 Hz bins,
    // needed since 2 cents at 440 Hz are about 0.5 Hz.
    std::string script = "def peak(x):\n"
                         "    m = len(x) // 2; n = 65536\n"
                         "    S = np.abs(np.fft.rfft(x[m - n // 2:m + n // 2] * np.hanning(n))) + 1e-20\n"
                         "    lo = int(100 * n / 48000); hi = int(2000 * n / 48000)\n"
                         "    k = lo + np.argmax(S[lo:hi])\n"
                         "    a, b, c = np.log(S[k - 1:k + 2])\n"
                         "    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000 / n\n";
    int files = 0;
    for (const auto& c : cases)
        for (bool timbre : {false, true})
        {
            PitchScaleModification p;
            p.setParameterValue(PitchScaleModification::TransposeIntervalBase, float(c.interval));
            p.setParameterValue(PitchScaleModification::TransposeDirectionBase, float(c.direction));
            p.setParameterValue(PitchScaleModification::FineTuningBase, c.fine);
            p.setParameterValue(PitchScaleModification::MaintainTimbreIndex, timbre ? 1.0f : 0.0f);
            p.setParameterValue(PitchScaleModification::TimbreSmoothingIndex, c.smoothing);
            ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
            // The files need separate names because they are read together by one Python run after
            // the loops.
            const std::string file = folder.file("out" + std::to_string(files++) + ".f32");
            writeRaw(file, render(p, tone));
            // Converts the measured peak to cents from 440 Hz: 659.26 Hz gives 700.
            script += "print(1200 * np.log2(peak(np.fromfile('" + file + "', dtype=np.float32).astype(float)) / 440))\n";
        }
    const auto v = parseNumbers(runPython(folder, script));
    ASSERT_EQ(v.size(), size_t(files));
    for (size_t i = 0; i < v.size(); ++i)
    {
        // Two results belong to a case, timbre off first: v[4] and v[5] are both case 2, and the
        // odd index is the one with timbre on.
        const Case& c = cases[i / 2];
        EXPECT_NEAR(v[i], c.cents, 2.0) << "interval " << c.interval << " direction " << c.direction << " fine "
                                        << c.fine << " smoothing " << c.smoothing << " timbre "
                                        << (i % 2 == 1 ? "on" : "off");
    }
}

TEST(PitchShift, PanMutesTheOtherChannelAndAllVoicesOffIsSilence)
{
    const Signal32 in = noise(2, 48000, 4);
    PitchScaleModification p;
    // -100 is the far left, so the signal stays in channel 0 and channel 1 has to be exactly zero,
    // not just quiet.
    p.setParameterValue(PitchScaleModification::PanBase, -100.0f);
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    const Signal32 out = render(p, in);
    const auto rms = out.getRmsLevels();
    EXPECT_GT(rms[0], 0.1f);
    EXPECT_EQ(rms[1], 0.0f);

    PitchScaleModification off;
    // The voice at the base index is turned off before the format is set; with no voice sounding
    // the mix must be exact silence.
    off.setParameterValue(PitchScaleModification::EnableVoiceBase, 0.0f);
    ASSERT_TRUE(off.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    const auto silent = render(off, in).getRmsLevels();
    EXPECT_EQ(silent[0], 0.0f);
    // Two channels in and one out is refused: the channel counts have to match.
    EXPECT_FALSE(off.setFormat(AudioFormat(2, rate), AudioFormat(1, rate)));
    EXPECT_EQ(off.getName(), "Change pitch");
}

TEST(FormantScaling, UnityLeavesTheInputAndDoublingMovesTheResonanceDown)
{
    TemporaryFolder folder;
    const Signal32 voice = sox(folder, "voice.f32", "synth 4 sawtooth 100 equalizer 2000 1q +6 gain -10");
    {
        // No parameter is set, so this checks that the default scaling changes nothing.
        FormantScaling f;
        ASSERT_TRUE(f.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
        const Signal32 out = render(f, voice);
        double err = 0.0, ref = 0.0;
        // Samples are compared without an offset, so the output has to be aligned with the input;
        // render's padding makes it long enough for the loop.
        for (int i = 0; i < voice.getNumOfSamples(); ++i)
        {
            const double d = double(out.getReadPointer(0)[i]) - double(voice.getReadPointer(0)[i]);
            err += d * d;
            ref += double(voice.getReadPointer(0)[i]) * double(voice.getReadPointer(0)[i]);
        }
        // -90 dB leaves an error energy of one billionth, close enough to rule out any audible
        // reshaping.
        EXPECT_LT(10.0 * std::log10(err / ref), -90.0);
    }
    FormantScaling f;
    // At 200 the envelope peak moves from 2000 to 1000 Hz while the fundamental stays, as the last
    // three checks require.
    f.setParameterValue(FormantScaling::FormantScalingIndex, 200.0f);
    ASSERT_TRUE(f.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    writeRaw(folder.file("in.f32"), voice);
    writeRaw(folder.file("out.f32"), render(f, voice));
    // resonance takes the largest of seven bins around each harmonic from 100 to 5900 Hz; for
    // harmonic 20 these are bins 2728 to 2734. Multiplying by the harmonic number cancels the
    // sawtooth's 1/k fall, so the largest value marks the boost and not the fundamental. The
    // answer is a multiple of 100 Hz, and the tolerance below is one such step.
    const std::string script = std::string(fundamentalScript) +
                               "def resonance(x):\n"
                               "    m = len(x) // 2; n = 65536\n"
                               "    S = np.abs(np.fft.rfft(x[m - n // 2:m + n // 2] * np.hanning(n)))\n"
                               "    h = np.array([S[int(round(k * 100 * n / 48000)) - 3:int(round(k * 100 * n / 48000)) + 4].max() for k in range(1, 60)])\n"
                               "    # harmonic levels relative to a sawtooth's 1/k fall\n"
                               "    rel = 20 * np.log10(h * np.arange(1, 60))\n"
                               "    return 100 * (1 + np.argmax(rel))\n"
                               "x = np.fromfile('" + folder.file("in.f32") + "', dtype=np.float32).astype(float)\n"
                               "y = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).astype(float)\n"
                               "print(resonance(x))\nprint(resonance(y))\nprint(f0(y) / f0(x))\n";
    const auto v = parseNumbers(runPython(folder, script));
    ASSERT_EQ(v.size(), 3u);
    // If the input does not peak where sox was told to boost, the next check says nothing about
    // the processor.
    EXPECT_NEAR(v[0], 2000.0, 100.0) << "the fixture's own resonance";
    EXPECT_NEAR(v[1], 1000.0, 100.0);
    EXPECT_NEAR(v[2], 1.0, 0.01);
}

TEST(PitchShift, SpeechKeepsItsEnvelopeWithTimbreOnAndMovesItWithTimbreOff)
{
    TemporaryFolder folder;
    int status = 0;
    const std::string wav = folder.file("speech.wav"), raw = folder.file("speech.f32");
    // The && makes a failure of either program show up in the one status that is checked.
    const std::string made = runCommand("espeak-ng -w " + wav + " 'Seven silver swans swam silently seaward, far away.' 2>&1 && sox " +
                                            wav + " -r 48000 -c 1 -e floating-point -b 32 -t raw " + raw + " 2>&1",
                                        status);
    ASSERT_EQ(status, 0) << "espeak-ng and sox are needed: " << made;
    const auto samples = readRaw(raw);
    Signal32 speech(1, int(samples.size()));
    std::copy(samples.begin(), samples.end(), speech.getWritePointer(0));
    // Both renders use the same shift of 7 semitones, so on.f32 and off.f32 differ by the timbre
    // setting alone.
    for (bool timbre : {true, false})
    {
        PitchScaleModification p;
        p.setParameterValue(PitchScaleModification::TransposeIntervalBase, 7.0f);
        p.setParameterValue(PitchScaleModification::MaintainTimbreIndex, timbre ? 1.0f : 0.0f);
        ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
        writeRaw(folder.file(timbre ? "on.f32" : "off.f32"), render(p, speech));
    }
    const std::string rubberband = folder.file("rb.f32");
    // The filter takes a frequency factor instead of semitones: 2^(7/12), printed as 1.498307.
    // With its formants preserved it serves as the yardstick for our timbre mode.
    const std::string rb = runCommand("ffmpeg -v error -y -f f32le -ar 48000 -ac 1 -i " + raw +
                                          " -af rubberband=pitch=" + std::to_string(std::exp2(7.0 / 12.0)) +
                                          ":formant=preserved -f f32le " + rubberband + " 2>&1",
                                      status);
    ASSERT_EQ(status, 0) << "ffmpeg with its rubberband filter is needed: " << rb;
    // env smooths the log spectrum by keeping the 40 lowest cepstral terms and their mirror image,
    // which removes the harmonics and leaves the vocal tract's shape in dB. err and moved subtract
    // the mean difference, so loudness does not count, and look at 300 to 4000 Hz. moved compares
    // the output at f with the input at f / s: for s = 1.498, 1500 Hz is held against about 1001
    // Hz, and s = 1 tests for no movement.
    const std::string script =
        "def env(x):\n"
        "    f, p = scipy.signal.welch(x, fs=48000, nperseg=2048)\n"
        "    L = np.log(p + 1e-20)\n"
        "    c = np.fft.irfft(L)\n"
        "    c[40:len(c) - 39] = 0\n"
        "    return f, 10 / np.log(10) * np.fft.rfft(c).real[:len(f)]\n"
        "def err(a, b):\n"
        "    f, ea = env(a); f, eb = env(b)\n"
        "    band = (f >= 300) & (f <= 4000)\n"
        "    d = ea[band] - eb[band]\n"
        "    return np.sqrt(np.mean((d - d.mean()) ** 2))\n"
        "def moved(a, b, s):\n"
        "    f, ea = env(a); f, eb = env(b)\n"
        "    band = (f >= 300) & (f <= 4000)\n"
        "    d = eb[band] - np.interp(f[band] / s, f, ea)\n"
        "    return np.sqrt(np.mean((d - d.mean()) ** 2))\n"
        "r = 2 ** (7 / 12)\n"
        "x = np.fromfile('" + raw + "', dtype=np.float32).astype(float)\n"
        "on = np.fromfile('" + folder.file("on.f32") + "', dtype=np.float32).astype(float)\n"
        "off = np.fromfile('" + folder.file("off.f32") + "', dtype=np.float32).astype(float)\n"
        "rb = np.fromfile('" + rubberband + "', dtype=np.float32).astype(float)\n"
        "print(err(on, x))\nprint(err(rb, x))\nprint(moved(x, off, r))\nprint(moved(x, off, 1.0))\n";
    const std::string text = runPython(folder, script);
    const auto v = parseNumbers(text);
    ASSERT_EQ(v.size(), 4u) << text;
    // An absolute limit comes first, then a relative one: our error may exceed Rubber Band's by at
    // most 1 dB on the same sentence.
    EXPECT_LT(v[0], 2.0) << "envelope error with timbre kept";
    EXPECT_LE(v[0], v[1] + 1.0) << "ours " << v[0] << " dB, Rubber Band " << v[1] << " dB";
    // With timbre off the output's envelope is the input's moved up by the
    // ratio, clearly closer than the unmoved one.
    EXPECT_LT(v[2], v[3] - 0.5) << "moved " << v[2] << " dB, unmoved " << v[3] << " dB";
}
