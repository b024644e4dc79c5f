/*
 * Checks that the DC offset is measured per channel as the mean over all analysed samples and then
 * subtracted, first on constant blocks and then end to end. The direct test feeds analyze until a
 * call flagged as the last, reads the offsets, and then runs process, which depends on them. The
 * second test takes the processor from the factory, lets an apply task run analysis and processing
 * on a clip, and has numpy compute the means independently. It needs sox and Python with numpy on
 * the machine.
 */
#include "document/ApplyProcessorTask.h"
#include "document/AudioClip.h"
#include "document/SegmentFileSource.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"
#include "engine/ProcessorFactory.h"
#include "formats/MediaFileFormatManager.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::audio;
namespace judge = velk::audio::testing;

namespace
{
// Each channel holds one constant, so its mean is known exactly. The list must have at least one
// value per channel, because it is indexed without a check.
Signal32 constantBlock(int channels, int length, std::vector<float> values)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        std::fill(s.getWritePointer(c), s.getWritePointer(c) + length, values[size_t(c)]);
    return s;
}
} // namespace

TEST(RemoveOffset, MeasuresTheSampleMeanAndSubtractsIt)
{
    RemoveOffset r;
    ASSERT_TRUE(r.setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000)));
    const ProcessingInfo info = r.getProcessingInfo();
    EXPECT_EQ(info.processingType, ProcessingInfo::AnalysisFirst);
    EXPECT_EQ(info.blockLatency, 0);
    EXPECT_EQ(info.outputLatency, 0);
    EXPECT_EQ(info.generatedLength, -1);

    // Blocks of 100 and 10000 samples with means 1 and 0: the offset is the
    // sample mean, not the mean of the two block means.
    r.analyze(constantBlock(2, 100, {1.0f, 0.25f}), false);
    r.analyze(constantBlock(2, 10000, {0.0f, 0.25f}), true);
    // Channel 0 has 100 ones among 10100 samples, about 0.0099; averaging the two block means
    // would give 0.5. Channel 1 is 0.25 throughout and comes out the same either way.
    EXPECT_NEAR(r.getOffsets()[0], 100.0 / 10100.0, 1e-12);
    EXPECT_NEAR(r.getOffsets()[1], 0.25, 1e-12);
    EXPECT_EQ(r.getAnalyzedBlocks(), 2);

    // An empty block changes nothing.
    r.analyze(Signal32(), false);
    r.analyze(Signal32(2, 0), false);
    EXPECT_EQ(r.getAnalyzedBlocks(), 2);

    // Three channels although the format and the analysis had two, so there is no measured offset
    // for the third.
    const Signal32 in = constantBlock(3, 64, {0.5f, 0.25f, 0.75f});
    const Signal32 out = r.process(in, false);
    for (int i = 0; i < 64; ++i)
    {
        // The offset is rounded to float before the subtraction, hence the tolerant comparison. On
        // channel 1, 0.25 is exact in float and the difference must be exactly zero.
        EXPECT_FLOAT_EQ(out.getReadPointer(0)[i], 0.5f - float(100.0 / 10100.0));
        EXPECT_EQ(out.getReadPointer(1)[i], 0.0f);
        EXPECT_EQ(out.getReadPointer(2)[i], 0.75f) << "a channel beyond the format passes unchanged";
    }
    EXPECT_EQ(in.getReadPointer(1)[0], 0.25f) << "the input is not written";
    // Bypass returns a signal on the same data, so the pointers are compared and not the samples.
    EXPECT_EQ(r.process(in, true).getData(), in.getData());

    // A reset keeps the offsets until the next measurement replaces them.
    r.reset();
    EXPECT_EQ(r.getAnalyzedBlocks(), 0);
    EXPECT_NEAR(r.getOffsets()[1], 0.25, 1e-12);
    // The new measurement must start from nothing: if the earlier 10100 samples still counted,
    // channel 0 would read (100 - 10) / 10110, about 0.009, instead of -1.
    r.analyze(constantBlock(2, 10, {-1.0f, 0.0f}), true);
    EXPECT_NEAR(r.getOffsets()[0], -1.0, 1e-12);
    EXPECT_NEAR(r.getOffsets()[1], 0.0, 1e-12);
}

