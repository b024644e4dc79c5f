// The loop tuning panel over a small editor and a sox-made clip: its layout
// and view, the MIDI key list, nudges kept inside the clip, crossfades with
// the panel's own undo (which never undoes another edit), "OK" with count,
// key and fine tune as the saved file's sampler chunk shows them, a loop
// count that cannot go negative, a cancelled rename that restores the loop's
// text, and the view's anchor overlay snapping a dragged loop point and
// taking the loop out of the view when it is dragged off.

#include "overlays/LoopTuningComponent.h"
#include "document/AudioClip.h"
#include "formats/BaseAudioEncoder.h"
#include "overlays/tests/support/DetailsTestEditor.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velk;
using namespace velk::detailstest;

namespace
{
class LoopPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(folder.valid());
        clip = vistest::soxClip(folder, "noise.wav", 48000, 1, "synth 2 pinknoise vol 0.3", "-R");
        ASSERT_NE(clip, nullptr);
        editor = std::make_unique<DetailsEditor>(clip);
        editor->setBounds(0, 0, 1000, 200);
        editor->setViewTimeRange({0, clip->getLength()});
        adapter = std::make_unique<Adapter>(*editor);
    }
    void TearDown() override
    {
        panel.reset();
        adapter.reset();
        editor.reset();
    }
    void open(long long start, long long end)
    {
        editor->setSelection(Selection::fromTimeRange(start, end));
        panel = std::make_unique<LoopTuningComponent>(*adapter, nullptr);
    }
    juce::Component& child(const char* name)
    {
        juce::Component* c = panel->findChild(name);
        if (c == nullptr)
            throw std::runtime_error(name);
        return *c;
    }
    void press(const char* name) { static_cast<juce::Button&>(child(name)).triggerClick(); juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }
    long long begin() const { return panel->getLoop()->getPosition(); }
    long long end() const { return panel->getLoop()->getPosition() + panel->getLoop()->getLength(); }

    testsupport::TemporaryFolder folder{"velk-looptuning"};
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<DetailsEditor> editor;
    std::unique_ptr<Adapter> adapter;
    std::unique_ptr<LoopTuningComponent> panel;
};
} // namespace

TEST_F(LoopPanel, LayoutViewAndMidiKeys)
{
    open(24000, 25000);
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 0, 664, 640));
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        {"timeRuler", {16, 8, 632, 32}},         {"loopEditor", {16, 40, 632, 184}},
        {"beginLoopGroup", {16, 240, 312, 112}}, {"endLoopGroup", {336, 240, 312, 112}},
        {"addButton", {16, 600, 120, 28}},       {"undoApply", {592, 392, 40, 28}},
    };
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ(child(name).getBounds(), bounds) << name;
    // No engine: no play and pause buttons.
    EXPECT_FALSE(child("playButton").isVisible());
    EXPECT_FALSE(child("pauseButton").isVisible());
    EXPECT_EQ(panel->getViewRange(), (types::Range<long long>{24000 - 332, 24000 + 332}));

    auto& keys = static_cast<juce::ComboBox&>(child("midiKeyCombo"));
    EXPECT_EQ(keys.getNumItems(), 109);
    EXPECT_EQ(keys.getItemText(0), "C1");
    EXPECT_EQ(keys.getItemId(0), 12);
    EXPECT_EQ(keys.getItemText(108), "C10");
    EXPECT_EQ(keys.getText(), "A5");
    EXPECT_EQ(LoopTuningComponent::midiKeyName(60), "C5");

    // A begin at 100 on a wide clip shows (0, 432).
    panel.reset();
    open(100, 2000);
    EXPECT_EQ(panel->getViewRange(), (types::Range<long long>{0, 432}));
    EXPECT_EQ(panel->getWaveformView().getViewRange(), (types::Range<long long>{0, 432}));
}

