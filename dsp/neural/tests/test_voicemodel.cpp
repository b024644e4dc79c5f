// The voice-model path of the dereverberation with tiny models from the
// engine's model writer, against a numpy model of the per-frame maths.

#include <gtest/gtest.h>

#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "support/StreamSupport.h"

#include <complex>
#include <random>

using namespace velk;
using namespace velk::audio;
using velk::testing::makeFormat;

namespace
{
// |Z| -> "uconv0" (x 1, L frames late) -> "out" (a x + b): the mask is 1 - |a (|Z| + v) + b|.
std::vector<std::uint8_t> voiceModel(int latency, float a, float b)
{
    // The identity convolution has weight 1 and bias 0, so it leaves |Z| as it is and contributes
    // only the latency. Its name matters: spliceControl looks up "uconv0" and puts the control
    // layer between it and "out".
    neural::test::ModelWriter w;
    // 1025 bins are 2048 / 2 + 1, the row length of the spectra fed in below and of the judge's N
    // = 2048.
    w.header.bandBins = 1025;
    w.conv("uconv0", "input", neural::test::makeTensor({ 1, 1, 1, 1 }, { 1.0f }),
           neural::test::makeTensor({ 1 }, { 0.0f }), 1, 1, 1, latency);
    w.conv("out", "uconv0", neural::test::makeTensor({ 1, 1, 1, 1 }, { a }), neural::test::makeTensor({ 1 }, { b }));
    return w.bytes("out");
}

// Passes on loadModel's verdict, so a test can expect success or, with cut bytes, failure.
bool load(Dereverberation& d, const std::vector<std::uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    return d.voiceModel.loadModel(stream, 0);
}

// What the binding does: a control layer after "uconv0".
void spliceControl(Dereverberation& d)
{
    // Needs a loaded model, as the layer is looked up by name.
    auto control = std::make_shared<neural::ControlLayer>();
    auto uconv = d.voiceModel.getLayer("uconv0");
    ASSERT_NE(uconv, nullptr);
    // The control layer takes over the successors before they are replaced on the next line. In
    // the other order it would inherit itself as successor, and "out" would drop off the path.
    control->successors() = uconv->getSuccessors();
    uconv->successors() = { control.get() };
    // The successor list holds a raw pointer, so this shared pointer is what keeps the control
    // layer alive after the function returns.
    d.controlLayer = control;
}

// Reference for the per-frame maths. Frame t gives the mask, which is applied to frame j = t - L;
// with L = 2, input frame 2 releases frame 0. For a mono bin of magnitude 0.5, |Z| is 512, so with
// a = 0.0004, b = 0.1, v = 0 the mask is 1 - 0.3048 = 0.6952 and a state equal to it leaves a gain
// of 0.3048. The state rises at once but falls only by the share c, taken from the energy ratio of
// frame j to the one before: ratio 1 gives 0.2, below 0.8 nothing, from 1.8 on the whole step.
const char* voiceJudge = R"(
import sys
import numpy as np
path, channels, frames, L, a, b, v, N = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7]), int(sys.argv[8])
B = N // 2 + 1
X = np.fromfile(path, dtype=np.complex64).astype(np.complex128).reshape(frames, channels, B)
M = np.abs(X)
P = np.angle(X)
E = M.sum(axis=(1, 2))
r = E / (np.concatenate([[0.0], E[:-1]]) + 1e-12)
out = []
state = None
for t in range(L, frames):
    Z = X[t].sum(axis=0) * N / (2 * channels)
    mask = 1.0 - np.abs(a * (np.abs(Z) + v) + b)
    R = np.repeat(mask[None, :], channels, axis=0)
    j = t - L
    if state is None:
        state = R.copy()
    D = R - state
    c = 0.0 if r[j] - 0.8 < 0 else min(1.0, r[j] - 0.8)
    state = np.clip(state + np.maximum(D, 0) + c * np.minimum(D, 0), 0, 1)
    F = np.clip(1.0 - state, 0, 1)
    out.append(M[j] * F * np.exp(1j * P[j]))
np.asarray(out, dtype=np.complex64).tofile(path + ".out")
print(len(out))
)";
} // namespace

