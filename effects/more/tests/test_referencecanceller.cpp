// The reference canceller: a reference that reaches the recording through a
// three-tap path is learnt while previewing with analysis on and removed when
// the selection is then processed with analysis off (numpy's least-squares
// fit of the output by the two sources judges it); the learnt transfer
// travels in the "FilterResponse" element, damaged elements are refused, and
// the panel's bands follow the emphasis switch, drags, resets and parameter
// changes from outside.
#include "support/CancellerJudge.h"
#include "support/MoreTestSupport.h"

#include "effects/more/MoreEffects.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <limits>
#include <thread>

namespace velk::audio
{
namespace
{
using namespace moretest;
using R = ReferenceCancelling;

// Builds the processor by its identifier, the way a host would, so a missing registration shows up
// as a null pointer. Callers therefore assert on the result before using it.
std::shared_ptr<BaseAudioProcessor> fromFactory()
{
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    return factory.createProcessor(processor_ids::ReferenceCancellerProcessor);
}

// What a preview does: the clip through the processor in blocks, the output
// thrown away.
void preview(BaseAudioProcessor& p, const Signal32& clip, int block = 2048)
{
    // The last block takes what is left: a clip of 5000 samples goes through as 2048, 2048 and
    // 904.
    for (int start = 0; start < clip.getNumOfSamples(); start += block)
    {
        const int n = std::min(block, clip.getNumOfSamples() - start);
        // A fresh signal per block keeps the processor away from the clip, which is passed as
        // const and is applied unchanged afterwards.
        Signal32 piece(clip.getNumOfChannels(), n);
        for (int c = 0; c < clip.getNumOfChannels(); ++c)
            std::copy_n(clip.getReadPointer(c) + start, n, piece.getWritePointer(c));
        p.process(piece, false);
    }
    // Ends the run as a stopped preview does. What was learnt has to outlive this call, since the
    // caller goes on to process with the same object.
    p.reset();
}

// Packs a response element: channel count at byte 0, length at byte 4, both 32-bit in native byte
// order, then the floats from byte 8. The counts are written as given and not compared with the
// values, so the same helper builds damaged elements. One channel of 8 values gives 40 bytes.
std::vector<uint8_t> elementBytes(int32_t channels, int32_t length, const std::vector<float>& values)
{
    std::vector<uint8_t> bytes(8 + 4 * values.size());
    std::memcpy(bytes.data(), &channels, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(bytes.data() + 8, values.data(), 4 * values.size());
    return bytes;
}

// Sends the bytes through the route a stored state takes. Nothing is returned, so a test tells
// acceptance from refusal by looking at the estimate afterwards.
void load(ReferenceCancellerProcessor& p, const std::vector<uint8_t>& bytes)
{
    p.setCustomDataElements({ProcessorDataElement(ReferenceCancellerProcessor::responseElementName, bytes.data(),
                                                  int32_t(bytes.size()))});
}

// Gives neighbouring bins different values, so a response shifted by one bin or left at unity
// cannot pass for the right one.
std::vector<float> ramp(int n, float step)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = float(i) * step;
    return v;
}
} // namespace

// The recording of CancellerJudge.h: after a preview with analysis on and
// processing with it off, what is left of r in the output is at least 20 dB
// below s.
TEST(ReferenceCanceller, PreviewLearnsThePathAndProcessingRemovesTheReference)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    const auto recording = makeCancellerRecording(folder.path().string());
    ASSERT_FALSE(recording.mixed.empty()) << "sox and numpy made the recording";
    // The fit splits the output between the two sources. If they were correlated, part of s would
    // be counted as r and the decibel figures below would mean little.
    EXPECT_LT(std::fabs(recording.correlation), 0.01) << "the noises are independent";
    auto clip = cliptest::makeClip(planar(readFloats(recording.mixed), 2), rate);
    clip->smoothSplices = false;

    auto p = fromFactory();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Reference Canceller");
    ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    // The order matters: analysis is on only while the preview runs and is switched off before
    // applying, so the removal rests on what the preview learnt.
    p->setParameterValue(R::AnalysisModeIndex, 1.0f);
    preview(*p, cliptest::readClip(*clip));
    p->setParameterValue(R::AnalysisModeIndex, 0.0f);
    applyThroughClip(*clip, p, Selection::fromTimeRange(0, clip->getLength()));
    const std::string after = saveClip(*clip, folder, "after.f32");

