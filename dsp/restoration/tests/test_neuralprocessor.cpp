// The per-frame model runner with tiny model files: identity through a
// pass-through model with and without model delay, sizes by rate, masks and
// magnitudes, channel averaging, the silence path keeping frames in order,
// and the formats and models it refuses.
#include <gtest/gtest.h>

#include "core/files/MemoryStream.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "support/ExternalTools.h"
#include "support/TestSignals.h"
#include "dsp/restoration/NeuralProcessor.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

using namespace velk;
using namespace velk::audio;
using velk::neural::test::makeTensor;
using velk::neural::test::ModelWriter;

namespace
{
// The cases fill this by position, as in {64, 64, 16, 1, 3}, so the field order matters: a new
// field belongs at the end, and trailing fields left out of the braces keep the defaults below.
struct Model
{
    int fft = 64, frame = 64, hop = 16;
    // With 0 the model output multiplies the input spectrum; with 1 it stands for the output
    // magnitudes and the input phase is kept. The refusal test uses 2 as a kind that must not be
    // accepted.
    int kind = 1;
    // Counted in spectral frames, so 3 at a hop of 16 holds the sound back by 48 samples.
    int delay = 0;
    int inputChannels = 2;
    double rate = 48000.0;
};

std::vector<std::uint8_t> passThrough(const Model& m)
{
    ModelWriter w;
    w.spectral(m.rate, m.inputChannels, m.fft, m.frame, m.hop, m.kind);
    // Without a delay no layer is written at all: the input tensor is itself named as the model's
    // output.
    if (m.delay == 0)
        return w.bytes("input");
    // A time convolution whose only tap is the oldest: a pure delay.
    const int c = m.inputChannels;
    // Time is the outermost index, so the first c * c values belong to the oldest tap. They get an
    // identity matrix, which keeps the channels apart. A delay of 3 with 2 channels makes 16
    // values, with ones at 0 and 3 and zeros elsewhere.
    std::vector<float> k(size_t((m.delay + 1) * c * c), 0.0f);
    for (int i = 0; i < c; ++i)
        k[size_t(i * c + i)] = 1.0f;
    w.conv("delay", "input", makeTensor({m.delay + 1, 1, c, c}, k), makeTensor({c}, std::vector<float>(size_t(c), 0.0f)),
           1, 1, 1, m.delay);
    return w.bytes("delay");
}

// A template because the size test loads the same model into a BandwidthRecovery as well as a
// NeuralProcessor. It fills the processor's model and formats directly and must run before
// setFormat, which refuses a processor without model formats.
template <class P>
bool loadInto(P& p, const std::vector<std::uint8_t>& bytes)
{
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    if (!p.m_model.loadModel(stream, 0))
        return false;
    // Both formats are taken from the loaded model, so they are set after the load has succeeded;
    // a failed load leaves them as they were.
    p.m_modelInputFormat = AudioFormat(p.m_model.getInputChannelCount(), p.m_model.getSampleRate());
    p.m_modelOutputFormat = AudioFormat(p.m_model.getOutputChannelCount(), p.m_model.getSampleRate());
    return true;
}

Signal32 noise(int channels, int length, unsigned seed)
{
    return velk::testing::gaussianNoise(channels, length, 0.2f, seed);
}
} // namespace