// Feeds spectra directly, frame by frame, and compares each released frame with the judge's, for
// models without latency, with latency, and in stereo with a control offset.
TEST(VoiceModel, FramesFollowTheModelWithItsLatency)
{
    struct Case
    {
        int latency, channels;
        // Written straight to the control layer and handed to the judge as v, the offset added to
        // |Z|.
        float control;
    };
    for (const Case& c : { Case{ 0, 1, 0.0f }, Case{ 3, 1, 0.0f }, Case{ 2, 2, -1.0f } })
    {
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(c.channels, 48000.0), makeFormat(c.channels, 48000.0)));
        ASSERT_TRUE(load(d, voiceModel(c.latency, 0.0004f, 0.1f)));
        ASSERT_TRUE(d.hasVoiceModel());
        spliceControl(d);
        // Only possible after the splice, which creates the layer.
        d.controlLayer->setControlValue(c.control);
        // Each frame of model latency adds 512 samples: latency 3 reports 1536 + 1536 = 3072.
        EXPECT_EQ(d.getProcessingInfo().blockLatency, 1536 + 512 * c.latency);
        const int frames = 40, bins = 1025;
        std::mt19937 rng(unsigned(c.latency + 10 * c.channels));
        std::normal_distribution<float> g(0.0f, 0.3f);
        std::vector<std::complex<float>> all;
        std::vector<ComplexSignal32> outputs;
        for (int t = 0; t < frames; ++t)
        {
            ComplexSignal32 x(c.channels, bins);
            const float level = t % 7 == 0 ? 0.2f : 1.0f; // energy drops let the mask fall
            for (int ch = 0; ch < c.channels; ++ch)
                for (int k = 0; k < bins; ++k)
                    x.getWritePointer(ch)[k] = level * std::complex<float>(g(rng), g(rng));
            // Appended as frame, channel, bin, the order in which the judge reshapes the file.
            for (int ch = 0; ch < c.channels; ++ch)
                all.insert(all.end(), x.getReadPointer(ch), x.getReadPointer(ch) + bins);
            const SpectrumList got = d.process(x, Signal32(), false);
            // The first frames only fill the model's latency; after that each input frame releases
            // exactly one.
            EXPECT_EQ(int(got.size()), t < c.latency ? 0 : 1) << "frame " << t;
            outputs.insert(outputs.end(), got.begin(), got.end());
        }
        velk::testing::ScratchFolder folder;
        const std::string path = folder.file("frames.c64");
        {
            // The inner scope closes the stream, so the data is flushed before Python opens the
            // file.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size() * sizeof(all[0])));
        }
        std::ostringstream args;
        // The order follows the judge's sys.argv, and 0.0004 and 0.1 must stay equal to the values
        // given to voiceModel above.
        args << "'" << path << "' " << c.channels << " " << frames << " " << c.latency << " 0.0004 0.1 " << c.control
             << " 2048";
        std::string log;
        ASSERT_TRUE(velk::testing::runPython(folder, voiceJudge, args.str(), &log));
        const std::vector<float> expected = velk::testing::readFloats(path + ".out");
        // Both sizes are asserted because the loop below indexes expected without checks. Mono
        // with latency 3 gives 37 frames of 1025 complex bins, 75850 floats.
        ASSERT_EQ(int(outputs.size()), frames - c.latency);
        ASSERT_EQ(expected.size(), outputs.size() * size_t(c.channels) * bins * 2);
        double worst = 0.0;
        size_t i = 0;
        for (const ComplexSignal32& o : outputs)
            for (int ch = 0; ch < c.channels; ++ch)
                for (int k = 0; k < bins; ++k, i += 2)
                {
                    const std::complex<float> e(expected[i], expected[i + 1]);
                    worst = std::max(worst, double(std::abs(o.getReadPointer(ch)[k] - e)));
                }
        // The largest absolute error of a complex bin, so phase errors count as well as magnitude
        // errors.
        EXPECT_LT(worst, 1e-5) << "latency " << c.latency << ", channels " << c.channels;
    }
}

// Setting the parameter alone leaves the layer at 0; the next process call carries it over, 50
// becoming -1.
TEST(VoiceModel, SensitivityReachesTheSplicedControlLayer)
{
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    ASSERT_TRUE(load(d, voiceModel(1, 0.001f, 0.0f)));
    spliceControl(d);
    d.setParameterValue(Dereverberation::SensitivityIndex, 50.0f);
    EXPECT_EQ(d.controlLayer->getControlValue(), 0.0f);
    d.process(Signal32(1, 512, 0.01f), false);
    EXPECT_FLOAT_EQ(d.controlLayer->getControlValue(), -1.0f);
}