    // Reference against wanted source, in dB. With more than 5 dB before and at most -20 dB after,
    // the processor must have lowered the reference by over 25 dB.
    const double before = referenceShare(recording, recording.mixed, 0);
    const double left = referenceShare(recording, after, 0);
    const double right = referenceShare(recording, after, 1);
    std::cout << "[canceller] r against s: " << before << " dB in the recording, " << left << " dB after\n";
    EXPECT_GT(before, 5.0) << "the fixture's reference is strong";
    EXPECT_LE(left, -20.0);
    EXPECT_LE(right, -20.0) << "both channels carry the result";

    // A copy made through the state, as chains and presets make them, keeps
    // what was learnt.
    EngineProcessorFactory factory(nullptr, nullptr);
    auto copy = factory.duplicateProcessor(p);
    ASSERT_NE(copy, nullptr);
    // The 2049 bins are those of a 4096-point transform, 4096 / 2 + 1. The comparison is bitwise,
    // so a copy that rounded the values on the way through the state would fail.
    const Signal32 a = dynamic_cast<R&>(*p).getEstimatedTransferFunction();
    const Signal32 b = dynamic_cast<R&>(*copy).getEstimatedTransferFunction();
    ASSERT_EQ(a.getNumOfSamples(), 2049);
    ASSERT_EQ(b.getNumOfSamples(), 2049);
    EXPECT_EQ(std::memcmp(a.getReadPointer(0), b.getReadPointer(0), 2049 * 4), 0);
}

// Stored at 96 kHz (4097 bins), loaded at 48 kHz (2049): bin i takes stored
// bin floor(i * 4097 / 2049); before any format the 4097 values stay and a
// 96 kHz format takes them over; no values give unity.
TEST(ReferenceCanceller, StoredResponsesMapToTheCurrentBins)
{
    const std::vector<float> stored = ramp(4097, 0.001f);
    ReferenceCancellerProcessor at48;
    ASSERT_TRUE(at48.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    load(at48, elementBytes(1, 4097, stored));
    const Signal32 mapped = at48.getEstimatedTransferFunction();
    ASSERT_EQ(mapped.getNumOfSamples(), 2049);
    // The integer division does the flooring. Bin 1 takes stored bin 1 (4097 / 2049), bin 2 takes
    // bin 3 (8194 / 2049) and the last, 2048, takes bin 4095, so stored bin 4096 is not used. The
    // largest product, about 8.4 million, fits an int.
    for (int i = 0; i < 2049; ++i)
        ASSERT_EQ(mapped.getReadPointer(0)[i], stored[size_t(i * 4097 / 2049)]) << i;

    ReferenceCancellerProcessor early;
    // The ramp runs on from the first row into the second, which starts at 4097 * 0.5 = 2048.5.
    // Swapped or misplaced rows would therefore change the bytes compared below.
    load(early, elementBytes(2, 4097, ramp(2 * 4097, 0.5f)));
    std::vector<ProcessorDataElement> elements;
    early.getCustomDataElements(elements);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].getBytes(), elementBytes(2, 4097, ramp(2 * 4097, 0.5f))) << "kept as stored";
    // At 96 kHz the bin count equals the stored length, so the values are taken over one to one
    // and the last bin of the first row stays 2048.
    ASSERT_TRUE(early.setFormat(AudioFormat(2, 96000.0), AudioFormat(2, 96000.0)));
    const Signal32 kept = early.getEstimatedTransferFunction();
    ASSERT_EQ(kept.getNumOfSamples(), 4097);
    EXPECT_EQ(kept.getReadPointer(0)[4096], 4096 * 0.5f);
    // It runs: a frame of noise through the restored estimate.
    Signal32 noise(2, 16384);
    // Repeatable noise without a random generator: the remainder lies in 0 to 2000, which becomes
    // -0.1 to 0.1. The first sample is -0.1 on the left and about -0.032 on the right, because the
    // channel offset leaves 677.
    for (int i = 0; i < noise.getNumOfSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            noise.getWritePointer(c)[i] = 0.1f * float(((i * 7919 + c * 104729) % 2001) - 1000) / 1000.0f;
    early.process(noise, false);

    // This processor still holds the mapped ramp, so reading ones afterwards shows that an empty
    // response replaces the estimate and is not ignored. One channel of length zero is valid; zero
    // channels are refused, as the next test shows.
    load(at48, elementBytes(1, 0, {}));
    const Signal32 unity = at48.getEstimatedTransferFunction();
    ASSERT_EQ(unity.getNumOfSamples(), 2049);
    for (int i = 0; i < 2049; ++i)
        ASSERT_EQ(unity.getReadPointer(0)[i], 1.0f) << i;
}

