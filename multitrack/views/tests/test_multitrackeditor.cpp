// The timeline editor over a real session, without a window: track geometry
// and hit tests, the snap grid and clip edges, the overview rows, and the
// selection and focused track after content changes, also when the changes
// come from the session's task pool; the rows and clip bodies as painted.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/MultitrackEditor.h"
#include "multitrack/views/tests/support/PeakFiles.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::editing;
using namespace velk::editing::sessiontest;

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        tone = makeSoxFile(folder.file("tone.wav"), 2, "synth 10 sine 440 vol 0.5");
    }

    // The editor at 974 x 644: the view is 972 pixels wide from x 1 and
    // shows 0 ... 60 s.
    std::unique_ptr<MultitrackEditor> makeEditor()
    {
        auto editor = std::make_unique<MultitrackEditor>(nullptr, session);
        editor->setSize(974, 644);
        return editor;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<Timeline> session;
    std::string tone;
};

TEST_F(EditorTest, WithoutTracksNothingIsHit)
{
    auto editor = makeEditor();
    EXPECT_EQ(editor->toTrackIndex({100, 10}, false), -1);
    EXPECT_EQ(editor->toTrackIndex({100, 10}, true), -1);
    EXPECT_EQ(editor->getTrackRect(0).getHeight(), 0);
    EXPECT_EQ(editor->findClipAtPosition({100, 10}, 5), nullptr);
}

TEST_F(EditorTest, TracksAndClipsAreFoundWhereTheyAreDrawn)
{
    for (int i = 0; i < 3; ++i)
        session->addTrack();
    session->getTrackAtIndex(1)->setProperty(TimelineTrack::trackHeight, int16_t(100), true);
    auto first = placeClip(*session, 1, 480000, tone);
    auto later = placeClip(*session, 1, 720000, tone); // overlaps the first from 15 s
    auto editor = makeEditor();
    EXPECT_EQ(editor->getTrackRect(1), juce::Rectangle<int>(1, 73, 972, 100));
    EXPECT_EQ(editor->getTrackRect(2), juce::Rectangle<int>(1, 173, 972, 72));
    struct Case
    {
        juce::Point<int> at;
        bool nearest;
        int track;
    };
    for (const auto& c : {Case{{100, 0}, false, 0}, Case{{100, 71}, false, 0}, Case{{100, 72}, false, 1},
                          Case{{100, 243}, false, 2}, Case{{100, 400}, false, -1}, Case{{100, 400}, true, 2},
                          Case{{0, 10}, false, -1}, Case{{0, 10}, true, 0}})
        EXPECT_EQ(editor->toTrackIndex(c.at, c.nearest), c.track) << c.at.toString() << " nearest " << c.nearest;
    // Columns: 10 s at 163, 15 s at 244, 20 s at 325, 25 s at 406.
    EXPECT_EQ(editor->findClipAtPosition({200, 120}, 0), first);
    EXPECT_EQ(editor->findClipAtPosition({300, 120}, 0), later) << "the one drawn on top";
    EXPECT_EQ(editor->findClipAtPosition({300, 73}, 0), nullptr) << "the track's first row";
    EXPECT_EQ(editor->findClipAtPosition({300, 172}, 0), nullptr) << "the track's last row";
    EXPECT_EQ(editor->findClipAtPosition({160, 120}, 0), nullptr);
    EXPECT_EQ(editor->findClipAtPosition({160, 120}, 5), first) << "within the tolerance";
    EXPECT_EQ(editor->getCrossFadeRect(later), juce::Rectangle<int>(244, 74, 81, 98));
    EXPECT_TRUE(editor->getCrossFadeRect(first).isEmpty());
}

TEST_F(EditorTest, TheGridSnapsAndATempoOfZeroCountsAs120)
{
    session->addTrack();
    placeClip(*session, 0, 480000, tone);
    auto editor = makeEditor();
    editor->snapGrid = 0.5; // eighths at 120 BPM: 12000 samples
    // Far from the view's edges and the clip, the grid alone acts.
    EXPECT_EQ(editor->snapPosition(239999, 0), 228000);
    EXPECT_EQ(editor->snapPosition(360001, 0), 360000);
    editor->snapGrid = 0.0;
    session->setProperty(Timeline::tempo, 0.0f, true);
    editor->snapGrid = 1.0;
    EXPECT_EQ(editor->snapPosition(200000, 0), 192000) << "a tempo of 0 counts as 120";
}

