/*
 * Checks the convolution processor against references computed outside it: sox and scipy write the
 * response files, the processor runs over seeded noise, and either a numpy script or a closed
 * formula says what should come out. Most tests go through the same steps: fixtures in a temporary
 * folder, a processor built with its topology and paths, then a run in blocks. Filter state and
 * parameters stay in a processor between runs, so a test that reuses one resets it before
 * comparing again. Python and sox must both be installed.
 */
#include "dsp/dynamics/Convolution.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// Returns void because ASSERT_EQ leaves by a plain return. That ends this helper only: the calling
// test goes on after a failed sox. -D turns dithering off, so fixtures get no random noise added.
void sox(const std::string& arguments)
{
    int status = 0;
    const std::string out = runCommand("sox -D " + arguments + " 2>&1", status);
    ASSERT_EQ(status, 0) << "sox is needed for the fixtures: " << out;
}

// Exact small fixtures: float WAV files written by scipy from a list of rows.
void writeWav(const TemporaryFolder& folder, const std::string& file, int rate, const std::string& rows)
{
    // Rows are written one per channel, while scipy wants one row per sample, hence the transpose.
    // "[[0.5], [0.25]]" becomes a single stereo frame, 0.5 left and 0.25 right.
    runPython(folder, "import scipy.io.wavfile\n"
                      "scipy.io.wavfile.write('" + file + "', " + std::to_string(rate) +
                          ", np.array(" + rows + ", dtype=np.float32).T.copy())\n");
}

std::unique_ptr<Convolution> makeConvolution(std::vector<std::string> paths, int topology, double rate,
                                             int channels = 2)
{
    auto c = std::make_unique<Convolution>();
    c->setParameterValue(Convolution::TopologyIndex, float(topology));
    c->filePaths = std::move(paths);
    // Expected to succeed even when response files are missing: the tests read that outcome from
    // filterValid instead. EXPECT is used since ASSERT cannot return from a function with a
    // result.
    EXPECT_TRUE(c->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
    return c;
}

// Continues from whatever state the processor holds; a caller that wants silence before the first
// sample calls reset first.
Signal32 run(Convolution& c, const Signal32& in, int block = 512)
{
    return runBlocks(in, block, [&](const Signal32& b) { return c.process(b, false); });
}

// Sample for sample equality without tolerance. The shapes are compared first because the loops
// read b with a's bounds.
bool identical(const Signal32& a, const Signal32& b)
{
    if (a.getNumOfChannels() != b.getNumOfChannels() || a.getNumOfSamples() != b.getNumOfSamples())
        return false;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = 0; i < a.getNumOfSamples(); ++i)
            if (a.getReadPointer(c)[i] != b.getReadPointer(c)[i])
                return false;
    return true;
}

// numpy's expectation of the processor's output for raw input and response
// files; prints the residual in dB relative to the expectation.
const char* convolutionJudge = R"PY(
import subprocess
def load(path):
    raw = subprocess.run(['sox', path, '-t', 'f32', '-'], capture_output=True, check=True).stdout
    channels = int(subprocess.run(['soxi', '-c', path], capture_output=True, check=True).stdout)
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64).reshape(-1, channels).T
x = np.fromfile(IN, dtype=np.float32).astype(np.float64).reshape(2, -1)
y = np.fromfile(OUT, dtype=np.float32).astype(np.float64).reshape(2, -1)
irs = [load(p) for p in IRS]
n = x.shape[1]; N = 2
h0 = irs[0]; ms = np.mean(h0 ** 2); longest = max(h.shape[1] for h in irs[:N if TOPOLOGY == 2 else 1])
if TOPOLOGY == 0:
    ref = ms; wet = [scipy.signal.fftconvolve(x[0] + x[1], h0[k])[:n] for k in range(N)]
elif TOPOLOGY == 1:
    ref = ms; wet = [scipy.signal.fftconvolve(x[k], h0[k])[:n] for k in range(N)]