// A sox file with "dcshift 0.25", made by the factory from the identifier and
// applied by the apply task with its analysis pass; the selection's last block
// is 10 samples long. numpy judges the input's and the output's means.
TEST(RemoveOffset, FactoryAndApplyTaskRemoveASoxOffset)
{
    judge::TemporaryFolder folder;
    const std::string in = folder.file("in.wav");
    // 47114 samples. The extra 10 leave a short last block, which must carry only its own weight
    // in the mean.
    const int blockSize = 2048, length = 23 * blockSize + 10;
    // -D turns dither off. The volume comes before the shift, so the peak is 0.5 + 0.25 = 0.75 and
    // nothing clips. 2>&1 brings sox's error text into the captured output for the failure
    // message.
    const std::string make = "sox -D -n -r 48000 -c 2 -e floating-point -b 32 " + in + " synth " +
                             std::to_string(length) + "s sine 440 sine 1250 vol 0.5 dcshift 0.25 2>&1";
    int status = 0;
    const std::string made = judge::runCommand(make, status);
    ASSERT_EQ(status, 0) << "sox is needed for the fixture: " << made;

    EngineProcessorFactory factory(nullptr, nullptr);
    ASSERT_TRUE(factory.canCreate(RemoveOffset::m_uuid));
    auto processor = factory.createProcessor(RemoveOffset::m_uuid);
    ASSERT_NE(processor, nullptr);
    EXPECT_EQ(processor->getUniqueIdentifier(), RemoveOffset::m_uuid);
    EXPECT_EQ(processor->getName(), "Remove DC Offset");
    EXPECT_EQ(processor->getNumOfParameters(), 0);
    const auto bytes = RemoveOffset::m_uuid.getBytes();
    const std::array<uint8_t, 16> expected = {0xc4, 0xbf, 0x58, 0x44, 0x6d, 0x8a, 0x98, 0x42,
                                              0xa6, 0x9d, 0xee, 0x40, 0xeb, 0x35, 0xdc, 0xaa};
    EXPECT_EQ(bytes, expected);

    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    std::string error;
    auto source = AudioFileSource::open(files::File(in), formats, error);
    ASSERT_NE(source, nullptr) << error;
    auto clip = std::make_shared<AudioClip>();
    clip->setFormat(source->getAudioFormat());
    const auto segments = source->getSegments();
    // One segment per channel, each placed at position 0, so the channels stay aligned.
    for (int c = 0; c < int(segments.size()); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[size_t(c)], false);
    clip->smoothSplices = false;
    ASSERT_EQ(clip->getLength(), length);

    processor->setFormat(clip->getAudioFormat(), clip->getAudioFormat());
    cliptest::ClipRecorder recorder;
    // Registered before the task starts, since a short task could otherwise end before anyone
    // listens. The recorder is a local object, so it is removed again once the end has arrived.
    clip->addListener(&recorder);
    auto task = std::make_shared<editing::ApplyProcessorTask>(
        "Remove DC Offset", clip.get(), Selection::fromTimeRange(0, length), processor, blockSize, 1.0f, 1.0f);
    clip->startTask(task);
    ASSERT_TRUE(recorder.waitForEnds(1));
    clip->removeListener(&recorder);
    EXPECT_EQ(recorder.events.back(), "completed");

    const Signal32 result = cliptest::readClip(*clip);
    ASSERT_EQ(result.getNumOfSamples(), length);
    judge::writeRaw(folder.file("out.f32"), result);
    // The task was given this same object, so after the run it still holds the offsets measured in
    // the analysis pass.
    const auto* remover = dynamic_cast<RemoveOffset*>(processor.get());
    ASSERT_NE(remover, nullptr);
    // The two inputs are laid out differently: writeRaw's file is read channel after channel,
    // reshape(2, -1), while sox writes interleaved frames, hence reshape(-1, 2) and the transpose.
    const auto values = judge::parseNumbers(judge::runPython(
        folder, "import wave\n"
                "y = np.fromfile('" + folder.file("out.f32") + "', dtype=np.float32).astype(np.float64).reshape(2, -1)\n"
                "import subprocess\n"
                "raw = subprocess.run(['sox', '" + in + "', '-t', 'f32', '-'], capture_output=True, check=True).stdout\n"
                "x = np.frombuffer(raw, dtype=np.float32).astype(np.float64).reshape(-1, 2).T\n"
                "for c in range(2): print(x[c].mean())\n"
                "for c in range(2): print(abs(y[c].mean()))\n"));
    ASSERT_EQ(values.size(), 4u);
    for (int c = 0; c < 2; ++c)
    {
        // Wide on purpose: 440 Hz runs for about 431.9 cycles here, and the unfinished cycle
        // shifts the mean slightly from 0.25. The tight comparison below uses the mean numpy
        // measured.
        EXPECT_NEAR(values[size_t(c)], 0.25, 0.01);
        EXPECT_NEAR(remover->getOffsets()[size_t(c)], values[size_t(c)], 1e-6) << c;
        // The script prints both input means first and then both output means, so channel c's
        // output is at 2 + c.
        EXPECT_LT(values[size_t(2 + c)], 1e-7) << c;
    }
}