TEST(ReferenceCanceller, DamagedResponsesLeaveTheEstimate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int largest = ReferenceCancellerProcessor::largestBinCount;
    EXPECT_EQ(largest, 16385);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Eight values need exactly 40 bytes. These two have 39 and 41, so the size must match the
    // counts and not merely suffice.
    auto cutShort = elementBytes(1, 8, ramp(8, 1.0f));
    cutShort.pop_back();
    auto longer = elementBytes(1, 8, ramp(8, 1.0f));
    longer.push_back(0);
    // Several cases agree with their own byte size and need a separate check. 0x40000001 * 4 wraps
    // to 4 in 32 bits, matching the four floats present. 0x09000010 rows of length zero need no
    // data at all, and 65 rows of one value are complete, so only a limit on rows refuses them.
    const Case cases[] = {
        {"no channel", elementBytes(0, 0, {})},
        {"negative channel count", elementBytes(-1, 4, ramp(4, 1.0f))},
        {"negative length", elementBytes(1, -4, {})},
        {"counts larger than the bytes", elementBytes(1, 2049, ramp(8, 1.0f))},
        {"channel and length products that wrap", elementBytes(0x40000001, 4, ramp(4, 1.0f))},
        {"a byte short", cutShort},
        {"a byte over", longer},
        {"more bins than any rate gives", elementBytes(1, largest + 1, ramp(largest + 1, 0.0f))},
        {"not a number", elementBytes(1, 3, {1.0f, nan, 1.0f})},
        {"infinite", elementBytes(1, 3, {1.0f, inf, 1.0f})},
        {"negative", elementBytes(1, 3, {1.0f, -0.5f, 1.0f})},
        {"shorter than its counts", {1, 0, 0}},
        {"millions of empty rows", elementBytes(0x09000010, 0, {})},
        {"more rows than kept", elementBytes(65, 1, ramp(65, 1.0f))},
    };
    // With a format the response is fitted to the current bins; before one it is held as stored. A
    // refused element must leave both kinds untouched.
    for (const bool formatFirst : {true, false})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (formatFirst ? ", with a format" : ", before a format"));
            ReferenceCancellerProcessor p;
            if (formatFirst)
            {
                ASSERT_TRUE(p.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
            }
            // A valid ramp goes in first, so an estimate that was cleared, set to unity or partly
            // overwritten by the bad element would differ from it.
            load(p, elementBytes(1, 2049, ramp(2049, 0.25f)));
            const Signal32 good = p.getEstimatedTransferFunction();
            ASSERT_EQ(good.getNumOfSamples(), 2049);
            load(p, c.bytes);
            const Signal32 after = p.getEstimatedTransferFunction();
            ASSERT_EQ(after.getNumOfSamples(), 2049);
            EXPECT_EQ(std::memcmp(after.getReadPointer(0), good.getReadPointer(0), 2049 * 4), 0);
            // Asks the decoder directly as well, so the case does not rest only on the estimate
            // having stayed the same.
            EXPECT_FALSE(ReferenceCancellerProcessor::decodeResponse(c.bytes.data(), c.bytes.size()));
        }
    }
    // A whole state with a preset's parameters comes back byte for byte.
    auto p = fromFactory();
    ASSERT_NE(p, nullptr);
    p->setParameterValue(R::HighMidGainIndex, -7.0f);
    // No format is set here, so the five values are stored as they are. The zero among them is
    // legal; only values below zero are refused.
    load(dynamic_cast<ReferenceCancellerProcessor&>(*p), elementBytes(1, 5, {0.5f, 1.0f, 2.0f, 0.0f, 3.0f}));
    const auto bytes = stateBytes(*p);
    auto again = fromFactory();
    ASSERT_TRUE(loadBytes(*again, bytes));
    EXPECT_EQ(stateBytes(*again), bytes);
    EXPECT_EQ(again->getParameterValue(R::HighMidGainIndex), -7.0f);
}

