/*
 * Checks the editing operations of AudioClip: delete, cut, copy, crop, mute and adding anchors.
 * Each test builds a clip from a generated signal, edits it, and compares the samples read back,
 * the anchors and the undo names with values worked out from the input. Where notifications
 * matter, a ClipRecorder on the test's stack listens to the clip and is removed before it goes out
 * of scope. Some tests switch smoothSplices off, because smoothing rewrites samples on both sides
 * of a seam and would upset exact comparisons.
 */
#include "document/AudioClip.h"
#include "document/ClipEdits.h"
#include "document/tests/support/ClipTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velk;
using namespace velk::cliptest;

namespace
{
// Keeps the list's own order, so a test that expects several anchors has to sort the result first,
// as the mute test does.
std::vector<long long> anchorPositions(const AudioClip& clip)
{
    std::vector<long long> positions;
    for (const auto& anchor : clip.getAnchorList())
        positions.push_back(anchor->getPosition());
    return positions;
}
} // namespace

TEST(ClipEdits, DeleteShortensMovesAnchorsAndSelectsTheSeam)
{
    const Signal32 audio = testSignal(2, 10000);
    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    // The qualified name picks the base class's addAnchor instead of the clip's own, which gives
    // the anchor a name and records an undo step. The marker at 250 lies behind the deleted 100
    // frames, so it has to end up at 150.
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 250));
    ClipRecorder recorder;
    clip->addListener(&recorder);
    clip->deleteSelection(Selection::fromTimeRange(100, 200));
    EXPECT_EQ(clip->getLength(), 9900);
    EXPECT_EQ(anchorPositions(*clip), (std::vector<long long> { 150 }));
    ASSERT_EQ(recorder.selections.size(), 1u);
    EXPECT_TRUE(recorder.selections[0].hasTimeRange);
    // After a delete the selection collapses to an empty range at the seam, so start and end are
    // both 100.
    EXPECT_EQ(recorder.selections[0].timeRange.start, 100);
    EXPECT_EQ(recorder.selections[0].timeRange.end, 100);
    EXPECT_FALSE(recorder.moveCursors[0]);
    // The edit changes length, anchors and samples, yet listeners must hear of one content change,
    // not one for each part.
    EXPECT_EQ(recorder.contentChanges, 1);
    const Signal32 after = readClip(*clip);
    // Frame 100 is the first one after the seam. With 100 to 200 removed it must carry the old
    // frame 200.
    EXPECT_EQ(after.getReadPointer(1)[100], audio.getReadPointer(1)[200]);
    EXPECT_EQ(clip->getUndoNames().front(), "Delete");
    // Undo names are listed newest first, while the record of this edit is taken from the back of
    // the undo states. Property 1 of that record holds the command id.
    const auto& record = clip->getUndoStates().back().propertySnapshot;
    EXPECT_EQ(record.getProperty<audio::AudioClipCommandId>(1), audio::AudioClipCommandId::Delete);
    clip->removeListener(&recorder);
}

TEST(ClipEdits, SmoothedDeleteChangesOnlyTheSeam)
{
    const Signal32 audio = testSignal(2, 20000);
    auto plain = makeClip(audio);
    plain->smoothSplices = false;
    // This clip keeps the default setting, so the only difference between the two clips is the
    // smoothing itself.
    auto smooth = makeClip(audio);
    const Selection selection = Selection::fromTimeRange(5000, 6000);
    plain->deleteSelection(selection);
    smooth->deleteSelection(selection);
    const Signal32 a = readClip(*plain), b = readClip(*smooth);
    int first = -1, last = -1;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < a.getNumOfSamples(); ++k)
            if (a.getReadPointer(c)[k] != b.getReadPointer(c)[k])
            {
                // The channels are scanned one after the other, so the second pass may find an
                // earlier frame than the first did; hence the minimum. The end is stored as one
                // past the last differing frame.
                first = first < 0 ? k : std::min(first, k);
                last = std::max(last, k + 1);
            }
    // The seam lies at 5000 and the smoothed span may reach 512 frames to either side. If the
    // clips did not differ at all, first would still be -1 and fail here.
    EXPECT_GE(first, 5000 - 512);
    EXPECT_LE(last, 5000 + 512);
    // Guards against a smoothing that touches only a few frames around the seam.
    EXPECT_GT(last - first, 500);
}

