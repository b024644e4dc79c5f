#include "document/AudioProcessingReader.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/FirEqualizer.h"
#include "dsp/dynamics/LatencyHandler.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::audio;
namespace judge = velk::audio::testing;

namespace
{
// Reports a fixed outputLatency (with late set, only once it has processed,
// as some hosted plug-ins do) and returns its input unchanged.
class ReportedDelay : public BaseAudioProcessor
{
public:
    ReportedDelay(int delay, bool late) : delay(delay), late(late) {}
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        // The late form reports 0 until the first process call. Nothing clears processed again, so
        // after a handler reset the full delay is known from the start.
        info.outputLatency = late && !processed ? 0 : delay;
        info.blockLatency = 77; // not dropped
        return info;
    }
    Signal32 process(const Signal32& block, bool) override
    {
        processed = true;
        return block;
    }
    using BaseAudioProcessor::process;
    bool refuse = false;
    bool late;
    bool processed = false;
    // The format reaches the base class even when the answer is a refusal.
    bool setFormat(const AudioFormat& in, const AudioFormat& out) override
    {
        BaseAudioProcessor::setFormat(in, out);
        return !refuse;
    }
    int delay;
};
} // namespace

TEST(LatencyHandler, DropsTheReportedLeadingOutput)
{
    struct Case
    {
        int delay, block;
        std::vector<int> lengths; // of the first outputs
        int firstKept;            // input index of the first kept sample
        bool late = false;        // the latency is reported after the first block
    };
    // With delay 360 and blocks of 256, the first block vanishes whole, 104 samples remain to
    // drop, and the second block yields 152, starting at input index 360. The late rows expect the
    // same lengths, so the latency has to be picked up after the first block is processed but
    // before its output is returned.
    const Case cases[] = {
        {0, 256, {256, 256}, 0},
        {360, 256, {0, 152, 256}, 360},
        {256, 256, {0, 256}, 256},
        {100, 64, {0, 28, 64}, 100},
        {360, 256, {0, 152, 256}, 360, true},
        {100, 64, {0, 28, 64}, 100, true},
    };
    for (const Case& c : cases)
    {
        auto inner = std::make_shared<ReportedDelay>(c.delay, c.late);
        LatencyHandler handler(inner);
        EXPECT_EQ(handler.getSamplesToDrop(), c.late ? 0 : c.delay);
        EXPECT_EQ(handler.getProcessingInfo().outputLatency, 0);
        ASSERT_TRUE(handler.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
        const Signal32 in = cliptest::testSignal(2, c.block * int(c.lengths.size()));
        int kept = 0;
        for (size_t k = 0; k < c.lengths.size(); ++k)
        {
            const Signal32 out = handler.process(judge::slice(in, int(k) * c.block, c.block), false);
            ASSERT_EQ(out.getNumOfSamples(), c.lengths[k]) << c.delay << " block " << k;
            // kept runs on across blocks, so a gap or repeat at a block boundary fails as well.
            for (int i = 0; i < out.getNumOfSamples(); ++i, ++kept)
                ASSERT_EQ(out.getReadPointer(1)[i], in.getReadPointer(1)[c.firstKept + kept]);
        }
        // A reset starts the dropping again.
        handler.reset();
        EXPECT_EQ(handler.getSamplesToDrop(), c.delay);
        // A refusal by the inner processor has to come back through the handler.
        inner->refuse = true;
        EXPECT_FALSE(handler.setFormat(AudioFormat(1, 44100), AudioFormat(1, 44100)));
    }
}

// A linear-phase equalizer behind the wrapper and a processing reader renders
// exactly the input's length with its cross-correlation peak at lag 0.
TEST(LatencyHandler, AlignsALinearPhaseEqualizerBehindAReader)
{
    const int length = 48000;
    const Signal32 in = judge::noise(2, length, 21);
    auto source = std::make_shared<cliptest::SignalSource>(in, 48000.0);
    auto eq = std::make_shared<FirEqualizer>();
    eq->setParameterValue(FirEqualizer::PhaseModeIndex, float(FirEqualizer::LinearPhase));
    eq->setParameterValue(FirEqualizer::GainBase, 4.0f);
    auto handler = std::make_shared<LatencyHandler>(eq);
    ASSERT_TRUE(handler->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    EXPECT_EQ(handler->getSamplesToDrop(), 5760);
    AudioProcessingReader reader(source->createAudioReader(0), handler);
    Signal32 out(2, length);
    // The handler drops 5760 samples, yet the full length is required, so the reader has to draw
    // the tail from beyond the end of the source.
    ASSERT_EQ(reader.read(out), length);

    judge::TemporaryFolder folder;
    judge::writeRaw(folder.file("in.f32"), in);
    judge::writeRaw(folder.file("out.f32"), out);
    // In a full correlation of two rows of 48000, lag 0 lies at index 47999, which the script
    // subtracts. Output late by 5760 samples would peak at 53759 and print 5760.
    const auto lags = judge::parseNumbers(judge::runPython(
        folder, "x = np.fromfile('" + folder.file("in.f32") + "', dtype=np.float32).reshape(2, -1)\n"
                "y = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).reshape(2, -1)\n"
                "for c in range(2):\n"
                "    r = scipy.signal.correlate(y[c], x[c], mode='full', method='fft')\n"
                "    print(int(np.argmax(np.abs(r))) - (x.shape[1] - 1))\n"));
    // Checked with an assertion because the lines below index into the result.
    ASSERT_EQ(lags.size(), 2u);
    EXPECT_EQ(lags[0], 0.0);
    EXPECT_EQ(lags[1], 0.0);
}