// Holds a processor with a format and its panel. Members are destroyed in reverse order, so the
// panel goes before the processor it points to, and both go before the JUCE initialiser. Keep that
// order when adding members.
class ReferenceCancellerPanel : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    ReferenceCancellerProcessor p;
    std::unique_ptr<ReferenceCancellerUI> panel;

    void SetUp() override
    {
        ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        panel = std::make_unique<ReferenceCancellerUI>(&p);
    }
    // A band that is not in use is recognised by its black colour, so the count depends on the
    // real bands having other colours.
    int bandCount()
    {
        int n = 0;
        for (int b = 0; b < 4; ++b)
            n += panel->getCurveEditor().getBand(b).colour != juce::Colours::black ? 1 : 0;
        return n;
    }
    // Sets the state silently and then calls the panel's handler itself, so the handler runs once,
    // at once, and without a message loop.
    void click(juce::Button& b, bool on)
    {
        b.setToggleState(on, juce::dontSendNotification);
        panel->buttonClicked(&b);
    }
    // Looks a child up by component name. An unknown name, or a child that is no button, throws,
    // which fails the test at this point.
    juce::Button& button(const char* name)
    {
        for (auto* c : panel->getChildren())
            if (c->getName() == name)
                return dynamic_cast<juce::Button&>(*c);
        throw std::runtime_error(name);
    }
};

TEST_F(ReferenceCancellerPanel, EmphasisSwitchShowsTheFourBandsOrNone)
{
    auto& editor = panel->getCurveEditor();
    // Half of the 48 kHz sample rate.
    EXPECT_EQ(editor.maxFrequency, 24000.0f);
    EXPECT_EQ(bandCount(), 0) << "emphasis is off by default";
    click(button("emphasisToggle"), true);
    EXPECT_EQ(p.getParameterValue(R::EnableEmphasisFilterIndex), 1.0f);
    ASSERT_EQ(bandCount(), 4);
    // Opaque red, green, blue and violet.
    const juce::uint32 colours[4] = {0xFFFF0000, 0xFF008000, 0xFF0000FF, 0xFFEE82EE};
    const float frequencies[4] = {100.0f, 500.0f, 2000.0f, 8000.0f};
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_EQ(editor.getBand(b).colour.getARGB(), colours[b]) << b;
        EXPECT_EQ(editor.getBand(b).frequency, frequencies[b]) << b;
    }
    // One undo step per click: the first switch makes one, switching back makes the second.
    EXPECT_EQ(p.getNumUndoStates(), 1u);
    click(button("emphasisToggle"), false);
    EXPECT_EQ(bandCount(), 0);
    EXPECT_EQ(editor.getActiveBand(), -1);
    EXPECT_EQ(p.getNumUndoStates(), 2u);
}

