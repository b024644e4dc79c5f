// Streaming outputs of written models against the numpy whole-sequence
// reference, and the streaming properties of the model graph.

#include "core/dsp/FourierTransform.h"
#include "core/files/File.h"
#include "core/dsp/WindowFunctions.h"
#include "dsp/neural/engine/tests/support/NeuralTestSupport.h"
#include "dsp/neural/engine/tests/support/TestGraphs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>

using namespace velk;
using namespace velk::neural;
using namespace velk::neural::test;

namespace
{
// One row of a test table. In the option lists below, the second number is 1 in rows named fp32
// and 0 in rows named fp16, the third is the channel count and the fourth is the P of the name.
struct Case
{
    const char* name;
    GraphOptions options;
    int frames;
    int bins;
};

// Writes the model to disk once and lets both sides read that same file, so a mismatch comes from
// the evaluation and not from two different serialisations. A failed ASSERT leaves just this
// helper, so a calling loop still goes on to its next case.
void expectMatchesNumpy(const ModelWriter& writer, const std::vector<audio::ComplexSignal32>& frames,
                        const std::string& what, const std::string& output = "ar4")
{
    TemporaryFolder folder;
    const auto path = folder.file("model.rna");
    writeBytes(path, writer.bytes(output));
    NeuralModel model;
    ASSERT_TRUE(model.loadModel(files::File(path.string()), 0)) << what;
    const auto got = runModel(model, frames);
    const auto reference = numpyReference(path, frames);
    // One frame out per frame in, after the model's latency.
    EXPECT_EQ(int(got.size()), int(frames.size()) - model.getLatency()) << what;
    // The reference covers the whole sequence, while the stream still holds back its latency, so
    // the reference may be longer. It must not be shorter, or some streamed frames would have no
    // counterpart.
    EXPECT_GE(reference.size(), got.size()) << what;
    expectFramesNear(got, reference, what);
}
} // namespace

TEST(NeuralReference, MixedGraphMatchesNumpy)
{
    const Case cases[] = {
        {"fp32 one channel P=0", {4105, 1, 1, 0, 20, 11}, 30, 24},
        {"fp16 one channel P=0", {4105, 0, 1, 0, 20, 12}, 30, 24},
        {"fp32 two channels P=3", {4105, 1, 2, 3, 11, 13}, 30, 24},
        {"fp16 two channels P=3", {4105, 0, 2, 3, 11, 14}, 30, 24},
        {"fp32 one channel P=2, few bins", {4105, 1, 1, 2, 10, 15}, 25, 6},
        {"fp16 three channels P=0", {4105, 0, 3, 0, 12, 16}, 25, 16},
    };
    // The seed in the options also drives the random frames, so a failing row repeats with the
    // same input.
    for (const Case& c : cases)
        expectMatchesNumpy(mixedGraph(c.options), randomFrames(c.frames, c.options.channels, c.bins, c.options.seed),
                           c.name);
}

TEST(NeuralReference, PerChannelFormsMatchNumpy)
{
    const Case cases[] = {
        {"fp32 two channels", {4105, 1, 2, 0, 12, 21}, 30, 16},
        {"fp16 three channels, P=2", {4105, 0, 3, 2, 8, 22}, 30, 16},
        {"fp32 one channel", {4105, 1, 1, 0, 10, 23}, 20, 12},
    };
    for (const Case& c : cases)
        expectMatchesNumpy(perChannelGraph(c.options), randomFrames(c.frames, c.options.channels, c.bins, c.options.seed),
                           c.name, "out");
}

TEST(NeuralReference, EveryVersionLoadsAndMatchesNumpy)
{
    for (int version = 4096; version <= 4105; ++version)
    {
        GraphOptions o;
        o.version = version;
        // Even versions get one channel and odd ones two (4096 gives 1, 4097 gives 2), so both
        // layouts are tried on either side of 4100.
        o.channels = version % 2 + 1;
        // Files before 4100 carry only featureRows: magnitudes, or F = P.
        o.complexBins = version >= 4100 ? 2 : 0;
        o.bandBins = version >= 4100 ? 12 : 16;
        o.seed = unsigned(version);
        expectMatchesNumpy(mixedGraph(o), randomFrames(24, o.channels, 20, o.seed),
                           "version " + std::to_string(version));
    }
}

