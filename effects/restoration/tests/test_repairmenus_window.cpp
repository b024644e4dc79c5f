// The repair effects from the running editor's menus, on real clips: each
// row opens its apply window, sets its settings and presses "Process"; the
// one-second selection of the ten-second clip then holds the headless
// algorithm's output over the same samples (latency removed), the rest is
// untouched, and one undo brings the clip back bit for bit.
#include "GuiTestSupport.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include "core/tests/support/ExternalTools.h"
#include "effects/restoration/tests/support/RepairTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/DialogueRuzederer.h"
#include "dsp/restoration/Radudaper.h"
#include "dsp/restoration/Ruzederer.h"
#include "effects/restoration/ChannelMixerProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace velk
{
namespace
{
using namespace audio;
using clipeffectstest::pumpUntil;

constexpr double rate = 48000.0;
constexpr long long clipLength = 480000;
// The selection is half open: samples 192000 to 239999, one second from second four on. The clip
// goes on for five seconds after it, so the algorithm finds real audio there while its latency is
// drained.
constexpr long long selectionStart = 4 * 48000, selectionEnd = 5 * 48000;

// What the apply task does, without it: blocks of the task's size from the
// selection's start on (zeros after the clip), the latency dropped.
Signal32 headless(BaseAudioProcessor& algorithm, const Signal32& clip, int taskBlockSize)
{
    const AudioFormat format(2, rate);
    EXPECT_TRUE(algorithm.setFormat(format, format));
    algorithm.setEstimatedBlockSize(taskBlockSize);
    algorithm.reset();
    algorithm.setProcessingPosition(selectionStart);
    const long long total = selectionEnd - selectionStart;
    // A negative latency counts as none. The count runs on across blocks, so a latency longer than
    // one block is dropped in full.
    long long skip = std::max(algorithm.getProcessingInfo().outputLatency, 0);
    Signal32 out(2, int(total), 0.0f);
    long long done = 0, fed = selectionStart;
    // Runs until a second of output is kept, not until the selection is fed. With a latency of
    // 1000 and blocks of 4096, if a block returns as many samples as it gets, that takes 49000 /
    // 4096, rounded up to 12 blocks.
    while (done < total)
    {
        Signal32 block(2, taskBlockSize, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < taskBlockSize && fed + i < clip.getNumOfSamples(); ++i)
                block.getWritePointer(c)[i] = clip.getReadPointer(c)[fed + i];
        fed += taskBlockSize;
        const Signal32 result = algorithm.process(block, false);
        for (int i = 0; i < result.getNumOfSamples() && done < total; ++i)
        {
            if (skip > 0)
            {
                --skip;
                continue;
            }
            for (int c = 0; c < 2; ++c)
                out.getWritePointer(c)[done] = result.getReadPointer(c)[i];
            ++done;
        }
    }
    return out;
}

// Copies by index, so both sides must list the same parameters in the same order. Reading from the
// window's processor takes what it really holds after the settings, defaults included.
void copyParameters(const BaseAudioProcessor& from, BaseAudioProcessor& to)
{
    for (int i = 0; i < from.getNumOfParameters(); ++i)
        to.setParameterValue(i, from.getParameterValue(i));
}

// One menu command with its clip, its settings and the algorithm to compare with. The command text
// labels failures; the window is opened by the number, which is why the two hum rows can share
// 0x10083.
struct Row
{
    const char* command;
    int commandId;
    const char* fixture;
    std::function<void(BaseAudioProcessor&)> settings;
    std::function<std::unique_ptr<BaseAudioProcessor>()> algorithm;
};

template <typename T>
std::function<std::unique_ptr<BaseAudioProcessor>()> make()
{
    return [] { return std::make_unique<T>(); };
}

std::vector<Row> rows()
{
    return {
        {"Taskel...", 0x10082, "clicks",
         [](BaseAudioProcessor& p) { p.setParameterValue(Ruzederer::EnableDethumpIndex, 1.0f); }, make<Ruzederer>()},
        {"Taskel:Dialogue...", 0x100E2, "dialogue",
         [](BaseAudioProcessor& p) {
             p.setParameterValue(DialogueRuzederer::EnableHighCutIndex, 1.0f);
             p.setParameterValue(DialogueRuzederer::HighCutFrequencyIndex, 8000.0f);
         },
         make<DialogueRuzederer>()},
        {"Brevin...", 0x10081, "clipped",
         [](BaseAudioProcessor& p) {
             // Both thresholds get the same value, so the result is the same whether or not the
             // processor links them.
             p.setParameterValue(Radudaper::PositiveThresholdIndex, -0.5f);
             p.setParameterValue(Radudaper::NegativeThresholdIndex, -0.5f);
         },
         make<Radudaper>()},
        {"Molvar...", 0x10083, "hum",
         [](BaseAudioProcessor& p) {
             p.setParameterValue(Dehummer::HarmonicsIndex, 5.0f);
             p.setParameterValue(Dehummer::OddHarmonicsIndex, 1.0f);
         },
         make<Dehummer>()},
        {"Molvar... (notch)", 0x10083, "hum",
         [](BaseAudioProcessor& p) {
             p.setParameterValue(Dehummer::HarmonicsIndex, 5.0f);
             p.setParameterValue(Dehummer::OddHarmonicsIndex, 1.0f);
             p.setParameterValue(Dehummer::NotchFilterIndex, 1.0f);
         },
         make<Dehummer>()},
        {"Channel Mixer...", 0x1006F, "tones",
         [](BaseAudioProcessor& p) {
             // Left becomes the right input alone; right keeps its default 100 % of the right
             // input and gets the left one at 50 %, inverted. So left = R and right = R - 0.5 * L,
             // which shows up swapped indices or a lost sign.
             p.setParameterValue(ChannelMixerProcessor::levelIndex(0, 1), 100.0f);
             p.setParameterValue(ChannelMixerProcessor::levelIndex(0, 0), 0.0f);
             p.setParameterValue(ChannelMixerProcessor::levelIndex(1, 0), 50.0f);
             p.setParameterValue(ChannelMixerProcessor::invertIndex(1, 0), 1.0f);
         },
         make<ChannelMixerProcessor>()},
    };
}

class RepairMenus : public clipeffectstest::ClipEffectsTest
{
protected:
    std::shared_ptr<AudioClip> makeClip() override
    {
        return cliptest::makeClip(cliptest::testSignal(2, 4800), rate);
    }
};

TEST_F(RepairMenus, ProcessGivesTheHeadlessAlgorithmOverTheSelectionAndOneUndoRestoresTheClip)
{
    VELK_NEED_TOOLS("sox", "espeak-ng");
    ASSERT_TRUE(testsupport::havePythonModules("numpy"));
    testsupport::TemporaryFolder folder("velk-repair-menus");
    int viewNumber = 0;
    for (const auto& row : rows())
    {
        SCOPED_TRACE(row.command);
        const Signal32 samples = repairtest::fixture(row.fixture, folder.file(std::string(row.fixture) + ".f32"));
        ASSERT_EQ(samples.getNumOfSamples(), clipLength);
        auto clip = cliptest::makeClip(samples, rate);
        // Numbered names keep the views apart, as two rows use the same hum clip.
        auto& view = openView(clip, "repair" + juce::String(++viewNumber) + ".wav");
        clip->smoothSplices = false; // after the view, which sets it from the settings
        view.getEditor().setSelection(Selection::fromTimeRange(selectionStart, selectionEnd));

        ASSERT_TRUE(perform(view, row.commandId));
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->getProcessorPanel(), nullptr);
        // This plain pointer does not keep the processor alive. It is used for the settings and
        // their copy, before process() lets the window close.
        auto* processor = window->getProcessor().get();
        row.settings(*processor);
        auto algorithm = row.algorithm();
        copyParameters(*processor, *algorithm);
        // The block size comes from the clip, so that this run cuts its blocks as the apply task
        // does.
        const Signal32 expected = headless(*algorithm, samples, clip->spectralBlockSize);

        window->process();
        // The work may finish after process() returns, so messages are pumped until the clip has
        // its one undo entry, for at most 60 s. Then the window has to be gone, or the next row
        // could pick up this one instead of its own.
        ASSERT_TRUE(pumpUntil([&] { return clip->getUndoNames().size() == 1; }, 60000));
        ASSERT_TRUE(pumpUntil([] { return clipeffectstest::onDesktop<ApplyProcessorComponent>().empty(); }, 15000));
        const Signal32 after = cliptest::readClip(*clip);
        ASSERT_EQ(after.getNumOfSamples(), clipLength);
        float largest = 0.0f;
        long long largestAt = -1;
        bool outsideSame = true, changed = false;
        long long firstOutside = -1, lastOutside = -1;
        for (int c = 0; c < 2; ++c)
            for (long long i = 0; i < clipLength; ++i)
            {
                const float v = after.getReadPointer(c)[i];
                if (i >= selectionStart && i < selectionEnd)
                {
                    const float d = std::abs(v - expected.getReadPointer(c)[i - selectionStart]);
                    // Tested before largest is updated; the other way round d could not exceed it
                    // and the position would be lost.
                    if (d > largest)
                        largestAt = i;
                    largest = std::max(largest, d);
                    // Guards against an effect that does nothing in both runs, which would match
                    // perfectly.
                    changed = changed || v != samples.getReadPointer(c)[i];
                }
                else if (v != samples.getReadPointer(c)[i])
                {
                    outsideSame = false;
                    // -1 means none yet. The minimum is needed because the second channel starts
                    // again at sample 0 and can differ earlier than the first.
                    firstOutside = firstOutside < 0 ? i : std::min(firstOutside, i);
                    lastOutside = std::max(lastOutside, i);
                }
            }
        EXPECT_LE(largest, 1e-6f) << "at " << largestAt;
        EXPECT_TRUE(changed) << "the effect did something";
        EXPECT_TRUE(outsideSame) << "only the selection changes; changed outside from " << firstOutside << " to "
                                 << lastOutside;

        ASSERT_TRUE(clip->undo(1));
        EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), samples));
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