TEST_F(LoopPanel, NudgesStayInsideTheClipAndBecomeTheSelection)
{
    open(0, 10);
    press("beginLeftButton"); // "<" at sample 0 stays at 0
    EXPECT_EQ(begin(), 0);
    EXPECT_EQ(end(), 10);
    press("beginRightButton");
    EXPECT_EQ(begin(), 1);
    EXPECT_EQ(end(), 10);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{1, 10}));
    EXPECT_EQ(static_cast<juce::TextEditor&>(child("beginPosition")).getText(), "1");
    panel.reset();

    const long long n = clip->getLength();
    open(n - 5, n);
    press("endRightButton"); // past the clip's end: stays
    EXPECT_EQ(end(), n);
    press("endLeftButton");
    EXPECT_EQ(end(), n - 1);
    panel.reset();

    // A selection reaching outside the clip is clamped; length 0 stays 0.
    open(n + 100, n + 200);
    EXPECT_EQ(begin(), n);
    EXPECT_EQ(end(), n);
    press("endLeftButton");
    EXPECT_EQ(end(), n);
    // The editor's later selections of at least 2 samples become the loop.
    editor->setSelection(Selection::fromTimeRange(500, 501));
    EXPECT_EQ(begin(), n);
    editor->setSelection(Selection::fromTimeRange(500, 900));
    EXPECT_EQ(begin(), 500);
    EXPECT_EQ(end(), 900);
}

TEST_F(LoopPanel, ApplyCrossfadesAsTheFormulaSaysAndUndoesOnlyItsOwnChanges)
{
    open(24000, 25000);
    const audio::Signal32 original = cliptest::readClip(*clip);
    press("applyButton"); // 10 % of 2 x 1000 samples: 200
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Loop crossfade"});
    const audio::Signal32 faded = cliptest::readClip(*clip);
    const int N = 200, b = 24000, e = 25000;
    const float* x = original.getReadPointer(0);
    float worst = 0.0f;
    for (int k = 0; k < original.getNumOfSamples(); ++k)
    {
        double expected = x[k];
        if (k >= e - N / 2 && k < e - N / 2 + N)
        {
            const int i = k - (e - N / 2);
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / N);
            expected = x[b - N / 2 + i] * w + x[k] * (1.0 - w);
        }
        worst = std::max(worst, float(std::abs(faded.getReadPointer(0)[k] - expected)));
    }
    EXPECT_LE(worst, 1e-6f);

    press("applyButton");
    EXPECT_EQ(panel->getAppliedCrossfades(), 2);
    press("undoApply");
    press("undoApply");
    EXPECT_TRUE(clip->getUndoNames().empty());
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), original));
    EXPECT_FALSE(child("undoApply").isEnabled());

    // Another edit after "Apply": the panel's undo is off and undoes nothing.
    press("applyButton");
    clip->addAnchor(Anchor::create(AnchorType::Marker, 100), true);
    const auto names = clip->getUndoNames();
    press("undoApply");
    EXPECT_EQ(clip->getUndoNames(), names);
    EXPECT_FALSE(child("undoApply").isEnabled());
    EXPECT_EQ(panel->getAppliedCrossfades(), 0);
    press("applyButton");
    editor->announceContent(); // the editor tells of the clip's next edit
    clip->addAnchor(Anchor::create(AnchorType::Marker, 200), true);
    editor->announceContent();
    EXPECT_FALSE(child("undoApply").isEnabled());
}