else:
    ref = N * ms; wet = [sum(scipy.signal.fftconvolve(x[c], irs[k][c])[:n] for c in range(N)) for k in range(N)]
gain = 1 / max(np.sqrt(ref * longest), 10 ** -9.6)
want = x * 10 ** (DRY / 20) + np.array(wet) * gain * 10 ** (REVERB / 20)
print(10 * np.log10(np.sum((y - want) ** 2) / np.sum(want ** 2)))
)PY";

// Returns the residual in dB, so -100 means an error energy of 1e-10 of the expected energy. The
// script reads both signals as two channels, one whole channel after the other, so they must be
// stereo. Its levels are fixed at 0 dB dry and -12 dB reverb; a test that changes either parameter
// cannot use this function.
double judge(const TemporaryFolder& folder, const Signal32& in, const Signal32& out,
             const std::vector<std::string>& irs, int topology)
{
    writeRaw(folder.file("in.f32"), in);
    writeRaw(folder.file("out.f32"), out);
    std::string list = "[";
    for (const auto& p : irs)
        list += "'" + p + "',";
    list += "]";
    const std::string script = "IN = '" + folder.file("in.f32") + "'\nOUT = '" + folder.file("out.f32") +
                               "'\nIRS = " + list + "\nTOPOLOGY = " + std::to_string(topology) +
                               "\nDRY = 0\nREVERB = -12\n" + convolutionJudge;
    const auto values = parseNumbers(runPython(folder, script));
    EXPECT_EQ(values.size(), 1u);
    // When nothing could be parsed, 0 dB lies above the limits the callers use, so their
    // comparison fails as well.
    return values.empty() ? 0.0 : values[0];
}
} // namespace

// A 2 s stereo response (two for the matrix) at the processor's rate, every
// topology, against scipy's fftconvolve.
TEST(Convolution, NullsAgainstFftconvolveInEveryTopology)
{
    TemporaryFolder folder;
    const std::string a = folder.file("a.wav"), b = folder.file("b.wav");
    sox("-n -r 48000 -c 2 -e floating-point -b 32 " + a + " synth 2 pinknoise brownnoise fade t 0 2 1.8 vol 0.5");
    // Half a second shorter than the first file, 72000 samples against 96000, so the matrix has to
    // combine responses of unequal length.
    sox("-n -r 48000 -c 2 -e floating-point -b 32 " + b + " synth 1.5 whitenoise pinknoise fade t 0 1.5 1.4 vol 0.3");
    // One second of input against a two second response: the later half of the response never
    // reaches the output, yet it still counts in the gain, which is taken over the full file.
    const Signal32 in = noise(2, 48000, 4);
    for (int topology : {Convolution::MonoInput, Convolution::ParallelChannels, Convolution::MatrixProcessing})
    {
        auto c = makeConvolution({a, b}, topology, 48000);
        // Stops here without a valid filter, since the processor would then just return its input.
        ASSERT_TRUE(c->filterValid);
        EXPECT_EQ(c->responses.size(), 2u);
        EXPECT_EQ(c->longestLength, 96000);
        const Signal32 out = run(*c, in);
        EXPECT_LT(judge(folder, in, out, {a, b}, topology), -100.0) << topology;
    }
}