TEST(ClipEdits, MuteKeepsLengthAndAnchorsAndSendsNoSelection)
{
    const Signal32 audio = testSignal(2, 10000);
    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 150));
    // The region starts inside the muted range and runs to 620, well past its end. Muting removes
    // no time, so neither its position nor its length may change.
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Region, 120, 500));
    ClipRecorder recorder;
    clip->addListener(&recorder);
    Selection selection = Selection::fromTimeRange(100, 200);
    clip->mute(selection);
    EXPECT_EQ(clip->getLength(), 10000);
    auto positions = anchorPositions(*clip);
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<long long> { 120, 150 }));
    const auto regions = clip->getAnchorList({ AnchorType::Region });
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions.front()->getLength(), 500);
    EXPECT_TRUE(recorder.selections.empty());
    const Signal32 after = readClip(*clip);
    for (int k = 100; k < 200; ++k)
        ASSERT_EQ(after.getReadPointer(0)[k], 0.0f);
    // The muted range is half-open: 99 and 200 are its untouched neighbours, so an error of one
    // frame at either end shows here.
    EXPECT_EQ(after.getReadPointer(0)[200], audio.getReadPointer(0)[200]);
    EXPECT_EQ(after.getReadPointer(0)[99], audio.getReadPointer(0)[99]);
    clip->removeListener(&recorder);
}

TEST(ClipEdits, CropKeepsTheSelectionAndDropsAnchorsOutside)
{
    const Signal32 audio = testSignal(1, 10000);
    auto clip = makeClip(audio);
    for (long long p : { 500, 2000, 9000 })
        clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, p));
    ClipRecorder recorder;
    clip->addListener(&recorder);
    clip->crop(Selection::fromTimeRange(1000, 3000));
    EXPECT_EQ(clip->getLength(), 2000);
    // Of the three markers only 2000 lies inside 1000 to 3000. It moves by the 1000 frames cut off
    // in front, and the other two are dropped.
    EXPECT_EQ(anchorPositions(*clip), (std::vector<long long> { 1000 }));
    ASSERT_EQ(recorder.selections.size(), 1u);
    // The new selection covers the whole cropped clip, counted from its new start.
    EXPECT_EQ(recorder.selections[0].timeRange.start, 0);
    EXPECT_EQ(recorder.selections[0].timeRange.end, 2000);
    const Signal32 after = readClip(*clip);
    // smoothSplices keeps its default here, and the kept samples still have to match the input
    // exactly, right up to both edges.
    EXPECT_TRUE(std::equal(after.getReadPointer(0), after.getReadPointer(0) + 2000, audio.getReadPointer(0) + 1000));
    clip->removeListener(&recorder);
}

TEST(ClipEdits, UndoOfEveryEditReturnsTheOriginalSamples)
{
    const Signal32 audio = testSignal(2, 30000);
    Clipboard clipboard;
    Selection right = Selection::fromTimeRange(8000, 12000);
    // Limits the edit to the second channel, so the last two cases cover undo when one channel
    // changes and the other does not.
    right.setChannelSelection(ChannelSelection { false, true });
    // Pairs the expected undo name with the edit. The lambdas capture the clipboard and the
    // channel selection by reference, so both must be declared before the table and outlive the
    // loop.
    const std::vector<std::pair<std::string, std::function<void(AudioClip&)>>> edits = {
        { "Delete", [](AudioClip& c) { c.deleteSelection(Selection::fromTimeRange(5000, 9000)); } },
        { "Cut", [&](AudioClip& c) { c.cut(Selection::fromTimeRange(5000, 9000), clipboard, true); } },
        { "Crop", [](AudioClip& c) { c.crop(Selection::fromTimeRange(5000, 9000)); } },
        { "Mute", [](AudioClip& c) { c.mute(Selection::fromTimeRange(5000, 9000)); } },
        { "Mute", [&](AudioClip& c) { c.mute(right); } },
        { "Delete", [&](AudioClip& c) { c.deleteSelection(right); } },
    };
    for (const auto& [name, edit] : edits)
    {
        auto clip = makeClip(audio);
        // The marker lies behind the range 5000 to 9000. A full delete shifts it to 6000 and the
        // crop drops it, so undo has to restore anchors as well as samples.
        clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 10000));
        edit(*clip);
        EXPECT_EQ(clip->getUndoNames().front(), name);
        // Without this check an edit that did nothing would pass the undo comparisons below.
        EXPECT_FALSE(sameBits(readClip(*clip), audio)) << name;
        ASSERT_TRUE(clip->undo(1));
        EXPECT_TRUE(sameBits(readClip(*clip), audio)) << name;
        EXPECT_EQ(anchorPositions(*clip), (std::vector<long long> { 10000 })) << name;
        // Going forward and back once more shows that redo leaves a state from which undo still
        // reaches the original bits.
        ASSERT_TRUE(clip->redo(1));
        ASSERT_TRUE(clip->undo(1));
        EXPECT_TRUE(sameBits(readClip(*clip), audio)) << name;
    }
}

