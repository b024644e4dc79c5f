// The wave editor's further effects opened from their commands in a clip
// view of the running editor and applied from their windows: the clip equals
// the same processor kind, loaded from the window's state, applied by the
// apply task over the same range (Doderedo to within its seeded noise
// floor), and each apply is one undo step.
#include "GuiTestSupport.h"
#include "support/ClipEffectsFixture.h"

#include "core/files/MemoryStream.h"
#include "document/ApplyProcessorTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/PhaseRotation.h"
#include "dsp/dynamics/TimeScaleModification.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "engine/ProcessorFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace velk
{
namespace
{
using audio::BaseAudioProcessor;
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

// Selections in this file are in samples at this rate: 48000 to 96000 is the second from 1 s to 2
// s.
constexpr int rate = 48000;

// Copies the saved state out of the stream, because the stream and its buffer are gone when the
// function returns. The bytes serve both to load a second processor and to compare two states.
std::vector<uint8_t> stateBytes(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(p.saveState(stream));
    return {stream->getData(), stream->getData() + stream->getLength()};
}

class MoreEffectsFromTheView : public clipeffectstest::ClipEffectsTest
{
protected:
    // 4 s of a 440 Hz sine at half scale, stereo.
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        // 4 * 48000 = 192000 samples per channel, so the furthest selection below, ending at
        // 144000, lies inside the clip.
        audio::Signal32 s(2, 4 * rate);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < s.getNumOfSamples(); ++i)
                s.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * i / rate));
        return cliptest::makeClip(s, double(rate));
    }
};

// The same kind from the factory with the window processor's state, over a
// copy of the clip through the apply task.
audio::Signal32 headless(const audio::Signal32& original, BaseAudioProcessor& shown, const Selection& selection)
{
    auto copy = cliptest::makeClip(original, double(rate));
    // Set the same way as on the view's clip in the test, so that both results are spliced alike
    // and differ by the processing alone.
    copy->smoothSplices = false;
    audio::EngineProcessorFactory factory(nullptr, nullptr);
    auto processor = factory.createProcessor(shown.getUniqueIdentifier());
    EXPECT_NE(processor, nullptr);
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value.
    // The empty signal returned here then fails the caller's channel check.
    if (processor == nullptr)
        return {};
    const auto bytes = stateBytes(shown);
    EXPECT_TRUE(processor->loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()))));
    // The volume curve is given the clip as its audio source, which the saved state does not
    // supply here. Other kinds are left as they were loaded.
    if (auto* curve = dynamic_cast<audio::VolumeCurveProcessor*>(processor.get()))
        curve->setAudioSource(copy);
    EXPECT_TRUE(copy->setProcessorHostInfo(selection, processor));
    // Compared after the host information is set, so it shows both that loading kept the whole
    // state and that the selection did not change it.
    EXPECT_EQ(stateBytes(*processor), stateBytes(shown));
    EXPECT_TRUE(cliptest::applyThroughTask(*copy, processor, selection));
    return cliptest::readClip(*copy);
}
} // namespace