TEST_F(EditorTest, TheOverviewHasOneRowPerTrackInItsColour)
{
    for (uint32_t colour : {0xffcc2929u, 0xff2966ccu})
        session->addTrack()->setProperty(TimelineTrack::color, colour, true);
    placeClip(*session, 0, 0, tone);
    placeClip(*session, 1, 0, tone);
    auto editor = makeEditor();
    const auto image = editor->getOverviewVisualization(600, 40);
    // The content is 60 s long: the clips cover the first 100 pixels.
    EXPECT_EQ(image.getPixelAt(50, 5), juce::Colour(0xffcc2929));
    EXPECT_EQ(image.getPixelAt(50, 30), juce::Colour(0xff2966cc));
    EXPECT_NE(image.getPixelAt(300, 5), juce::Colour(0xffcc2929));
}

// A paste past the content's end lengthens it: the overview is drawn again
// over the new length, and at the size asked for, not the one kept.
TEST_F(EditorTest, TheOverviewFollowsAPasteAndTheSizeAskedFor)
{
    const juce::Colour red(0xffcc2929);
    session->addTrack()->setProperty(TimelineTrack::color, uint32_t(0xffcc2929u), true);
    const auto clip = placeClip(*session, 0, 0, tone);
    auto editor = makeEditor();
    EXPECT_EQ(editor->getOverviewVisualization(600, 40).getPixelAt(50, 20), red);
    // A resized bar asks for another size.
    const auto smaller = editor->getOverviewVisualization(300, 20);
    EXPECT_EQ(smaller.getWidth(), 300);
    EXPECT_EQ(smaller.getPixelAt(25, 10), red);
    editor->setSelectedClips({clip});
    Clipboard board;
    editor->copySelectedClips(board);
    editor->setCursorPosition(50 * 48000, false, false);
    ASSERT_TRUE(editor->pasteClips(board));
    uitest::pump(200);
    // 0 ... 10 s and 50 ... 60 s of 66 s (the session's length and a tenth).
    ASSERT_EQ(editor->getContentLength(), 66 * 48000);
    const auto image = editor->getOverviewVisualization(330, 20);
    ASSERT_EQ(image.getWidth(), 330);
    ASSERT_EQ(image.getHeight(), 20);
    struct Case
    {
        int x;
        bool covered;
    };
    for (const auto& c : {Case{10, true}, Case{45, true}, Case{60, false}, Case{240, false}, Case{255, true},
                          Case{295, true}, Case{310, false}})
        for (int y : {1, 10, 18})
            EXPECT_EQ(image.getPixelAt(c.x, y) == red, c.covered) << c.x << ", " << y;
}

TEST_F(EditorTest, ContentChangesFromThePoolKeepTheSelectionByIdAndClampTheFocusedTrack)
{
    for (int i = 0; i < 3; ++i)
        session->addTrack();
    auto clip = placeClip(*session, 2, 0, tone);
    auto editor = makeEditor();
    editor->setSelectedClips({clip});
    editor->setFocusedTrack(2);
    // A move and its undo on another thread, as the session's tasks edit.
    std::thread worker([&] {
        session->initChange(true, "Move clip(s)");
        int64_t t = 48000;
        int k = -1;
        session->moveClips({clip}, t, k);
        session->commitChange();
        session->undo(1);
        session->removeTrackAtIndex(2, true);
    });
    worker.join();
    uitest::pump(200);
    EXPECT_EQ(editor->getFocusedTrack(), 1) << "the last track left";
    EXPECT_TRUE(editor->getSelectedClips().empty()) << "the clip went with its track";
    session->undo(1);
    uitest::pump(200);
    const auto selected = editor->getSelectedClips();
    ASSERT_EQ(selected.size(), 0u) << "ids dropped once stay dropped";
    editor->selectAllClips();
    ASSERT_EQ(editor->getSelectedClips().size(), 1u);
    EXPECT_NE(editor->getSelectedClips()[0], clip) << "undo made a new object of the same clip";
    EXPECT_EQ(editor->getSelectedClips()[0]->clipId, clip->clipId);
}
} // namespace

namespace
{
std::vector<float> render(Timeline& session, int64_t length)
{
    auto reader = session.createAudioReader(0);
    reader->setPosition(0);
    audio::Signal32 block(2, int(length));
    reader->read(block);
    return {block.getReadPointer(0), block.getReadPointer(0) + length};
}

TEST_F(EditorTest, ASplitRendersExactlyAsTheUnsplitClip)
{
    session->addTrack();
    auto clip = placeClip(*session, 0, 48000, tone);
    clip->setProperty(TimelineClip::startFadeLength, int64_t(24000), true);
    clip->setProperty(TimelineClip::endFadeLength, int64_t(24000), true);
    // Longer than its source: the range repeats, and the cut falls in the repetition.
    session->setClipBounds(clip, 48000, 48000 + 3 * 480000 / 2);
    const int64_t length = session->getLength() + 1000;
    const auto before = render(*session, length);
    auto editor = makeEditor();
    for (const long long at : {48000LL + 200000, 48000LL + 600000})
    {
        editor->selectAllClips();
        editor->setCursorPosition(at, false, false);
        editor->splitClipsAtCursor();
    }
    EXPECT_EQ(session->getTrackAtIndex(0)->clips.size(), 3u);
    EXPECT_EQ(session->getUndoNames().front(), "Split clip(s)");
    const auto after = render(*session, length);
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); ++i)
        differ += std::fabs(before[i] - after[i]) > 1e-6f ? 1 : 0;
    EXPECT_EQ(differ, 0u);
}