TEST_F(LoopPanel, OkAddsTheLoopWithCountKeyAndFineTuneThatTheSavedWaveCarries)
{
    VELK_NEED_TOOLS("sndfile-info");
    open(24000, 25000);
    static_cast<juce::TextEditor&>(child("loopCountEditor")).setText("3", false);
    static_cast<juce::ComboBox&>(child("midiKeyCombo")).setSelectedId(60);
    static_cast<juce::Slider&>(child("fineTuneSlider")).setValue(25.0);
    press("addButton");
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Add Sampler loop"});
    const auto loops = clip->getAnchorList({AnchorType::SamplerLoop});
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops.front()->getPosition(), 24000);
    EXPECT_EQ(loops.front()->getLength(), 1000);
    EXPECT_EQ(loops.front()->getProperty<int>(Anchor::LoopCount, -1), 3);
    EXPECT_EQ(clip->getProperty<int>(LoopTuningComponent::midiKeyProperty, 0), 60);
    EXPECT_FLOAT_EQ(clip->getProperty<float>(LoopTuningComponent::fineTuneProperty, 0.0f), 25.0f);

    // The WAV writer's sampler chunk, read by sndfile-info.
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    const std::string path = folder.file("loop.wav");
    auto encoder = formats.getFileFormatFromFile(files::File(path))->createAudioEncoder();
    ASSERT_NE(encoder, nullptr);
    for (int id : {LoopTuningComponent::midiKeyProperty, LoopTuningComponent::fineTuneProperty})
        encoder->setProperty(id, clip->getVariant(id), false);
    auto anchors = std::make_shared<AnchorSupport>();
    anchors->setAnchorList(clip->getAnchorList());
    encoder->setAnchorSupport(anchors);
    ASSERT_TRUE(encoder->createFile(files::File(path), clip->getAudioFormat()));
    encoder->write(cliptest::readClip(*clip));
    ASSERT_TRUE(encoder->closeEncoder());
    std::string info;
    {
        FILE* p = ::popen(("sndfile-info " + path + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            info.append(buffer, n);
        ::pclose(p);
    }
    EXPECT_NE(info.find("Midi Note    : 60"), std::string::npos) << info;
    EXPECT_NE(info.find("Start : 24000  End : 24999"), std::string::npos) << info;
    EXPECT_NE(info.find("Count :     3"), std::string::npos) << info;
    // sndfile-info shows the pitch fraction rescaled; the chunk's own field
    // holds 0.25 x 2^32.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(juce::File(path).loadFileAsData(bytes));
    const auto* data = static_cast<const uint8_t*>(bytes.getData());
    const auto at = std::search(data, data + bytes.getSize(), "smpl", "smpl" + 4);
    ASSERT_LT(at + 8 + 36, data + bytes.getSize());
    auto u32 = [&](size_t offset) {
        const uint8_t* q = at + 8 + offset;
        return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
    };
    EXPECT_EQ(u32(12), 60u);
    EXPECT_EQ(u32(16), uint32_t(0.25 * 4294967296.0));
    EXPECT_EQ(u32(28), 1u); // one loop
    EXPECT_EQ(u32(36 + 20), 3u); // its play count
}

TEST_F(LoopPanel, LoopCountsThatAreNotPositiveNumbersStoreZero)
{
    const std::pair<const char*, int> cases[] = {{"3", 3}, {"-3", 0}, {"\xe2\x88\x92" "3", 0}, {"abc", 0}, {" 7x", 7}, {"", 0}};
    for (const auto& [text, count] : cases)
        EXPECT_EQ(LoopTuningComponent::parseLoopCount(juce::String::fromUTF8(text)), count) << text;
    open(24000, 25000);
    static_cast<juce::TextEditor&>(child("loopCountEditor")).setText("-3", false);
    press("addButton");
    EXPECT_EQ(clip->getAnchorList({AnchorType::SamplerLoop}).front()->getProperty<int>(Anchor::LoopCount, -1), 0);
}

TEST_F(LoopPanel, ACancelledRenameRestoresTheLoopsText)
{
    open(24000, 25000);
    const auto loop = panel->getLoop();
    const std::string before = loop->getName();
    // What the overlay's rename does: open a change, edit the text in place,
    // and roll back on cancel.
    panel->initChange(true, "Renamed Sampler loop");
    loop->getProperty<std::string>(Anchor::Text) = "Changed in place";
    panel->rollbackChange(false, std::string());
    EXPECT_EQ(loop->getName(), before);
    EXPECT_EQ(panel->getLoop(), loop) << "the set and the overlay keep the same loop";
    EXPECT_EQ(panel->getAnchorList().size(), 1u);
    EXPECT_EQ(panel->getAnchorList().front(), loop);
    // The overlay's own dialog hook, cancelled, the same way.
    panel->getAnchorOverlay().renameDialog = [](const juce::String&, PropertyContainer* anchor, juce::Component*,
                                                const std::list<std::shared_ptr<BasePropertyRepresentation>>&) {
        anchor->getProperty<std::string>(Anchor::Text) = "Typed";
        return 0;
    };
    auto& view = panel->getWaveformView();
    const int x = panel->getAnchorOverlay().toPixelPosition(24000) + 4;
    for (int y : {4, 10, 16, 170})
    {
        const auto ev = [&](int yy) {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {float(x), float(yy)},
                                    juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0, 0, 0, 0, &view,
                                    &view, now, {float(x), float(yy)}, now, 1, false);
        };
        view.mouseDown(ev(y));
        view.mouseUp(ev(y));
    }
    EXPECT_EQ(loop->getName(), before);
}