// A response at 44.1 kHz for a processor at 48 kHz matches the file converted
// by sox and convolved by numpy at 50 dB or better.
TEST(Convolution, ResponsesAreConvertedToTheProcessorRate)
{
    TemporaryFolder folder;
    const std::string ir = folder.file("ir44.wav"), converted = folder.file("ir48.wav");
    sox("-n -r 44100 -c 2 -e floating-point -b 32 " + ir + " synth 0.5 pinknoise brownnoise fade t 0 0.5 0.45 vol 0.5");
    sox(ir + " " + converted + " rate 48000");
    auto c = makeConvolution({ir}, Convolution::ParallelChannels, 48000);
    ASSERT_TRUE(c->filterValid);
    EXPECT_NEAR(c->responses[0].getNumOfSamples(), 24000, 1);
    const Signal32 in = noise(2, 48000, 9);
    const Signal32 out = run(*c, in);
    // Judged against sox's converted file, so the residual also holds the difference between two
    // rate conversions; hence a looser limit than the -100 dB used at equal rates.
    EXPECT_LT(judge(folder, in, out, {converted}, Convolution::ParallelChannels), -50.0);

    // Another input rate reads the file again for that rate.
    ASSERT_TRUE(c->setFormat(AudioFormat(2, 96000), AudioFormat(2, 96000)));
    // Half a second is 48000 samples at 96 kHz, twice the count before.
    EXPECT_NEAR(c->responses[0].getNumOfSamples(), 48000, 1);
    // Input and output rates must agree; a format pair that would need conversion between them is
    // refused.
    EXPECT_FALSE(c->setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
}

TEST(Convolution, GainLevelsAndPreDelay)
{
    TemporaryFolder folder;
    const std::string half = folder.file("half.wav"), zeros = folder.file("zeros.wav");
    writeWav(folder, half, 48000, "[[0.5], [0.5]]");
    writeWav(folder, zeros, 48000, "[[0.0] * 8, [0.0] * 8]");
    const Signal32 in = noise(2, 4096, 12);

    // One sample of 0.5 per channel: energy 0.5, gain 2, the wet path is the
    // input and the output the input x (1 + 10^(-12/20)).
    auto c = makeConvolution({half}, Convolution::ParallelChannels, 48000);
    // Traced through the judge's formula: mean square 0.25 times length 1, root 0.5, gain 1 / 0.5
    // = 2.
    EXPECT_FLOAT_EQ(c->getNormalisationGain(), 2.0f);
    Signal32 out = run(*c, in);
    const float factor = 1.0f + std::pow(10.0f, -12.0f / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR(out.getReadPointer(ch)[i], in.getReadPointer(ch)[i] * factor, 1e-6f);

    // Mono input: each output channel is the summed input.
    c->setParameterValue(Convolution::TopologyIndex, float(Convolution::MonoInput));
    c->reset();
    out = run(*c, in);
    // Gain 2 times the response's 0.5 times the reverb level, about 0.251. The gain is the same as
    // for parallel channels, as both take the first response's mean square alone.
    const float wet = 2.0f * 0.5f * std::pow(10.0f, -12.0f / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_NEAR(out.getReadPointer(ch)[i],
                        in.getReadPointer(ch)[i] + wet * (in.getReadPointer(0)[i] + in.getReadPointer(1)[i]), 1e-6f);

    // 10 ms of pre-delay at 48 kHz moves the wet path by 480 samples.
    c->setParameterValue(Convolution::TopologyIndex, float(Convolution::ParallelChannels));
    c->setParameterValue(Convolution::PreDelayIndex, 10.0f);
    c->setParameterValue(Convolution::ReverbLevelIndex, 0.0f);
    // With the dry path at about 0.004 and the wet path at unity, the delayed copy dominates and a
    // wrong delay cannot hide.
    c->setParameterValue(Convolution::DryLevelIndex, -48.0f);
    c->reset();
    out = run(*c, in);
    const float dry = std::pow(10.0f, -48.0f / 20.0f);
    // A reset empties the pre-delay line too: the second run starts silent.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int i = 0; i < 4096; ++i)
        {
            const float delayedIn = i >= 480 ? in.getReadPointer(0)[i - 480] : 0.0f;
            ASSERT_NEAR(out.getReadPointer(0)[i], in.getReadPointer(0)[i] * dry + delayedIn, 1e-6f) << pass << " " << i;
        }
        // Without this, the last 480 input samples of the previous run would come out at the start
        // of the next.
        c->reset();
        out = run(*c, in);
    }

    // A response of zeros: the gain takes its floor and the wet path stays silent.
    auto silent = makeConvolution({zeros}, Convolution::ParallelChannels, 48000);
    // The gain is about 3.98e9, where neighbouring floats lie 256 apart, so the tolerance spans
    // only about four of them.
    EXPECT_NEAR(silent->getNormalisationGain(), 1.0 / std::pow(10.0, -9.6), 1e3);
    out = run(*silent, in);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(out.getReadPointer(1)[i], in.getReadPointer(1)[i]);
}

// Missing or unusable responses leave the input unchanged; slots keep their
// places; a topology change never reads the files.
TEST(Convolution, SlotsKeepTheirPlacesAndInvalidFiltersPassThrough)
{
    TemporaryFolder folder;
    const std::string half = folder.file("half.wav");
    writeWav(folder, half, 48000, "[[0.5], [0.25]]");
    const Signal32 in = noise(2, 2048, 13);
    struct Case
    {
        const char* label;
        std::vector<std::string> paths;
        int topology;
    };
    // Parallel channels take their response from the first slot, so a good second file does not
    // help. The matrix needs one file per output channel, two here.
    const Case cases[] = {
        {"no files", {}, Convolution::ParallelChannels},
        {"missing first file", {folder.file("none.wav"), half}, Convolution::ParallelChannels},
        {"matrix with one file", {half}, Convolution::MatrixProcessing},
        {"matrix with a missing second file", {half, folder.file("none.wav")}, Convolution::MatrixProcessing},
    };
    for (const Case& c : cases)
    {
        auto conv = makeConvolution(c.paths, c.topology, 48000);
        // Passing through must skip the parameters too: if this level were applied, the output
        // would be a tenth of the input.
        conv->setParameterValue(Convolution::DryLevelIndex, -20.0f);
        conv->setParameterValue(Convolution::PreDelayIndex, 30.0f);
        EXPECT_FALSE(conv->filterValid) << c.label;
        EXPECT_EQ(conv->responses.size(), c.paths.size()) << c.label;
        EXPECT_TRUE(identical(run(*conv, in), in)) << c.label;
    }
    auto conv = makeConvolution({folder.file("none.wav"), half}, Convolution::ParallelChannels, 48000);
    EXPECT_EQ(conv->responses[0].getNumOfSamples(), 0);
    EXPECT_EQ(conv->responses[1].getNumOfSamples(), 1) << "the second file stays in the second slot";

    std::string error;
    // Failure is reported as a signal without samples plus a text in error.
    EXPECT_EQ(conv->importFile(velk::files::File(folder.file("none.wav")), error).getNumOfSamples(), 0);
    EXPECT_FALSE(error.empty());
    // A response longer than ten minutes is refused before it is read.
    const std::string tooLong = folder.file("long.wav");
    // One second over the limit of 600. The low rate, single channel and 8 bits keep the file near
    // 4.8 MB.
    sox("-n -r 8000 -c 1 -b 8 " + tooLong + " synth 601 sine 100");
    // Emptied so that the text left by the missing file cannot be mistaken for this call's.
    error.clear();
    EXPECT_EQ(conv->importFile(velk::files::File(tooLong), error).getNumOfSamples(), 0);
    EXPECT_EQ(error, "The impulse response long.wav is empty or too long.");

    // Loaded, then the files go away: a topology change rebuilds from memory.
    auto loaded = makeConvolution({half, half}, Convolution::ParallelChannels, 48000);
    ASSERT_TRUE(loaded->filterValid);
    std::filesystem::remove(half);
    loaded->setParameterValue(Convolution::TopologyIndex, float(Convolution::MatrixProcessing));
    // Processing before the check covers a rebuild that waits for the next block. Had the files
    // been read again, the slots would be empty and the filter invalid.
    run(*loaded, in);
    EXPECT_TRUE(loaded->filterValid);
    EXPECT_EQ(loaded->responses[0].getNumOfSamples(), 1);
    EXPECT_EQ(loaded->getName(), "Vavivavu");
}