// Feeds 40 single hops and joins what comes back. The output carries no leading zeros: latency
// shows as samples not yet delivered, so output sample i is compared with input sample i without
// any offset.
TEST(NeuralProcessor, PassThroughIsTheIdentityAfterTheReportedLatency)
{
    struct Case
    {
        const char* what;
        Model model;
        // Each frame of model delay adds one hop: 3 becomes 6 with a delay of 3, and 2 becomes 4
        // with a delay of 2. The share of the frame itself is not simply frame minus hop, since
        // two hops give 2 and four hops give 3.
        int hopsOfLatency;
    };
    const Case cases[] = {
        {"frame of four hops", {64, 64, 16, 1, 0}, 3},
        {"frame of four hops, model delay 3", {64, 64, 16, 1, 3}, 6},
        {"frame of two hops", {32, 32, 16, 1, 0}, 2},
        {"frame of two hops, model delay 2", {32, 32, 16, 1, 2}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NeuralProcessor p;
        ASSERT_TRUE(loadInto(p, passThrough(c.model)));
        ASSERT_TRUE(p.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
        const int h = c.model.hop;
        EXPECT_EQ(p.getProcessingInfo().blockLatency, c.hopsOfLatency * h);
        const Signal32 x = noise(2, 40 * h, 3);
        std::vector<float> out[2];
        for (int k = 0; k < 40; ++k)
        {
            Signal32 piece(2, h);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(x.getReadPointer(ch) + k * h, h, piece.getWritePointer(ch));
            const Signal32 y = p.process(piece, false);
            // A call made before the latency is filled returns an empty signal, and the sample
            // count in the condition keeps its channel pointers from being read.
            for (int ch = 0; ch < 2 && y.getNumOfSamples() > 0; ++ch)
                out[ch].insert(out[ch].end(), y.getReadPointer(ch), y.getReadPointer(ch) + y.getNumOfSamples());
            // Nothing before the latency's worth of input; with it the first
            // hop comes out, then one hop per hop.
            const int fed = (k + 1) * h, latency = c.hopsOfLatency * h;
            // With a hop of 16 and a latency of 48, the first two calls give nothing, the third
            // brings the total to 16 and the fourth to 32. After all 640 samples the total is 608,
            // so the comparison below stays inside x.
            EXPECT_EQ(int(out[0].size()), fed < latency ? 0 : fed - latency + h) << k;
        }
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < out[ch].size(); ++i)
                worst = std::max(worst, double(std::fabs(out[ch][i] - x.getReadPointer(ch)[i])));
        EXPECT_LT(worst, 1e-5);

        // scipy finds the output's cross-correlation with the input at its
        // peak at lag 0: the latency reported is all the delay there is.
        velk::testing::ScratchFolder folder;
        velk::testing::writeFloats(folder.file("x.f32"), std::vector<float>(x.getReadPointer(0),
                                                                            x.getReadPointer(0) + x.getNumOfSamples()));
        velk::testing::writeFloats(folder.file("y.f32"), out[0]);
        std::string log;
        // In the full correlation lag 0 sits at index len(x) - 1, the length of the second
        // argument. That is why x's length is subtracted although y is shorter.
        ASSERT_TRUE(velk::testing::runPython(folder, R"PY(
import sys, numpy as np, scipy.signal as signal
x = np.fromfile(sys.argv[1], np.float32).astype(np.float64)
y = np.fromfile(sys.argv[2], np.float32).astype(np.float64)
c = signal.correlate(y, x, mode='full')
print(int(np.argmax(c)) - (len(x) - 1))
)PY", folder.file("x.f32") + " " + folder.file("y.f32"), &log));
        const auto lag = velk::testing::parseNumbers(log);
        ASSERT_EQ(lag.size(), 1u) << log;
        EXPECT_EQ(lag[0], 0.0);
    }
}

// The model runs at 48000 Hz, and its sizes are scaled by a power of two to suit the stream's
// rate. The expected exponents match log2(rate / 48000) rounded to nearest for NeuralProcessor and
// rounded up for BandwidthRecovery.
TEST(NeuralProcessor, SizesFollowTheRateInPowersOfTwo)
{
    struct Case
    {
        double rate;
        int neuralExponent, recoveryExponent;
    };
    // 32000 and 64000 tell the two roundings apart: their logarithms are about -0.58 and 0.42,
    // giving -1 against 0 and 0 against 1.
    const Case cases[] = {{44100, 0, 0}, {48000, 0, 0}, {96000, 1, 1}, {88200, 1, 1},
                          {32000, -1, 0}, {64000, 0, 1}, {22050, -1, -1}, {192000, 2, 2}};
    for (const Case& c : cases)
    {
        NeuralProcessor n;
        BandwidthRecovery r;
        ASSERT_TRUE(loadInto(n, passThrough({})));
        ASSERT_TRUE(loadInto(r, passThrough({})));
        ASSERT_TRUE(n.setFormat(AudioFormat(2, c.rate), AudioFormat(2, c.rate))) << c.rate;
        ASSERT_TRUE(r.setFormat(AudioFormat(2, c.rate), AudioFormat(2, c.rate))) << c.rate;
        EXPECT_EQ(n.getScaleExponent(), c.neuralExponent) << c.rate;
        EXPECT_EQ(r.getScaleExponent(), c.recoveryExponent) << c.rate;
        // At 96000 the FFT grows from 64 to 128 and the latency from 48 to 96 samples; at 22050
        // they shrink to 32 and 24.
        EXPECT_EQ(n.getFftSize(), int(std::ldexp(64.0, c.neuralExponent))) << c.rate;
        EXPECT_EQ(n.getProcessingInfo().blockLatency, 3 * int(std::ldexp(16.0, c.neuralExponent))) << c.rate;
        EXPECT_EQ(r.getName(), "Recover");
    }
}

// Calls the spectral overload of process directly, so neither windowing nor overlap-add can hide
// an error in a single bin.
TEST(NeuralProcessor, MasksMagnitudesAndChannelAveraging)
{
    // An empty time frame must not count as silence: in the mask cases a frame that bypassed the
    // model would come back as X rather than |X| X.
    const Signal32 noFrame;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // 33 bins are those of a real FFT of size 64, 64 / 2 + 1.
    ComplexSignal32 x(2, 33);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 33; ++k)
            x.getWritePointer(c)[k] = {u(rng), u(rng)};

    struct Case
    {
        const char* what;
        int kind, modelChannels;
        std::function<std::complex<float>(int c, int k)> expected;
    };
    // The complex values are averaged before the magnitude is taken, so channels in opposite phase
    // cancel: 1 and -1 give 0, where a mean of magnitudes would give 1.
    const auto avg = [&](int k) { return 0.5f * (x.getReadPointer(0)[k] + x.getReadPointer(1)[k]); };
    // The model returns the magnitudes it is given. As a mask, a bin of 0.3 + 0.4i is scaled by
    // 0.5 to 0.15 + 0.2i; as magnitudes, the same bin comes back unchanged. The mono model yields
    // one mask, applied to both channels' own values.
    const Case cases[] = {
        {"mask |X| X", 0, 2, [&](int c, int k) { return std::abs(x.getReadPointer(c)[k]) * x.getReadPointer(c)[k]; }},
        {"magnitudes keep the phase", 1, 2, [&](int c, int k) { return x.getReadPointer(c)[k]; }},
        {"mono model gets the average", 0, 1,
         [&](int c, int k) { return std::abs(avg(k)) * x.getReadPointer(c)[k]; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NeuralProcessor p;
        Model m;
        m.kind = c.kind;
        m.inputChannels = c.modelChannels;
        ASSERT_TRUE(loadInto(p, passThrough(m)));
        ASSERT_TRUE(p.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
        const auto out = p.process(x, noFrame, false);
        ASSERT_EQ(out.size(), 1u);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 33; ++k)
                EXPECT_LT(std::abs(out.front().getReadPointer(ch)[k] - c.expected(ch, k)), 1e-5f) << ch << " " << k;

        // numpy from the same frame: the model sees the magnitudes of the
        // (averaged) channels and its output scales every bin of its channel.
        velk::testing::ScratchFolder folder;
        {
            // The inner scope closes both files, and so flushes them, before Python reads them.
            // Each holds channel 0's bins and then channel 1's, which is the order reshape(2, 33)
            // expects.
            std::ofstream f(folder.file("x.c64"), std::ios::binary);
            for (int ch = 0; ch < 2; ++ch)
                f.write(reinterpret_cast<const char*>(x.getReadPointer(ch)), 33 * sizeof(std::complex<float>));
            std::ofstream g(folder.file("y.c64"), std::ios::binary);
            for (int ch = 0; ch < 2; ++ch)
                g.write(reinterpret_cast<const char*>(out.front().getReadPointer(ch)), 33 * sizeof(std::complex<float>));
        }
        std::string log;
        ASSERT_TRUE(velk::testing::runPython(folder, R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], np.complex64).astype(np.complex128).reshape(2, 33)
y = np.fromfile(sys.argv[2], np.complex64).astype(np.complex128).reshape(2, 33)
kind, channels = int(sys.argv[3]), int(sys.argv[4])
seen = x if channels == 2 else np.repeat(x.mean(axis=0, keepdims=True), 2, axis=0)
expected = np.abs(seen) * x if kind == 0 else x
print(np.max(np.abs(y - expected)))
)PY", folder.file("x.c64") + " " + folder.file("y.c64") + " " + std::to_string(c.kind) + " " +
                                                 std::to_string(c.modelChannels), &log));
        const auto worst = velk::testing::parseNumbers(log);
        ASSERT_EQ(worst.size(), 1u) << log;
        EXPECT_LT(worst[0], 1e-5);
    }
}