TEST(NeuralReference, SoxSpectraMatchNumpy)
{
    TemporaryFolder folder;
    const auto raw = folder.file("noise.f32");
    // Pink noise and a 1 kHz tone at 48 kHz, as raw 32-bit floats.
    const std::string command = "sox -n -r 48000 -c 1 -b 32 -e floating-point '" + raw.string() +
                                "' synth 0.4 pinknoise synth 0.4 sine mix 1000 vol 0.5 2>&1";
    // If sox is not installed the shell returns a non-zero status, so the test fails rather than
    // being skipped.
    ASSERT_EQ(0, std::system(command.c_str())) << "sox failed: " << command;
    const auto bytes = readBytes(raw);
    ASSERT_GT(bytes.size(), 4u * 8192u) << "sox wrote too little";
    // The division drops an incomplete last sample. The bytes are then copied as they are, which
    // takes the machine's own float layout.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);

    const int size = 1024, hop = 512;
    audio::FourierTransform fft;
    const audio::Signal32 window = audio::WindowFunctions::generateHannWindow(1, size);
    std::vector<audio::ComplexSignal32> frames;
    // Takes whole windows at half-window steps and drops the tail. The 0.4 s at 48 kHz are 19200
    // samples, so the starts run from 0 to 17920 and give 36 frames, enough for the 30 demanded
    // below.
    for (size_t start = 0; start + size <= samples.size(); start += hop)
    {
        audio::Signal32 block(1, size);
        for (int i = 0; i < size; ++i)
            block.getWritePointer(0)[i] = samples[start + size_t(i)] * window.getReadPointer(0)[i] / 512.0f;
        audio::ComplexSignal32 spectrum;
        fft.forwardReal(block, spectrum);
        frames.push_back(spectrum);
    }
    ASSERT_GE(frames.size(), 30u);
    GraphOptions o;
    o.complexBins = 4;
    o.bandBins = 40;
    o.seed = 99;
    expectMatchesNumpy(mixedGraph(o), frames, "sox spectra");
}

namespace
{
// Every slice of the stream through the model's input layer in pushes of
// `chunk` slices; the output slices in order.
std::vector<std::vector<float>> pushInChunks(NeuralModel& model, const std::vector<Tensor<float>>& slices, int chunk)
{
    std::vector<std::vector<float>> out;
    for (size_t start = 0; start < slices.size(); start += size_t(chunk))
    {
        // The last push may be shorter than the others. With the 42 slices used below, chunks of
        // 1, 2, 3 and 7 all divide evenly.
        const int t = int(std::min(slices.size() - start, size_t(chunk)));
        const int rows = slices[0].getDimension(1), c = slices[0].getDimension(2);
        Tensor<float> x({t, rows, c});
        // Slices lie one after another along the first dimension, rows * c floats each, so a chunk
        // is built by plain copies.
        for (int i = 0; i < t; ++i)
            std::memcpy(x.data() + size_t(i * rows * c), slices[start + size_t(i)].data(), sizeof(float) * size_t(rows * c));
        model.getInputLayer().push(x, nullptr);
        for (const auto& y : model.getOutputLayer().getCollected())
        {
            const int n = y.getDimension(1) * y.getDimension(2);
            // One collected tensor can hold several time slices. Splitting it into single slices
            // makes the result independent of how the pushes were grouped.
            for (int i = 0; i < y.getDimension(0); ++i)
                out.emplace_back(y.data() + size_t(i * n), y.data() + size_t((i + 1) * n));
        }
        // Without this the next turn would read the same outputs again and append them twice.
        model.getOutputLayer().clearCollected();
    }
    return out;
}
} // namespace

TEST(NeuralStreaming, ChunkedPushesGiveTheSameSlicesBitForBit)
{
    GraphOptions o;
    o.channels = 2;
    o.complexBins = 3;
    o.bandBins = 11;
    NeuralModel model;
    ASSERT_TRUE(loadFromBytes(model, mixedGraph(o).bytes("ar4")));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<Tensor<float>> slices;
    for (int n = 0; n < 42; ++n)
    {
        Tensor<float> s({1, model.getInputRows(), 2});
        for (int i = 0; i < s.getCount(); ++i)
            s.data()[i] = dist(rng);
        slices.push_back(s);
    }
    const auto single = pushInChunks(model, slices, 1);
    // Guards the comparison below: two empty results would also be equal.
    ASSERT_GT(single.size(), 30u);
    for (int chunk : {2, 3, 7})
    {
        // The layers carry history from one push to the next, so each chunk size has to start from
        // a fresh stream to be comparable with the first run.
        model.reset();
        // Compares the floats with ==, without a tolerance, so a NaN in any slice also fails the
        // test.
        EXPECT_EQ(pushInChunks(model, slices, chunk), single) << "chunks of " << chunk;
    }
}