TEST(ClipEdits, CutPutsTheSelectionOnTheClipboard)
{
    const Signal32 audio = testSignal(2, 10000);
    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    Clipboard clipboard;
    Selection selection = Selection::fromTimeRange(1000, 1500);
    selection.setChannelSelection(ChannelSelection { false, true });

    // The last argument of cut is false here, so the cut records no step of its own. It joins the
    // change opened by the caller, and a single "Move" remains in the undo list. With true, as in
    // the test above, cut records "Cut" itself.
    clip->initChange(true, "Move");
    clip->cut(selection, clipboard, false);
    clip->commitChange();
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string> { "Move" }));

    const Variant content = clipboard.getContent();
    ASSERT_FALSE(content.isEmpty());
    const auto copied = content.get<AudioClip>();
    // The clipboard's clip must have a recovery path of its own and not share that of the clip it
    // came from.
    EXPECT_NE(copied.getRecoveryPath(), clip->getRecoveryPath());
    // Only the second channel was selected, so the copy is mono, and its samples are compared with
    // channel 1 of the input from frame 1000 on.
    ASSERT_EQ(copied.getNumOfChannels(), 1);
    ASSERT_EQ(copied.getLength(), 500);
    auto held = std::make_shared<AudioClip>(copied);
    const Signal32 part = readClip(*held);
    EXPECT_TRUE(std::equal(part.getReadPointer(0), part.getReadPointer(0) + 500, audio.getReadPointer(1) + 1000));
    // The selection travels with the copy as a property and is shifted to the copy's own time:
    // 1000 to 1500 becomes 0 to 500.
    const auto moved = copied.getProperty<Selection>(AudioClip::SelectionProperty);
    EXPECT_EQ(moved.timeRange.start, 0);
    EXPECT_EQ(moved.timeRange.end, 500);

    // A band selection moves with its shape.
    Selection band = Selection::fromTimeRange(2000, 3000);
    band.hasFrequencyRange = true;
    band.frequencyRange = { 100.0f, 200.0f };
    clip->copy(band, clipboard);
    const auto bandCopy = clipboard.getContent().get<AudioClip>().getProperty<Selection>(AudioClip::SelectionProperty);
    EXPECT_EQ(bandCopy.timeRange.start, 0);
    EXPECT_EQ(bandCopy.timeRange.end, 1000);
    EXPECT_TRUE(bandCopy.hasFrequencyRange);
}

TEST(ClipEdits, SpectralDeleteRunsAsATaskAndRecordsItsOwnChange)
{
    const Signal32 audio = testSignal(1, 10000);
    auto clip = makeClip(audio);
    clip->smoothSplices = false;
    ClipRecorder recorder;
    clip->addListener(&recorder);
    Selection band = Selection::fromTimeRange(2000, 3000);
    band.hasFrequencyRange = true;
    band.frequencyRange = { 100.0f, 200.0f };
    clip->deleteSelection(band);
    // A delete limited to a frequency band runs as a task, so its end must be awaited before the
    // events, the clip or the undo list are read.
    ASSERT_TRUE(recorder.waitForEnds(1));
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], "started:Delete");
    EXPECT_EQ(recorder.events[1], "completed");
    // Deleting a band takes content out of the range but no time, unlike a plain delete, which
    // would leave 9000 frames.
    EXPECT_EQ(clip->getLength(), 10000);
    ASSERT_EQ(clip->getUndoNames().size(), 1u);
    EXPECT_EQ(clip->getUndoNames().front(), "Delete");
    ASSERT_TRUE(clip->undo(1));
    EXPECT_TRUE(sameBits(readClip(*clip), audio));
    clip->removeListener(&recorder);
}

TEST(ClipEdits, AnchorsGetNumberedNamesAndCaptionsAreFound)
{
    auto clip = makeClip(testSignal(1, 10000));
    clip->addAnchor(Anchor::create(AnchorType::Region, 10, 20), false);
    clip->addAnchor(Anchor::create(AnchorType::Region, 100, 20), false);
    auto third = Anchor::create(AnchorType::Region, 500, 20);
    clip->addAnchor(third, true);
    // Two regions were added before, so the default name gets the number 3.
    EXPECT_EQ(third->getProperty<std::string>(0), "Region marker 3");
    EXPECT_EQ(clip->getUndoNames().front(), "Add Region marker");
    EXPECT_EQ(clip->getAnchorList().back(), third);
    auto named = Anchor::create(AnchorType::Marker, 7);
    // A name set beforehand must survive: numbering applies to anchors that come without one. The
    // undo name follows the anchor's type, so it reads "Add Label" and not "Add Intro".
    named->setProperty(0, Variant(std::string("Intro")), true);
    clip->addAnchor(named, false);
    EXPECT_EQ(named->getProperty<std::string>(0), "Intro");
    EXPECT_EQ(clip->getUndoNames().front(), "Add Label");

    // The clip holds regions and a marker at this point, and neither counts as a caption. Either a
    // translator property or a caption anchor is enough, so each is tried on a clip without the
    // other.
    EXPECT_FALSE(clip->containsCaptions());
    clip->setProperty(AudioClip::TranslatorProperty, Variant(std::string("x")), true);
    EXPECT_TRUE(clip->containsCaptions());
    auto captioned = makeClip(testSignal(1, 100));
    captioned->AnchorSupport::addAnchor(Anchor::create(AnchorType::Caption, 10, 5));
    EXPECT_TRUE(captioned->containsCaptions());
}