TEST_F(ReferenceCancellerPanel, DraggedBandsClampAndPeaksKeepTheirSlope)
{
    click(button("emphasisToggle"), true);
    auto& editor = panel->getCurveEditor();
    // The first five fields are the drag, the indices say which parameters it reaches, and the
    // rest is what must come out. The shelves store their slope and the two peaks their bandwidth,
    // hence the shared widthOrSlope fields.
    struct Case
    {
        int band;
        float frequency, gain, bandwidth, slope;
        int frequencyIndex, gainIndex, widthOrSlopeIndex;
        float frequencyAfter, gainAfter, widthOrSlopeAfter, slopeShown;
    };
    // Band 0 hits three limits: 5 Hz becomes 20, 40 dB becomes 24 and slope 200 becomes 96. The
    // peaks limit bandwidth to 0.1 to 3, and their slope is shown as 12 whether 48 or 3 was
    // dragged. Band 3 stops at 20000 Hz and slope 3.
    const Case cases[] = {
        {0, 5.0f, 40.0f, 1.0f, 200.0f, R::LowShelfFrequencyIndex, R::LowShelfGainIndex, R::LowShelfSlopeIndex,
         20.0f, 24.0f, 96.0f, 96.0f},
        {1, 700.0f, -30.0f, 5.0f, 48.0f, R::LowMidFrequencyIndex, R::LowMidGainIndex, R::LowMidBandWidthIndex,
         700.0f, -24.0f, 3.0f, 12.0f},
        {2, 3000.0f, 3.0f, 0.01f, 3.0f, R::HighMidFrequencyIndex, R::HighMidGainIndex, R::HighMidBandWidthIndex,
         3000.0f, 3.0f, 0.1f, 12.0f},
        {3, 23000.0f, -3.0f, 1.0f, 1.0f, R::HighShelfFrequencyIndex, R::HighShelfGainIndex, R::HighShelfSlopeIndex,
         20000.0f, -3.0f, 3.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.band);
        auto d = editor.getBand(c.band);
        d.frequency = c.frequency;
        d.gain = c.gain;
        d.bandwidth = c.bandwidth;
        d.slope = c.slope;
        // The panel writes its corrections back into d, which is why the slope is checked there
        // below.
        panel->bandDefinitionChanged(&editor, c.band, d);
        EXPECT_EQ(p.getParameterValue(c.frequencyIndex), c.frequencyAfter);
        EXPECT_EQ(p.getParameterValue(c.gainIndex), c.gainAfter);
        EXPECT_FLOAT_EQ(p.getParameterValue(c.widthOrSlopeIndex), c.widthOrSlopeAfter);
        EXPECT_EQ(d.slope, c.slopeShown);
    }
    // Resetting band 1 restores its three parameters; band -1 all of them.
    panel->resetBand(&editor, 1);
    EXPECT_EQ(p.getParameterValue(R::LowMidFrequencyIndex), 500.0f);
    EXPECT_EQ(p.getParameterValue(R::LowMidGainIndex), 0.0f);
    EXPECT_EQ(p.getParameterValue(R::LowMidBandWidthIndex), 1.0f);
    // Left over from the first case, where 40 dB was limited to 24.
    EXPECT_EQ(p.getParameterValue(R::LowShelfGainIndex), 24.0f) << "other bands stay";
    // The handle has moved already, without a delivery in between.
    EXPECT_EQ(editor.getBand(1).frequency, 500.0f);
    panel->resetBand(&editor, -1);
    EXPECT_EQ(p.getParameterValue(R::LowShelfGainIndex), 0.0f);
    EXPECT_EQ(p.getParameterValue(R::HighShelfFrequencyIndex), 8000.0f);
    EXPECT_EQ(editor.getBand(3).frequency, 8000.0f);
}

// A preset, an undo or a host changes parameters behind the panel: the
// handles follow at the next delivery.
TEST_F(ReferenceCancellerPanel, BandsFollowParameterChangesFromOutside)
{
    click(button("emphasisToggle"), true);
    auto& editor = panel->getCurveEditor();
    // Marks the state that undo() returns to. Both changes below come after it, so a single undo
    // reverts them together, while the emphasis switched on earlier stays on.
    p.storeUndoState();
    p.setParameterValue(R::LowShelfGainIndex, 9.0f);
    p.setParameterValue(R::HighMidBandWidthIndex, 2.5f);
    // The panel's own delivery, as the message loop runs it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    EXPECT_EQ(editor.getBand(0).gain, 9.0f);
    EXPECT_FLOAT_EQ(editor.getBand(2).bandwidth, 2.5f);
    p.undo();
    // Delivers at once instead of waiting for the message loop again.
    panel->deliverPendingChanges();
    EXPECT_EQ(editor.getBand(0).gain, 0.0f);
    EXPECT_FLOAT_EQ(editor.getBand(2).bandwidth, 1.0f);
    // Switched off from outside: no bands.
    p.setParameterValue(R::EnableEmphasisFilterIndex, 0.0f);
    panel->deliverPendingChanges();
    EXPECT_EQ(bandCount(), 0);
}