// The anchor overlay over the panel's own view, anchor set and change record:
// a loop begin dragged to within 5 pixels of another anchor snaps onto it as
// one "Moved Sampler loop" of the panel; a drag above the view drops the move
// and takes the loop out of the view, while the panel keeps using it.
TEST_F(LoopPanel, TheViewsOverlayMovesTheLoopWithSnappingAndADragOffTakesItOut)
{
    const auto view = [this]() -> WaveformOverlayHost& { return panel->getWaveformView(); };
    const auto ev = [&](int x, int y, int downX, int downY) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {float(x), float(y)},
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0, 0, 0, 0, &view(),
                                &view(), now, {float(downX), float(downY)}, now, 1, false);
    };
    const auto dragBegin = [&](std::initializer_list<juce::Point<int>> path) {
        const int x = panel->getAnchorOverlay().toPixelPosition(24000);
        view().mouseDown(ev(x, 100, x, 100));
        juce::Point<int> last{x, 100};
        for (auto p : path)
        {
            view().mouseDrag(ev(p.x, p.y, x, 100));
            last = p;
        }
        view().mouseUp(ev(last.x, last.y, x, 100));
    };

    // The view shows 23668 .. 24332 on 632 pixels; a label stands at 24020
    // (pixel 335). Pixel distances 6 and 5 keep the dragged position, 4 and
    // 3 snap.
    const std::pair<int, long long> cases[] = {{329, 24014}, {330, 24015}, {331, 24020}, {339, 24020}};
    for (const auto& [x, begin] : cases)
    {
        SCOPED_TRACE(x);
        open(24000, 25000);
        ASSERT_EQ(panel->getViewRange(), (types::Range<long long>{23668, 24332}));
        ASSERT_EQ(panel->getAnchorOverlay().toPixelPosition(24000), 316);
        auto label = Anchor::create(AnchorType::Marker, 24020, 0);
        panel->AnchorSupport::addAnchor(label);
        dragBegin({{320, 100}, {x, 100}});
        EXPECT_EQ(panel->getLoop()->getPosition(), begin);
        EXPECT_EQ(end(), 25000) << "the end stays";
        EXPECT_EQ(panel->getUndoNames(), std::list<std::string>{"Moved Sampler loop"});
        EXPECT_EQ(text(*panel, "beginPosition"), juce::String(begin));
        EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>{begin, 25000}));
        EXPECT_EQ(label->getPosition(), 24020);
    }

    // Dragged up off the view: no move is recorded, the loop leaves the
    // panel's set and the view, and "OK" still adds it at its begin.
    open(24000, 25000);
    const auto loop = panel->getLoop();
    dragBegin({{326, 100}, {326, 40}, {326, -17}, {340, 60}});
    EXPECT_EQ(panel->getUndoNames(), std::list<std::string>{"Removed anchor"});
    EXPECT_TRUE(panel->getAnchorList().empty());
    EXPECT_EQ(panel->getLoop(), loop);
    EXPECT_EQ(panel->getAnchorOverlay().getActiveAnchor(), nullptr);
    const long long kept = loop->getPosition();
    EXPECT_EQ(kept, 24011) << "the drag before leaving is kept, the later one goes nowhere";
    const juce::Image image = view().createComponentSnapshot(view().getLocalBounds());
    int orange = 0;
    for (int x = 0; x < view().getWidth(); ++x)
        orange += image.getPixelAt(x, 100) == juce::Colour(0xFFFFA500) ? 1 : 0;
    EXPECT_EQ(orange, 0) << "no loop line in the view";
    press("addButton");
    const auto added = clip->getAnchorList({AnchorType::SamplerLoop});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front()->getPosition(), kept);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Add Sampler loop"});
}