TEST(NeuralStreaming, ResetRepeatsTheFirstOutputsAndCopiesShareState)
{
    GraphOptions o;
    o.complexBins = 2;
    o.bandBins = 10;
    NeuralModel model;
    ASSERT_TRUE(loadFromBytes(model, mixedGraph(o).bytes("ar4")));
    const auto frames = randomFrames(20, 1, 16, 8);
    const auto first = runModel(model, frames);
    model.reset();
    expectFramesEqual(runModel(model, frames), first, "after reset");

    // A copy continues the original's stream: half through each gives the whole.
    model.reset();
    NeuralModel copy(model);
    std::vector<audio::ComplexSignal32> joined;
    // Even frames go to the model and odd ones to the copy. With separate states each would see
    // every second frame, and the joined output would differ from the first run.
    for (size_t n = 0; n < frames.size(); ++n)
        for (auto& z : (n % 2 ? copy : model).process(frames[n]))
            joined.push_back(z);
    expectFramesEqual(joined, first, "alternating between copies");
}

TEST(NeuralStreaming, MeasuredDelayEqualsLatency)
{
    struct LatencyCase
    {
        const char* name;
        std::function<void(ModelWriter&)> build;
        const char* output;
        int expected;
    };
    // The builders share this generator by reference and run in table order, so a new case placed
    // before others changes their weights. The expected latencies are fixed numbers per case.
    std::mt19937 rng(3);
    const int f = 8;
    const LatencyCase cases[] = {
        {"strided then transposed",
         [&](ModelWriter& w) {
             w.conv("a", "input", randomTensor({2, 3, 1, 2}, rng), {}, 2, 2, 1, 1);
             w.transposedConv("b", "a", randomTensor({3, 2, 1, 2}, rng), {}, 1, 2, 2, 1);
         },
         "b", 2},
        {"separable warm-up",
         [&](ModelWriter& w) { w.separable("a", "input", randomTensor({5}, rng), randomTensor({3}, rng)); }, "a", 2},
        {"delayed attention after a stride",
         [&](ModelWriter& w) {
             w.conv("a", "input", randomTensor({1, 1, 1, 2}, rng), {}, 2);
             w.attention("b", "a", randomTensor({2, 2}, rng), randomTensor({f, 2}, rng), 2, randomTensor({2, 2}, rng));
             w.transposedConv("c", "b", randomTensor({2, 1, 1, 2}, rng), {}, 1, 2, 1, 0);
         },
         "c", 4},
        {"two branches of different delay",
         [&](ModelWriter& w) {
             // The two branches arrive with different delays. The join has to hold back the faster
             // one, so the expected latency is that of the slower branch.
             w.separable("a", "input", randomTensor({3}, rng), randomTensor({1}, rng));
             w.conv("b", "input", randomTensor({1, 1, 1, 1}, rng), {}, 1, 1, 1, 3);
             w.arithmetic("c", {"a", "b"}, 2);
         },
         "c", 3},
    };
    for (const LatencyCase& c : cases)
    {
        ModelWriter w;
        // The header, the random frames and the second tensor of the attention case all use f, so
        // they must change together.
        w.header.bandBins = f;
        c.build(w);
        NeuralModel model;
        ASSERT_TRUE(loadFromBytes(model, w.bytes(c.output))) << c.name;
        EXPECT_EQ(model.getLatency(), c.expected) << c.name;
        const auto frames = randomFrames(40, 1, f, 2);
        int out = 0;
        for (size_t n = 0; n < frames.size(); ++n)
        {
            out += int(model.process(frames[n]).size());
            // Skips the warm-up, then checks the lag after every frame: with a latency of 2, 11
            // frames in must have given 9 out after frame 10. Because the lag must stay constant,
            // each later call has to return exactly one frame, even where a layer has a stride.
            if (n >= 10)
            {
                EXPECT_EQ(int(n + 1) - out, model.getLatency()) << c.name << " after frame " << n;
            }
        }
    }
}