// Writes the frame's number into the spectrum and reads it back from the output, so a lost,
// doubled or overtaken frame breaks the count.
TEST(NeuralProcessor, SilencePassesWithoutOvertakingWaitingFrames)
{
    // Frames tagged by bin 1; silent time frames are zeros, a loud one is
    // noise, and one at -191 dBFS RMS is not silent.
    const Signal32 silent(2, 64, 0.0f);
    const Signal32 loud = noise(2, 64, 9);
    const Signal32 quiet(2, 64, float(std::pow(10.0, -191.0 / 20.0)));
    struct Case
    {
        const char* what;
        int delay;
        std::vector<int> pattern; // 0 silent, 1 loud, 2 at -191 dB
    };
    // 60 loud, 90 silent, 60 loud and 50 silent frames, 260 in all. The 90 silent ones outlast the
    // hold of 36 and the longest delay of 40 together, so the loud frames after them meet a
    // processor that has had time to drain.
    std::vector<int> longRun;
    for (int i = 0; i < 60; ++i)
        longRun.push_back(1);
    for (int i = 0; i < 90; ++i)
        longRun.push_back(0);
    for (int i = 0; i < 60; ++i)
        longRun.push_back(1);
    for (int i = 0; i < 50; ++i)
        longRun.push_back(0);
    // With a delay of 40, loud frames can still be waiting in the model when 36 silent ones have
    // followed; passing silence straight through at that point would overtake them.
    const Case cases[] = {
        {"model delay 40 beyond the hold", 40, longRun},
        {"model delay 3 within the hold", 3, longRun},
        {"no model delay", 0, longRun},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NeuralProcessor p;
        p.setSilenceHoldFrames(36);
        Model m;
        m.delay = c.delay;
        ASSERT_TRUE(loadInto(p, passThrough(m)));
        ASSERT_TRUE(p.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
        // Leading silence passes at once.
        ComplexSignal32 first(2, 33, std::complex<float>(0.5f, 0.0f));
        // The spectrum is 0.5 in each bin, yet the frame comes straight back even with a model
        // delay: silence is judged by the time frame, not by the spectrum.
        EXPECT_EQ(p.process(first, silent, false).size(), 1u);
        // A frame at -191 dBFS goes to the model (which holds it for its delay).
        EXPECT_EQ(p.process(first, quiet, false).size(), c.delay == 0 ? 1u : 0u);
        // Drops the quiet frame still held by a delayed model. Left there, it would come out
        // first, read as tag 1 because lround(0.5) is 1, and shift the later tags by one place.
        p.reset();

        std::vector<int> tags;
        for (size_t i = 0; i < c.pattern.size(); ++i)
        {
            ComplexSignal32 x(2, 33, std::complex<float>(0.1f, 0.0f));
            for (int ch = 0; ch < 2; ++ch)
                x.getWritePointer(ch)[1] = {float(i + 1), 0.0f};
            // One call may return no frame, one or several, so tags are gathered per returned
            // frame and not per call.
            for (const auto& y : p.process(x, c.pattern[i] == 0 ? silent : loud, false))
                tags.push_back(int(std::lround(std::abs(y.getReadPointer(0)[1]))));
        }
        ASSERT_FALSE(tags.empty());
        for (size_t i = 0; i < tags.size(); ++i)
            ASSERT_EQ(tags[i], int(i + 1)) << "frames in input order, none dropped or repeated";
        // The tags run from 1 without gaps, so frames can be missing at the end alone, and no more
        // than the model's delay: at least 220 of 260 must be out with a delay of 40.
        EXPECT_GE(tags.size(), c.pattern.size() - size_t(c.delay));
    }
}

TEST(NeuralProcessor, RefusedFormatsAndModels)
{
    struct Case
    {
        const char* what;
        Model model;
        AudioFormat in, out;
    };
    const Case cases[] = {
        {"rates differ", {}, AudioFormat(2, 44100.0), AudioFormat(2, 48000.0)},
        {"channels differ", {}, AudioFormat(2, 48000.0), AudioFormat(1, 48000.0)},
        {"output kind 2", {64, 64, 16, 2}, AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)},
        {"frame of three hops", {64, 48, 16}, AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)},
        {"FFT shorter than the frame", {32, 64, 16}, AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)},
        {"hop of 0", {64, 64, 0}, AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        NeuralProcessor p;
        // A bad model may be turned away by the loader or later by setFormat; either counts as
        // refused. The first two cases use a good model with bad stream formats.
        if (!loadInto(p, passThrough(c.model)))
            continue; // the model reader refused it already
        EXPECT_FALSE(p.setFormat(c.in, c.out));
        // 200 samples are 12.5 hops of 16, so a processor that still worked in whole hops could
        // not return exactly this count.
        const Signal32 x = noise(c.in.getNumOfChannels(), 200, 4);
        EXPECT_EQ(p.process(x, false).getNumOfSamples(), 200) << "unconfigured: the input passes";
    }
    NeuralProcessor empty;
    EXPECT_FALSE(empty.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0))) << "no model formats";
}