// The cases run one after another on the same clip and are not undone, so each one starts from the
// result of the one before. After the time stretch, for example, the clip has 192000 + 48000 =
// 240000 samples. Expected results are therefore computed from a copy read just before each case.
TEST_F(MoreEffectsFromTheView, AppliedFromTheirWindowsTheyEqualTheApplyTaskInOneUndoStep)
{
    using T = audio::TransposeProcessor;
    using G = audio::SignalGeneratorProcessor;
    struct Case
    {
        const char* name;
        int command;
        types::Range<long long> selection; // empty: the cursor at its start
        std::function<void(BaseAudioProcessor&)> set;
        long long lengthChange; // of the clip, -1: not checked
        // Doderedo's noise floor (-96 dB under the envelope) is seeded per
        // instance, so two of them differ by that much.
        float tolerance = 1e-6f;
    };
    // The length changes follow from the settings: stretching 48000 samples to 200 % adds 48000,
    // and inserting 0.01 s at 48000 Hz adds 480. A value of -1 leaves out this check alone; the
    // length is still compared with that of the headless result.
    const Case cases[] = {
        {"Time Stretch 200 %", 0x1007D, {48000, 96000},
         [](BaseAudioProcessor& p) { p.setParameterValue(audio::TimeScaleModification::TimeScaleFactorIndex, 200.0f); },
         48000},
        {"Transpose 7 up, duration kept", 0x1007C, {0, 96000},
         [](BaseAudioProcessor& p) {
             p.setParameterValue(T::Interval, 7.0f);
             p.setParameterValue(T::MaintainDuration, 1.0f);
         },
         0},
        {"Transpose 7 up, duration not kept", 0x1007C, {0, 96000},
         [](BaseAudioProcessor& p) {
             p.setParameterValue(T::Interval, 7.0f);
             p.setParameterValue(T::MaintainDuration, 0.0f);
         },
         -1},
        {"Rotate Phase fixed 90 degrees", 0x100DE, {24000, 120000},
         [](BaseAudioProcessor& p) {
             p.setParameterValue(audio::PhaseRotation::Mode, 1.0f);
             p.setParameterValue(audio::PhaseRotation::FirstRotation, 90.0f);
         },
         0},
        {"Doderedo defaults", 0x1007F, {48000, 144000}, [](BaseAudioProcessor&) {}, 0, 1e-3f},
        {"Volume Curve 1.0 to 0.0 over 1-3 s", 0x1006D, {48000, 144000},
         [](BaseAudioProcessor& p) {
             // The cast to a reference throws if the window opened another kind of processor, so a
             // wrong command cannot pass unnoticed.
             auto& curve = dynamic_cast<audio::VolumeCurveProcessor&>(p);
             // The points are in seconds of the clip: 1.0 and 3.0 are samples 48000 and 144000,
             // the ends of this case's selection. The points are replaced in place, so publishing
             // comes after the assignment.
             curve.getCurve().points = {{1.0, 1.0f, 0.0f, 0.0f}, {3.0, 0.0f, 0.0f, 0.0f}};
             curve.publishCurve();
         },
         0},
        {"Insert from Signal Generator, sine 1 kHz, -12 dB, 0.01 s", 0x1001C, {24000, 24000},
         [](BaseAudioProcessor& p) {
             p.setParameterValue(G::SignalTypeIndex, float(G::Sine));
             p.setParameterValue(G::SignalLevel, -12.0f);
             p.setParameterValue(G::SignalDuration, 0.01f);
             p.setParameterValue(G::StartFrequency, 1000.0f);
         },
         480},
    };
    pumpUntil([&] { return view->getEditor().getContentLength() == clip->getLength(); }, 5000);
    view->getClip()->smoothSplices = false;
    size_t steps = view->getClip()->getUndoNames().size();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& editor = view->getEditor();
        // Equal ends stand for no selection: the editor gets an empty Selection and the insert
        // position comes from the cursor set below. The headless run gets the same position as a
        // range of zero length.
        const Selection selection = c.selection.start == c.selection.end
                                        ? Selection()
                                        : Selection::fromTimeRange(c.selection.start, c.selection.end);
        editor.setSelection(selection);
        editor.setCursorPosition(c.selection.start, true, true);
        const audio::Signal32 before = cliptest::readClip(*view->getClip());

        ASSERT_TRUE(perform(*view, c.command));
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        // Held as an owning pointer because the window closes after processing, while headless()
        // still needs the processor's state afterwards.
        auto shown = window->getProcessor();
        ASSERT_NE(shown, nullptr);
        c.set(*shown);
        window->process();
        ASSERT_TRUE(pumpUntil([&] { return view->getClip()->getUndoNames().size() == steps + 1; }, 30000))
            << "one undo step";
        // Waits until the apply window is gone, so that the next case cannot find this one's
        // window in waitForApplyWindow().
        ASSERT_TRUE(pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));
        uitest::pump(200);
        // Counted again after a further pump, since a second undo step that arrives late would
        // slip past the wait above, which ends as soon as the first one appears.
        EXPECT_EQ(view->getClip()->getUndoNames().size(), steps + 1);
        steps = view->getClip()->getUndoNames().size();
        EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
        // Emptied for each case, so that one effect's messages are not reported again under the
        // next effect's name.
        errors.clear();

        const audio::Signal32 after = cliptest::readClip(*view->getClip());
        if (c.lengthChange >= 0)
            EXPECT_EQ(after.getNumOfSamples(), before.getNumOfSamples() + c.lengthChange);
        const Selection range = Selection::fromTimeRange(c.selection.start, c.selection.end);
        const audio::Signal32 expected = headless(before, *shown, range);
        // Fatal checks, because the loops below use the indices of one signal to read the other.
        ASSERT_EQ(after.getNumOfChannels(), expected.getNumOfChannels());
        ASSERT_EQ(after.getNumOfSamples(), expected.getNumOfSamples());
        float worst = 0.0f;
        for (int ch = 0; ch < after.getNumOfChannels(); ++ch)
            for (int i = 0; i < after.getNumOfSamples(); ++i)
                worst = std::max(worst, std::fabs(after.getReadPointer(ch)[i] - expected.getReadPointer(ch)[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}
} // namespace velk