// The timeline painted into a picture over silent clips, whose waveform is a
// line at each lane's middle: a bare body pixel is the clip's colour alone,
// drawn over the row's colour when it is translucent; the rows' edges and
// what lies below the rows are the view's black; a selected clip and a clip
// whose files went away are drawn anew on the next paint.
TEST_F(EditorTest, ClipBodiesRowsAndTheViewEachShowTheirColour)
{
    const auto silent = makeSoxFile(folder.file("silent.wav"), 2, "synth 2 sine 440 vol 0");
    ASSERT_TRUE(sessionviewtest::writePeaks(silent, silent + ".peaks"));
    for (int i = 0; i < 2; ++i)
        session->addTrack();
    const juce::Colour red(0xffcc2929), blueHalf(0x802966cc);
    session->getTrackAtIndex(0)->setProperty(TimelineTrack::color, red.getARGB(), true);
    session->getTrackAtIndex(1)->setProperty(TimelineTrack::color, blueHalf.getARGB(), true);
    // 10 s in view: each clip is 2 s, columns 1 ... 195.
    auto first = placeClip(*session, 0, 0, silent);
    placeClip(*session, 1, 0, silent);
    auto editor = makeEditor();
    editor->setViewTimeRange({0, 480000});
    const auto paint = [&] {
        juce::Image image(juce::Image::ARGB, 974, 644, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(juce::Colours::magenta);
        editor->paint(g);
        return image;
    };
    const auto over = [](juce::Colour below, juce::Colour above) {
        auto pixel = below.getPixelARGB();
        pixel.blend(above.getPixelARGB());
        pixel.unpremultiply();
        return juce::Colour(pixel.getNativeARGB());
    };
    // Rows of the column x in the first clip's body (y 2 ... 69) of the colour.
    const auto rowsOf = [](const juce::Image& image, int x, juce::Colour colour) {
        int n = 0;
        for (int y = 2; y < 70; ++y)
            n += image.getPixelAt(x, y) == colour ? 1 : 0;
        return n;
    };
    const juce::Colour focusedRow(0xff26262c), row(0xff16161c);

    auto image = paint();
    EXPECT_EQ(image.getPixelAt(20, 10), red);
    EXPECT_LT(rowsOf(image, 20, red), 68) << "the lanes' lines";
    EXPECT_EQ(image.getPixelAt(20, 72 + 10), over(row, blueHalf)) << "the row shows through";
    EXPECT_EQ(image.getPixelAt(500, 10), focusedRow);
    EXPECT_EQ(image.getPixelAt(500, 72 + 10), row);
    for (const int y : {71, 72, 143, 144, 300, 642})
        EXPECT_EQ(image.getPixelAt(500, y), juce::Colours::black) << y;
    EXPECT_EQ(image.getPixelAt(20, 1), over(red, juce::Colours::white.withAlpha(juce::uint8(0x80)))) << "outline";

    editor->setSelectedClips({first});
    const auto unselected = image;
    image = paint();
    const auto selected = red.withSaturation(red.getSaturation() * 0.8f)
                              .withBrightness(std::min(1.0f, red.getBrightness() * 1.5f));
    EXPECT_EQ(image.getPixelAt(20, 10), selected);
    EXPECT_LT(rowsOf(image, 20, selected), 68);
    for (int y = 2; y < 70; ++y)
        EXPECT_NE(image.getPixelAt(20, y), unselected.getPixelAt(20, y)) << "the line too is drawn over the new colour";
    editor->setSelectedClips({});
    image = paint();
    EXPECT_EQ(image.getPixelAt(20, 10), red);

    std::filesystem::remove(silent + ".peaks");
    image = paint();
    EXPECT_EQ(rowsOf(image, 20, red), 68) << "no waveform: Missing";
    int bright = 0;
    for (int y = 2; y < 70; ++y)
        for (int x = 60; x < 140; ++x)
            bright += image.getPixelAt(x, y).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT(bright, 10) << "the text";
}
} // namespace