TEST(VoiceModel, FailedLoadLeavesThePassThrough)
{
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(makeFormat(1, 48000.0), makeFormat(1, 48000.0)));
    std::vector<std::uint8_t> bytes = voiceModel(2, 1.0f, 0.0f);
    // Half the bytes cut the model off partway, so loading must fail.
    bytes.resize(bytes.size() / 2);
    EXPECT_FALSE(load(d, bytes));
    EXPECT_FALSE(d.hasVoiceModel());
    // The intact model, with latency 2, would report 1536 + 1024 = 2560; the failed load must
    // leave no trace of that.
    EXPECT_EQ(d.getProcessingInfo().blockLatency, 1536);
    // Frames leave at once, unmasked, and none pile up.
    ComplexSignal32 x(1, 1025);
    for (int k = 0; k < 1025; ++k)
        x.getWritePointer(0)[k] = { 0.5f, -0.25f };
    for (int t = 0; t < 50; ++t)
        EXPECT_EQ(d.process(x, Signal32(), false).size(), 1u);
    // A frame held back on each call would have left 50 here.
    EXPECT_EQ(d.getPendingFrameCount(), 0);
}

TEST(VoiceModel, BlockLengthsDoNotChangeTheOutput)
{
    Signal32 x(2, 48000);
    std::mt19937 rng{ 21u };
    std::normal_distribution<float> g(0.0f, 0.1f);
    // The level steps through 1, 2 and 3 times every 4800 samples, so the energy ratio that steers
    // the mask's fall varies within the stream.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] = g(rng) * float(1 + (i / 4800) % 3);
    std::vector<int> randomLengths;
    for (int i = 0; i < 100; ++i)
        randomLengths.push_back(1 + int(rng() % 3000));
    // Each run starts from a new processor, so no state carries over between block lengths. The
    // checks inside are EXPECT because ASSERT returns without a value, which a lambda returning a
    // signal does not allow.
    auto run = [&](const std::vector<int>& lengths) {
        Dereverberation d;
        EXPECT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        EXPECT_TRUE(load(d, voiceModel(2, 0.0004f, 0.1f)));
        spliceControl(d);
        d.setParameterValue(Dereverberation::SensitivityIndex, 30.0f);
        return velk::testing::streamThrough(d, x, lengths);
    };
    const Signal32 whole = run({ x.getNumOfSamples() });
    // Guards the comparisons below, which two empty outputs would also pass.
    ASSERT_GT(whole.getNumOfSamples(), 40000);
    for (const std::vector<int>& lengths : { std::vector<int>{ 1 }, std::vector<int>{ 7 }, std::vector<int>{ 511 },
                                             std::vector<int>{ 4096 }, randomLengths })
    {
        const Signal32 split = run(lengths);
        ASSERT_EQ(split.getNumOfSamples(), whole.getNumOfSamples()) << lengths.front();
        // Exact equality, with no tolerance: the split may change when a frame is computed, but
        // not its arithmetic.
        EXPECT_EQ(velk::testing::maxDifference(split, whole, whole.getNumOfSamples()), 0.0) << lengths.front();
    }
}

TEST(VoiceModel, SteadyBlocksAllocateNothing)
{
    for (int channels : { 1, 2 })
    {
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(channels, 48000.0), makeFormat(channels, 48000.0)));
        ASSERT_TRUE(load(d, voiceModel(2, 0.0004f, 0.1f)));
        spliceControl(d);
        std::mt19937 rng{ unsigned(channels) };
        std::normal_distribution<float> g(0.0f, 0.1f);
        Signal32 block(channels, 512);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 512; ++i)
                block.getWritePointer(c)[i] = g(rng);
        // Warm-up, so that first-time allocations fall outside the count.
        for (int b = 0; b < 100; ++b)
            d.process(block, false);
        // With a panel-like reader holding the spectra between blocks.
        Signal32 input, output, reverb;
        long long count = 0;
        for (int b = 0; b < 200; ++b)
        {
            const long long before = g_allocations.load();
            d.process(block, false);
            // Only process is measured; the reader's copies below come after the counter is read.
            // An allocation on every block would reach at least 200, far over the limit of 6.
            count += g_allocations.load() - before;
            input = d.lastInputMagnitudes;
            output = d.lastOutputMagnitudes;
            reverb = d.reverbMagnitudes;
        }
        // A few once, when the reader first holds a buffer and its spare is made.
        EXPECT_LE(count, 6) << channels << " channels";
    }
}