TEST_F(ReferenceCancellerPanel, ResetWithAnalysisOffGivesAFlatTransferOnceAFrameRan)
{
    auto& editor = panel->getCurveEditor();
    panel->refreshDisplays();
    EXPECT_FALSE(editor.hasCurve(0)) << "nothing before audio";
    EXPECT_FALSE(editor.hasCurve(2));
    Signal32 noise(2, 16384);
    for (int i = 0; i < noise.getNumOfSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            noise.getWritePointer(c)[i] = 0.1f * float(((i * 7919 + c * 104729) % 2001) - 1000) / 1000.0f;
    // Learning first gives the reset an estimate to clear; without this block, ones could simply
    // be the starting state.
    click(button("analysisToggle"), true);
    EXPECT_EQ(p.getParameterValue(R::AnalysisModeIndex), 1.0f);
    p.process(noise, false);
    click(button("analysisToggle"), false);
    click(button("resetButton"), false);
    // Read before any further block, so the reset itself has to set the estimate to one.
    const Signal32 estimate = p.getEstimatedTransferFunction();
    for (int i = 0; i < estimate.getNumOfSamples(); ++i)
        ASSERT_EQ(estimate.getReadPointer(0)[i], 1.0f) << i;
    // Analysis is off now, so this block fills the displays without learning again, and the
    // effective transfer below must still be exactly one.
    p.process(noise, false);
    panel->refreshDisplays();
    ASSERT_TRUE(editor.hasCurve(0));
    ASSERT_TRUE(editor.hasCurve(2));
    EXPECT_EQ(editor.getCurve(0).fillColour.getARGB(), 0x40FFFFFFu);
    EXPECT_EQ(editor.getCurve(2).lineColour.getARGB(), 0xFFEEAC18u);
    const Signal32 shown = p.getEffectiveTransferFunction();
    for (int i = 0; i < shown.getNumOfSamples(); ++i)
        ASSERT_EQ(shown.getReadPointer(0)[i], 1.0f) << i;
    // Three clicks came before: analysis on, analysis off and reset.
    EXPECT_GE(p.getNumUndoStates(), 3u);
}

TEST_F(ReferenceCancellerPanel, ReferenceChannelComboFollowsTheParameter)
{
    juce::ComboBox* box = nullptr;
    for (auto* c : panel->getChildren())
        if (c->getName() == "referenceChannelComboBox")
            box = dynamic_cast<juce::ComboBox*>(c);
    // Null when no child has the name or when the one found is not a combo box.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getText(), "Right channel") << "the default";
    // Chosen silently, then reported by hand, so the handler runs exactly once and leaves a single
    // undo step.
    box->setSelectedItemIndex(0, juce::dontSendNotification);
    panel->comboBoxChanged(box);
    EXPECT_EQ(p.getParameterValue(R::ReferenceChannelIndex), 0.0f);
    EXPECT_EQ(p.getNumUndoStates(), 1u);
    p.setParameterValue(R::ReferenceChannelIndex, 1.0f);
    panel->deliverPendingChanges();
    EXPECT_EQ(box->getText(), "Right channel");
}
} // namespace velk::audio

namespace velk::audio
{
// The panel's refresh copies the spectrum and the transfer while another
// thread learns and processes (as a preview does).
TEST_F(ReferenceCancellerPanel, RefreshBesideProcessingSeesWholeFrames)
{
    // With analysis on, the worker keeps changing the transfer while the panel copies it.
    p.setParameterValue(R::AnalysisModeIndex, 1.0f);
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread worker([&] {
        Signal32 noise(2, 4096);
        for (int i = 0; i < noise.getNumOfSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                noise.getWritePointer(c)[i] = 0.1f * float(((i * 7919 + c * 104729) % 2001) - 1000) / 1000.0f;
        while (running.load())
        {
            p.process(noise, false);
            ++blocks;
        }
    });
    auto& editor = panel->getCurveEditor();
    // Runs until the worker has finished 40 blocks, about 3.4 seconds of audio at 48 kHz, with
    // refreshes going on beside it throughout.
    while (blocks.load() < 40)
    {
        panel->refreshDisplays();
        // Before the first frame there may be no data, which is accepted. Once there is some, it
        // must have the full 2049 bins.
        const Signal32 shown = p.getEffectiveTransferFunction();
        if (shown.getData() != nullptr)
            ASSERT_EQ(shown.getNumOfSamples(), 2049);
    }
    running = false;
    worker.join();
    panel->refreshDisplays();
    EXPECT_TRUE(editor.hasCurve(0));
    EXPECT_TRUE(editor.hasCurve(2));
    // The count is divided by 1000 to print microseconds. The time is only reported and not
    // tested, as it depends on the machine.
    std::cout << "[canceller] longest hold of the display lock by the refresh: "
              << panel->getLongestLockHold().count() / 1000.0 << " us\n";
}
} // namespace velk::audio
