// Steady processing allocates nothing: neither the neural removal processor
// with its mask shaping and display spectra, nor a NeuralProcessor with the
// same model, nor the shaping on its own.
#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr int blockLength = 512;

// The fixed seed gives every run the same eight stereo blocks, so a changed count comes from the
// code under test and not from the input.
std::vector<Signal32> blocks()
{
    return removaltest::noiseBlocks(8, blockLength, 4);
}

// Allocations per block over a steady stretch after a warm-up.
template <typename P>
double allocationsPerBlock(P& p, const std::vector<Signal32>& input)
{
    // Four passes over the eight blocks, so that whatever is set up on first use exists before the
    // counter is read.
    for (int i = 0; i < 32; ++i)
        p.process(input[size_t(i) % input.size()], false);
    constexpr int count = 200;
    const long long before = g_allocations.load();
    for (int i = 0; i < count; ++i)
    {
        // The result is created and destroyed inside the counted loop, so handing out the output
        // signal is measured along with computing it.
        const Signal32 y = p.process(input[size_t(i) % input.size()], false);
        EXPECT_GT(y.getNumOfSamples(), 0);
    }
    // An average, but still exact at zero: a single allocation in the 200 blocks gives 0.005,
    // which fails the callers' comparison with 0.0.
    return double(g_allocations.load() - before) / count;
}

// Shaping of both kinds (exponents above and below 1) with all bands on.
void shapeEverything(BaseRNAProcessor& p)
{
    p.setParameterValue(BaseRNAProcessor::SensitivityIndex, 40.0f);
    for (int i : {BaseRNAProcessor::LowShelfEnableIndex, BaseRNAProcessor::PeakEnableIndex,
                  BaseRNAProcessor::HighShelfEnableIndex})
        p.setParameterValue(i, 1.0f);
    // Opposite signs for the two emphases. The high shelf is switched on too but keeps the
    // emphasis it already had.
    p.setParameterValue(BaseRNAProcessor::LowShelfEmphasisIndex, -100.0f);
    p.setParameterValue(BaseRNAProcessor::PeakEmphasisIndex, 100.0f);
}
} // namespace

TEST(RnaAllocation, TheMaskShapingAndTheDisplaySpectraAllocateNothing)
{
    // Must come before the processor, which is given a bare file name and has to find it in this
    // folder.
    removaltest::ModelHome home;
    removaltest::MaskModel m;
    m.fft = 1024;
    m.hop = 512;
    const auto bytes = removaltest::maskModelBytes(m);
    home.install("alloc.rna", bytes);
    BaseRNAProcessor ours("alloc.rna");
    ASSERT_TRUE(ours.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    shapeEverything(ours);

    NeuralProcessor peer;
    // The peer loads the bytes that were installed as a file above, so both processors run the
    // same network.
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    ASSERT_TRUE(peer.m_model.loadModel(stream, 0));
    // The model was loaded directly into the peer, so the test itself states the model's stereo 48
    // kHz formats before setFormat.
    peer.m_modelInputFormat = AudioFormat(2, 48000.0);
    peer.m_modelOutputFormat = AudioFormat(2, 48000.0);
    peer.setSilenceHoldFrames(BaseRNAProcessor::silentFramesBeforeSkipping);
    ASSERT_TRUE(peer.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));

    const auto input = blocks();
    const double oursPerBlock = allocationsPerBlock(ours, input);
    const double peerPerBlock = allocationsPerBlock(peer, input);
    EXPECT_EQ(oursPerBlock, 0.0);
    EXPECT_EQ(peerPerBlock, 0.0);

    // The shaping on its own, frame after frame.
    ComplexSignal32 x(2, m.fft / 2 + 1), mask(2, m.fft / 2 + 1);
    // All 513 bins are filled, so the shaping also meets the mask's exact 0 (bin 3), exact 1 (bin
    // 5) and negative value (bin 7).
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= m.fft / 2; ++k)
        {
            x.getWritePointer(c)[k] = {0.3f * std::cos(0.1f * float(k)), 0.2f};
            mask.getWritePointer(c)[k] = {removaltest::testMaskValue(k, c), 0.0f};
        }
    // One uncounted call first, so that only repeated calls are measured.
    ours.processModelOutput(x, mask);
    const long long before = g_allocations.load();
    for (int i = 0; i < 100; ++i)
    {
        const ComplexSignal32 y = ours.processModelOutput(x, mask);
        ASSERT_EQ(y.getNumOfSamples(), m.fft / 2 + 1);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}
