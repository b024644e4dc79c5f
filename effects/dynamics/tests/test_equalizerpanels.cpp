// The equalizer panels without a window: layout, what a fresh panel shows,
// band editing through the curve editor's reports (drags, double clicks,
// linked bands, the add and delete buttons), undo steps and gestures, the
// analyzer users and bounded panel settings.
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "core/PropertyRepresentations.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/IconButton.h"

#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
namespace
{
// Gesture begins and ends, in order.
class GestureLog : public BaseAudioProcessor::Listener
{
public:
    // Registers for the log's whole lifetime, so the processor must outlive the log. Tests declare
    // the log after the processor, which makes C++ destroy it first.
    explicit GestureLog(BaseAudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~GestureLog() override { processor.removeListener(this); }
    // Value changes are left out on purpose: a drag also changes values, and the tests compare the
    // event list exactly with the gestures alone.
    void parameterChanged(int, float, const void*) override {}
    void parameterStartGesture(int index) override { events.push_back("begin " + std::to_string(index)); }
    void parameterEndGesture(int index) override { events.push_back("end " + std::to_string(index)); }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    // Entries read like "begin 12" or "end 24", with the parameter index as the number, so an
    // expected order can be written as a plain list.
    std::vector<std::string> events;

private:
    BaseAudioProcessor& processor;
};

// Opens the processor's own user interface and hands it to the caller, who owns it. The pointer is
// null when the interface is not an EqualizerPanel. Callers declare the panel after the processor,
// so the panel goes first at the end of a test.
template <typename Processor>
std::unique_ptr<EqualizerPanel> open(Processor& processor)
{
    return std::unique_ptr<EqualizerPanel>(dynamic_cast<EqualizerPanel*>(processor.createUserInterface()));
}

// A band handle drag as the curve editor reports it: press, new definition,
// release.
void dragBand(EqualizerPanel& panel, int band, float frequency, float gain)
{
    // The three reports have to come in this order. The parameter changes come from setBand
    // between the start and the end, which is what lets the panel treat them as one drag.
    auto& editor = panel.getCurveEditor();
    CurveEditor::Handle handle;
    editor.setActiveBand(band);
    panel.handleDragStarted(&editor, band, handle);
    // Starts from the band's present definition and replaces only frequency and gain, so the
    // remaining fields reach the panel unchanged.
    auto d = editor.getBand(band);
    d.frequency = frequency;
    d.gain = gain;
    editor.setBand(band, d);
    panel.handleDragEnded(&editor, band, handle);
}

// Finds a control by its component name. The result is null both when there is no such child and
// when the child is not a button, so a misspelt name shows up as a null pointer.
juce::Button* button(EqualizerPanel& panel, const char* id)
{
    return dynamic_cast<juce::Button*>(panel.findChild(id));
}
} // namespace

// The analyzer swatches at x and the two rows, painted in the dark theme on
// an opaque image: the background beside them blended with their colours,
// in a 0x4DFFFFFF outline over that (within 2 in each channel).
void expectSwatches(EqualizerPanel& panel, int x, int y1, int y2)
{
    // The theme is only borrowed by JUCE as the default look and feel. It has to live until the
    // default is set back to null below, before this function returns.
    auto theme = uitest::makeTheme(false);
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    // The panel was built before this theme became the default, so it has to be told to take up
    // the new colours before it is painted.
    panel.sendLookAndFeelChange();
    // A software image keeps its pixels in memory, where getPixelAt can read them. RGB has no
    // alpha, so the translucent swatch colours end up blended into plain values.
    juce::Image image(juce::Image::RGB, panel.getWidth(), panel.getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        panel.paintEntireComponent(g, true);
    }
    // Back to the standard look before the theme is destroyed, and the panel is told again so that
    // it does not go on with the old one.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    panel.sendLookAndFeelChange();
    // Blending in 8 bits can round differently between the painter and overlaidWith, hence the
    // small tolerance in each channel.
    const auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) <= 2 && std::abs(a.getGreen() - b.getGreen()) <= 2
               && std::abs(a.getBlue() - b.getBlue()) <= 2;
    };
    for (const auto& [y, colour] : {std::pair{y1, 0x40FFAACCu}, std::pair{y2, 0x40AAFFCCu}})
    {
        // Sampled four pixels left of the swatch in the same row, so the expected colour follows
        // whatever background lies beside it instead of a fixed value.
        const auto background = image.getPixelAt(x - 4, y + 6);
        // The alpha 0x40 is 64 of 255, so about a quarter of the swatch colour is laid over the
        // background.
        const auto fill = background.overlaidWith(juce::Colour(colour));
        // The outline is blended over the fill and not over the bare background, so the order of
        // these two steps matters: 0x4D is 77 of 255, about 30 % white on top of the fill.
        const auto outline = fill.overlaidWith(juce::Colour(0x4DFFFFFFu));
        EXPECT_TRUE(near(image.getPixelAt(x + 6, y + 6), fill))
            << y << ": " << image.getPixelAt(x + 6, y + 6).toString() << " for " << fill.toString();
        // One point each on the left edge, the bottom right corner and the top edge. The offset 11
        // is the last pixel of a 12 pixel square, so a swatch of another size fails here.
        for (const auto& [ex, ey] : {std::pair{x, y + 6}, std::pair{x + 11, y + 11}, std::pair{x + 6, y}})
            EXPECT_TRUE(near(image.getPixelAt(ex, ey), outline))
                << ex << "," << ey << ": " << image.getPixelAt(ex, ey).toString() << " for " << outline.toString();
    }
}

// Pixels that differ between two renders of the same size.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    // Only the first image's size is walked, so the count means something only if both images have
    // equal dimensions.
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return n;
}

// Solo, bypass, auto gain and link are drawn as their icons: each button
// renders as a bare button of its size, colours and state that holds only
// the icon would, and not as that button without it.
TEST(EqualizerPanels, SoloBypassAutoGainAndLinkShowTheirIcons)
{
    // Set before the panels are created, so that the shown buttons and the bare ones resolve their
    // colours from the same theme.
    auto theme = uitest::makeTheme(false);
    juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    EqualizeProcessor full;
    RodezivuRuvavProcessor reduced;
    for (BaseAudioProcessor* processor : std::initializer_list<BaseAudioProcessor*>{&full, &reduced})
    {
        // The panels name their children differently: the full one after the parameters, such as
        // "Solo 1", the reduced one with fixed ids such as "soloBandButton". The flag picks the
        // right set.
        const bool isFull = processor == &full;
        std::unique_ptr<EqualizerPanel> panel(dynamic_cast<EqualizerPanel*>(processor->createUserInterface()));
        ASSERT_NE(panel, nullptr);
        struct Row
        {
            const char* name;
            const char* image;
        };
        const Row rows[] = {{isFull ? "Solo 1" : "soloBandButton", "Solo"},
                            {isFull ? "Bypass 1" : "bypassBandButton", "PowerOff"},
                            {isFull ? "Auto gain" : "autoGainButton", "Automatic"},
                            {isFull ? "Gain-bandwidth link" : "linkButton", "Link"}};
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(isFull ? "full " : "reduced ") + row.name);
            auto* shown = dynamic_cast<IconButton*>(panel->findChild(row.name));
            ASSERT_NE(shown, nullptr);
            const auto render = [&](IconButton& b) { return b.createComponentSnapshot(b.getLocalBounds(), false); };
            // The reference button starts without an icon and takes over what else affects the
            // drawing. A property missed here would show up as differing pixels although the icon
            // is right.
            IconButton bare("bare", {});
            bare.setSize(shown->getWidth(), shown->getHeight());
            for (const int id : {juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                                 juce::TextButton::textColourOffId, juce::TextButton::textColourOnId})
                bare.setColour(id, shown->findColour(id));
            bare.setToggleState(shown->getToggleState(), juce::dontSendNotification);
            // Connected edges change how the button's corners are drawn, so they have to match for
            // a pixel comparison.
            bare.setConnectedEdges(shown->getConnectedEdgeFlags());
            bare.setEnabled(shown->isEnabled());
            // Has to be rendered before the icon is set on the same button, since it is the
            // picture without one.
            const auto without = render(bare);
            bare.setIcon(images::create(row.image));
            const auto drawn = render(*shown);
            EXPECT_EQ(differingPixels(drawn, render(bare)), 0);
            // Guards the check above against passing for nothing: if the image were empty, both
            // renders would agree and still show no icon.
            EXPECT_GT(differingPixels(drawn, without), 20) << "something is drawn on the button";
        }
    }
    // The panels are already gone with the loop. The default must be cleared before the theme is
    // destroyed at the end of the test.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST(EqualizerPanels, FreshPanelsShowBandOneAsAPeakAndLayOutWithTheSize)
{
    EqualizeProcessor processor;
    auto panel = open(processor);
    ASSERT_NE(panel, nullptr);
    // The sizes and positions below hold for this default size of 720 by 516. The larger size
    // further down is derived from them.
    EXPECT_EQ(panel->getBounds(), juce::Rectangle<int>(0, 0, 720, 516));
    EXPECT_EQ(panel->getCurveEditor().getBounds(), juce::Rectangle<int>(48, 56, 616, 220));
    EXPECT_EQ(panel->findChild("header")->getBounds(), juce::Rectangle<int>(0, 0, 720, 48));
    // Without a format the scale spans 20 Hz to 24 kHz.
    EXPECT_EQ(panel->getCurveEditor().minFrequency, 20.0f);
    EXPECT_EQ(panel->getCurveEditor().maxFrequency, 24000.0f);
    EXPECT_EQ(panel->getActiveBand(), 0);
    // The button shows the lower end of the range and sits around the bottom edge of the curve
    // editor, which is at y = 56 + 220 = 276.
    EXPECT_EQ(panel->getGainRangeButton().getBounds(), juce::Rectangle<int>(17, 266, 26, 18));
    EXPECT_EQ(panel->getGainRangeButton().getButtonText(), "-18");
    EXPECT_EQ(panel->getAnalyzerRangeButton().getBounds(), juce::Rectangle<int>(670, 266, 28, 18));
    EXPECT_EQ(panel->getAnalyzerRangeButton().getButtonText(), "-90");
    EXPECT_EQ(dynamic_cast<juce::Label*>(panel->findChild("bandNumberLabel"))->getText(), "#1");
    // Band controls carry the names of band 1's parameters.
    ASSERT_NE(button(*panel, "Filter type 1: Peak"), nullptr);
    EXPECT_TRUE(button(*panel, "Filter type 1: Peak")->getToggleState());
    EXPECT_TRUE(button(*panel, "Channel mode 1: Both")->getToggleState());
    EXPECT_EQ(button(*panel, "Filter type 1: Low cut")->getBounds(), juce::Rectangle<int>(28, 468, 30, 24));
    // Buttons 30 wide starting at x = 28 put the last at 238 = 28 + 7 * 30, so the full panel's
    // row has eight places.
    EXPECT_EQ(button(*panel, "Filter type 1: High cut")->getBounds(), juce::Rectangle<int>(238, 468, 30, 24));
    EXPECT_TRUE(button(*panel, "addBandButton")->isEnabled());
    EXPECT_TRUE(button(*panel, "cutBandButton")->isEnabled());
    EXPECT_TRUE(button(*panel, "Gain-bandwidth link")->isEnabled());
    EXPECT_NE(panel->findChild("Phase mode"), nullptr);

    // Has to run before the resize, because the swatch coordinates are those of the default size.
    expectSwatches(*panel, 484, 461, 485);

    panel->setSize(800, 600);
    // The margins stay and the editor takes the rest: 800 - 48 - 56 = 696 wide, and 600 - 56 - 240
    // = 304 high, where 240 is the space kept below it.
    EXPECT_EQ(panel->getCurveEditor().getBounds(), juce::Rectangle<int>(48, 56, 696, 304));
    // The band controls stay at a fixed distance from the bottom, so they move down by the added
    // height, 600 - 516 = 84.
    EXPECT_EQ(button(*panel, "Filter type 1: Low cut")->getY(), 468 + 84);

    // The reduced panel: smaller, six filter buttons, no phase mode.
    RodezivuRuvavProcessor reduced;
    auto small = open(reduced);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->getBounds(), juce::Rectangle<int>(0, 0, 640, 516));
    EXPECT_EQ(small->findChild("Phase mode"), nullptr);
    EXPECT_EQ(small->findChild("bandPassButton"), nullptr);
    EXPECT_EQ(small->findChild("tiltButton"), nullptr);
    EXPECT_EQ(small->findChild("bandNumberLabel"), nullptr);
    EXPECT_EQ(small->getBandGroup().getBounds(), juce::Rectangle<int>(16, 312, 444, 190));
    EXPECT_EQ(button(*small, "lowCutButton")->getBounds(), juce::Rectangle<int>(28, 468, 36, 24));
    // With buttons 36 wide, 208 = 28 + 5 * 36 is the sixth and last place in the row.
    EXPECT_EQ(button(*small, "highCutButton")->getBounds(), juce::Rectangle<int>(208, 468, 36, 24));
    expectSwatches(*small, 611, 428, 468);
    // After a change to 96 kHz the editor reaches 48 kHz at the next refresh.
    ASSERT_TRUE(reduced.setFormat(AudioFormat(2, 96000.0), AudioFormat(2, 96000.0)));
    // Runs the refresh at once instead of waiting for the timer. The new upper limit is half the
    // sample rate, 96000 / 2.
    small->deliverPendingChanges();
    EXPECT_EQ(small->getCurveEditor().maxFrequency, 48000.0f);
}

TEST(EqualizerPanels, TheTabsFollowFrequencyOrderAndStepByClickAndWheel)
{
    EqualizeProcessor processor;
    // Parameters lie in groups of twelve, one per band: types from 0, frequencies from 12, gains
    // from 24, widths from 36 and slopes from 48. Index 12 is thus band 1's frequency and 13 band
    // 2's.
    processor.setParameterValue(12, 1000.0f);
    processor.setParameterValue(1, float(FirEqualizer::Peak));
    processor.setParameterValue(13, 100.0f);
    auto panel = open(processor);
    auto& strip = panel->getBandGroup();
    EXPECT_EQ(strip.getBounds(), juce::Rectangle<int>(16, 312, 452, 190));
    // The order maps a tab slot to a band index. Band 2 at 100 Hz comes before band 1 at 1000 Hz,
    // so slot 0 holds index 1 and slot 1 holds index 0.
    const auto order = strip.currentOrder();
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    // With no band shown the searches give the lowest and the highest band.
    EXPECT_EQ(strip.findBand(-1, true), 1);
    // The flag true searches upwards in frequency and false downwards. Starting from -1, that
    // means from the bottom and from the top.
    EXPECT_EQ(strip.findBand(-1, false), 0);
    EXPECT_EQ(strip.findBand(0, true), 1) << "wraps around";

    // Slot 0 is the active band's tab? Band 1 (index 0) is active, so slot 1
    // is; slot 0 is the other colour with band 2's symbol; the body below.
    juce::Image image(juce::Image::ARGB, 452, 190, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        strip.paintEntireComponent(g, false);
    }
    // getTabBounds takes a slot, not a band index. The active band 1 is in slot 1 because of its
    // higher frequency.
    const auto tab1 = strip.getTabBounds(1);
    EXPECT_EQ(image.getPixelAt(int(tab1.getX()) + 3, 18), juce::Colour(0xFF40444D));
    // Row 189 is the last one of the 190 high strip. There the body is expected at 85 % of the
    // active tab's brightness.
    const auto body = image.getPixelAt(200, 189);
    EXPECT_NEAR(body.getBrightness(), juce::Colour(0xFF40444D).getBrightness() * 0.85f, 0.01f);

    // A click on the first tab makes band 2 active.
    auto mouse = [&](juce::Point<float> at) {
        // The position is in the strip's own coordinates, as the strip is both the event component
        // and the original one. Each call builds a single click without a drag.
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 1.0f,
                                0.0f, 0.0f, 0.0f, 0.0f, &strip, &strip, juce::Time::getCurrentTime(), at,
                                juce::Time::getCurrentTime(), 1, false);
    };
    const auto tab0 = strip.getTabBounds(0).getCentre();
    strip.mouseUp(mouse(tab0));
    EXPECT_EQ(panel->getActiveBand(), 1);
    // Two notched wheel steps move twice; trackpad events 0.2 s apart once.
    juce::MouseWheelDetails notch{0.0f, 0.25f, false, false, false};
    strip.mouseWheelMove(mouse(tab0), notch);
    EXPECT_EQ(panel->getActiveBand(), 0);
    strip.mouseWheelMove(mouse(tab0), notch);
    // With two enabled bands the second step returns to the start, whichever way the wheel turns.
    EXPECT_EQ(panel->getActiveBand(), 1);
    juce::MouseWheelDetails smooth{0.0f, 0.25f, false, true, false};
    // Sets the first smooth event clearly apart in time from the notched steps just made.
    juce::Thread::sleep(350);
    strip.mouseWheelMove(mouse(tab0), smooth);
    juce::Thread::sleep(200);
    strip.mouseWheelMove(mouse(tab0), smooth);
    // Band 2 was active before the two smooth events. Exactly one step gives index 0, while both
    // or none of them counting would give 1.
    EXPECT_EQ(panel->getActiveBand(), 0);
    // Below the tabs the wheel does nothing.
    strip.mouseWheelMove(mouse({100.0f, 100.0f}), notch);
    EXPECT_EQ(panel->getActiveBand(), 0);

    // A panel opened with band 1 disabled and band 3 enabled shows band 3.
    EqualizeProcessor other;
    // Set before the panel is opened, because the test is about which band a new panel picks by
    // itself.
    other.setParameterValue(0, float(FirEqualizer::Disabled));
    other.setParameterValue(2, float(FirEqualizer::Peak));
    auto second = open(other);
    EXPECT_EQ(second->getActiveBand(), 2);
    // Only one enabled band: both searches give it; none: -1.
    EXPECT_EQ(second->getBandGroup().findBand(2, true), 2);
    EXPECT_EQ(second->getBandGroup().findBand(2, false), 2);
    other.setParameterValue(2, float(FirEqualizer::Disabled));
    // Brings the changed type into the controls at once. With no enabled band left, the active
    // band becomes -1 and the number label goes empty.
    second->updateParameterControls();
    EXPECT_EQ(second->getBandGroup().findBand(-1, true), -1);
    EXPECT_EQ(second->getActiveBand(), -1);
    EXPECT_EQ(dynamic_cast<juce::Label*>(second->findChild("bandNumberLabel"))->getText(), "");
}

// Changes made elsewhere reach the controls through the base's own delivery
// timer, beside the panel's analyzer poll.
TEST(EqualizerPanels, ChangesFromElsewhereReachTheControls)
{
    EqualizeProcessor processor;
    auto panel = open(processor);
    // The slider is found by the name of its parameter. It was created before the values below are
    // set, so it can only show them if the change is delivered.
    auto* master = dynamic_cast<juce::Slider*>(panel->findChild("Master gain"));
    ASSERT_NE(master, nullptr);
    processor.setParameterValue(FirEqualizer::MasterGainIndex, -7.5f);
    processor.setParameterValue(FirEqualizer::GainBase, 4.0f);
    // The message loop runs so that the timer itself can fire. Calling deliverPendingChanges here
    // would bypass the very path under test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    EXPECT_EQ(master->getValue(), -7.5);
    EXPECT_NEAR(panel->getCurveEditor().getBand(0).gain, 4.0f, 1e-4f);
}

TEST(EqualizerPanels, EachPanelCountsAsOneAnalyzerUser)
{
    EqualizeProcessor processor;
    {
        auto a = open(processor);
        auto b = open(processor);
        // Two panels on one processor add up, so closing one of them must not switch the analyzer
        // off for the other.
        EXPECT_EQ(processor.analyzerUsers.load(), 2);
        // The panel's block size reaches the equalizer.
        a->setProperty(EqualizerPanel::analyzerBlockSizeProperty, 8192, true);
        EXPECT_EQ(processor.analyzerBlockSize.load(), 8192);
    }
    // Both panels ended with the inner scope, and each has to take back its own count.
    EXPECT_EQ(processor.analyzerUsers.load(), 0);
    // With no panel open no frames are analysed.
    processor.setParameterValue(FirEqualizer::AnalyzerMode1Index, float(FirEqualizer::InputMid));
    ASSERT_TRUE(processor.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    // Cleared right before the audio runs, so that a set flag could only come from the process
    // calls below.
    processor.analyzerUpdated = false;
    // Eight blocks of 4096 make 32768 samples, four times the 8192 set above, so a lack of input
    // cannot be the reason for a missing frame.
    Signal32 block(2, 4096, 0.25f);
    for (int k = 0; k < 8; ++k)
        processor.process(block, false);
    EXPECT_FALSE(processor.analyzerUpdated.load());
}

// Each panel: one undo step per drag, gestures only on the full panel, the
// drag sets frequency and gain, and a panel closed mid-drag leaves no flag.
TEST(EqualizerPanels, AHandleDragIsOneUndoStepWithItsGestures)
{
    for (const bool full : {true, false})
    {
        SCOPED_TRACE(full ? "full" : "reduced");
        std::unique_ptr<FirEqualizer> processor;
        if (full)
            processor = std::make_unique<EqualizeProcessor>();
        else
            processor = std::make_unique<RodezivuRuvavProcessor>();
        // The undo history is reached through another base class of the processor, hence the cast
        // across from FirEqualizer.
        auto* settings = dynamic_cast<ProcessorSettingsManager*>(processor.get());
        auto panel = std::unique_ptr<EqualizerPanel>(dynamic_cast<EqualizerPanel*>(processor->createUserInterface()));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(settings->getNumUndoStates(), 0u) << "opening stores nothing";
        // Added after the panel is opened, so the list holds only what the drags cause. It is
        // registered with the processor, not the panel, and so still hears the panel being closed.
        GestureLog log(*processor);
        const float start = processor->getParameterValue(12);
        // Doubles whatever the default frequency is, which keeps the test free of a fixed start
        // value. The gain starts at 0, as the undo below confirms.
        dragBand(*panel, 0, 2.0f * start, 4.5f);
        EXPECT_NEAR(processor->getParameterValue(12), 2.0f * start, 0.01f * start);
        EXPECT_NEAR(processor->getParameterValue(24), 4.5f, 0.1f);
        // Two parameters changed, but the drag as a whole is stored as one step.
        EXPECT_EQ(settings->getNumUndoStates(), 1u);
        // Both gestures are open together: the frequency (12) and the gain (24) begin before
        // either ends.
        if (full)
            EXPECT_EQ(log.events, (std::vector<std::string>{"begin 12", "begin 24", "end 12", "end 24"}));
        else
            EXPECT_TRUE(log.events.empty());
        settings->undo();
        EXPECT_EQ(processor->getParameterValue(12), start);
        EXPECT_EQ(processor->getParameterValue(24), 0.0f);
        settings->redo();
        EXPECT_NEAR(processor->getParameterValue(12), 2.0f * start, 0.01f * start);
        EXPECT_NEAR(processor->getParameterValue(24), 4.5f, 0.1f);
        // The panel follows the restored bands.
        panel->deliverPendingChanges();
        // Undo and redo change the processor, not the editor. The editor has the gain again only
        // after the delivery above.
        EXPECT_NEAR(panel->getCurveEditor().getBand(0).gain, 4.5f, 0.1f);

        // Closed during a drag: every begin has its end, no flag stays set.
        auto& editor = panel->getCurveEditor();
        CurveEditor::Handle handle;
        // Started without a matching end, so that the panel is destroyed with the drag still open.
        panel->handleDragStarted(&editor, 0, handle);
        // The editor reference above points into the panel and must not be used after this. The
        // processor and the log live on and are checked next.
        panel.reset();
        for (int i = 0; i < FirEqualizer::numParameters; ++i)
            EXPECT_FALSE(processor->isParameterGestureActive(i)) << i;
        const auto begins = std::count_if(log.events.begin(), log.events.end(),
                                          [](const std::string& e) { return e.rfind("begin", 0) == 0; });
        // If every begin has its end, there are twice as many events as begins. The reduced panel
        // reports no gestures, so there it is 0 = 0.
        EXPECT_EQ(size_t(begins) * 2, log.events.size());
    }
}

TEST(EqualizerPanels, BandsAreAddedByPositionResetAndDeleted)
{
    EqualizeProcessor processor;
    auto panel = open(processor);
    auto& editor = panel->getCurveEditor();
    const double low = editor.minFrequency, high = editor.maxFrequency;
    // Turns a position in sixths of the logarithmic scale into a frequency. From 20 Hz to 24 kHz
    // the ratio is 1200, so 0.5 gives about 36 Hz, 2.5 about 384 Hz, 3.5 about 1251 Hz and 5.5
    // about 13.3 kHz.
    auto at = [&](double sixth) { return float(low * std::pow(high / low, sixth / 6.0)); };
    struct Case
    {
        double sixth;
        int type;
    };
    // Band 1 is already in use on a fresh panel, so the first new band goes to index 1 and each
    // later one to the next free index.
    int slot = 1;
    for (const Case c : {Case{0.5, FirEqualizer::LowCut}, Case{2.5, FirEqualizer::Peak},
                         Case{3.5, FirEqualizer::Peak}, Case{5.5, FirEqualizer::HighCut}})
    {
        panel->newBandRequest(&editor, at(c.sixth), 3.0f);
        EXPECT_EQ(processor.getParameterValue(slot), float(c.type)) << c.sixth;
        EXPECT_NEAR(processor.getParameterValue(12 + slot), at(c.sixth), at(c.sixth) * 1e-3f);
        // A new band also becomes the active one, so the band controls show it straight away.
        EXPECT_EQ(panel->getActiveBand(), slot);
        ++slot;
    }
    // "+" with bands 1 to 3 in use adds a Peak at 500 * 10^(3/12) Hz.
    for (int b = 3; b < 12; ++b)
        processor.setParameterValue(b, float(FirEqualizer::Disabled));
    // Refreshes the controls first, so that the button is clicked with the three used bands
    // already known to the panel.
    panel->updateParameterControls();
    button(*panel, "addBandButton")->triggerClick();
    // triggerClick only posts a message, so the click takes effect when the message loop runs.
    // Without this the checks would see the old values.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(processor.getParameterValue(3), float(FirEqualizer::Peak));
    // 10^(3/12) is about 1.7783, and 500 times that gives 889.1 Hz. The 3 is the index of the new
    // band.
    EXPECT_NEAR(processor.getParameterValue(15), 889.1f, 0.1f);
    // Index 51 = 48 + 3 is the slope of the new band.
    EXPECT_EQ(processor.getParameterValue(51), 12.0f);

    // All twelve in use: "+" is disabled and adding stores nothing.
    for (int b = 0; b < 12; ++b)
        processor.setParameterValue(b, float(FirEqualizer::Peak));
    panel->updateParameterControls();
    EXPECT_FALSE(button(*panel, "addBandButton")->isEnabled());
    // Taken after the types are set, so that only the addBand call could change the number.
    const size_t undo = processor.getNumUndoStates();
    // Called directly, past the disabled button, to show that the method itself also does nothing
    // when no band is free.
    panel->addBand(-1.0f, 0.0f);
    EXPECT_EQ(processor.getNumUndoStates(), undo);

    // A double click on a handle disables the band and resets its values but
    // not its resonance.
    processor.setParameterValue(FirEqualizer::GainBase + 2, 5.0f);
    processor.setParameterValue(FirEqualizer::ResonanceBase + 2, 3.0f);
    processor.setParameterValue(FirEqualizer::ChannelModeBase + 2, 2.0f);
    // The values set just before differ from those expected after the reset, so each check can
    // tell a reset value from one that was left alone.
    panel->resetBand(&editor, 2);
    EXPECT_EQ(processor.getParameterValue(2), float(FirEqualizer::Disabled));
    EXPECT_EQ(processor.getParameterValue(FirEqualizer::GainBase + 2), 0.0f);
    EXPECT_EQ(processor.getParameterValue(FirEqualizer::ChannelModeBase + 2), 0.0f);
    EXPECT_EQ(processor.getParameterValue(FirEqualizer::ResonanceBase + 2), 3.0f);

    // "x" makes the previous enabled band in frequency order active.
    for (int b = 0; b < 12; ++b)
        processor.setParameterValue(b, float(b < 3 ? FirEqualizer::Peak : FirEqualizer::Disabled));
    processor.setParameterValue(12, 100.0f);
    // In frequency order the bands are now index 0 at 100 Hz, index 2 at 300 Hz and index 1 at
    // 1000 Hz, which differs from their index order.
    processor.setParameterValue(13, 1000.0f);
    processor.setParameterValue(14, 300.0f);
    panel->updateParameterControls();
    // The delete button works on the active band, so this chooses what is deleted.
    editor.setActiveBand(1);
    button(*panel, "cutBandButton")->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(processor.getParameterValue(1), float(FirEqualizer::Disabled));
    // The band below 1000 Hz is the one at 300 Hz, index 2. Going by index, or wrapping round to
    // the next higher band, would give 0 instead.
    EXPECT_EQ(panel->getActiveBand(), 2);
}

TEST(EqualizerPanels, SelectedBandsFollowTheDraggedOne)
{
    EqualizeProcessor processor;
    processor.setParameterValue(0, float(FirEqualizer::Peak));
    processor.setParameterValue(12, 1000.0f);
    processor.setParameterValue(24, 6.0f);
    processor.setParameterValue(1, float(FirEqualizer::Peak));
    processor.setParameterValue(13, 100.0f);
    processor.setParameterValue(25, 4.0f);
    processor.setParameterValue(37, 2.0f);
    processor.setParameterValue(49, 24.0f);
    auto panel = open(processor);
    auto& editor = panel->getCurveEditor();
    // Both handles are marked as selected, so a change to one band carries the other along. The
    // handles are indexed by band.
    editor.handles.getReference(0).selected = true;
    editor.handles.getReference(1).selected = true;
    // A wheel step on band 1 before any drag uses the bands as the panel
    // opened: band 2's width and slope stay.
    editor.setActiveBand(0);
    auto d = editor.getBand(0);
    d.gain = 6.5f;
    // No drag was started, so the linked change has to work without the values a drag start would
    // have provided.
    editor.setBand(0, d);
    EXPECT_NEAR(processor.getParameterValue(37), 2.0f, 1e-4f);
    EXPECT_NEAR(processor.getParameterValue(49), 24.0f, 1e-4f);
    // Both gains go back to 6 and 4 dB after the wheel step, so that the drag below starts from
    // round numbers.
    processor.setParameterValue(24, 6.0f);
    processor.setParameterValue(25, 4.0f);
    panel->updateParameterControls();

    // Doubling band 1's frequency doubles band 2's; 6 -> 9 dB takes 4 -> 6.
    CurveEditor::Handle handle;
    panel->handleDragStarted(&editor, 0, handle);
    // Read again, since the copy from the wheel step still holds a gain of 6.5.
    d = editor.getBand(0);
    d.frequency = 2000.0f;
    d.gain = 9.0f;
    editor.setBand(0, d);
    panel->handleDragEnded(&editor, 0, handle);
    // Frequencies follow by ratio: 2000 / 1000 = 2, so 100 Hz becomes 200 Hz.
    EXPECT_NEAR(processor.getParameterValue(13), 200.0f, 0.1f);
    // Gains follow by ratio too: 4 * 9 / 6 = 6 dB. Adding the difference of 3 dB would give 7.
    EXPECT_NEAR(processor.getParameterValue(25), 6.0f, 0.01f);
}

TEST(EqualizerPanels, PanelSettingsAreBoundedAndTheRangeMenusStoreThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EqualizeProcessor processor;
    auto panel = open(processor);
    struct Case
    {
        int property;
        float stored;
        float shown; // the editor's range or the equalizer's setting
    };
    // Finite values outside the range go to the nearest bound, so 100 becomes 36 and 1 becomes 3.
    // Values that are not finite fall back to the default, so minus infinity gives 18 and not 3. A
    // tuning frequency of zero or below gives 440.
    const Case cases[] = {{0, 100.0f, 36.0f},  {0, 1.0f, 3.0f},    {0, nan, 18.0f},   {0, -inf, 18.0f},
                          {1, 500.0f, 120.0f}, {1, 10.0f, 60.0f},  {1, inf, 90.0f},   {3, 1e6f, 24.0f},
                          {3, nan, 0.0f},      {3, -1e6f, -24.0f}, {4, -5.0f, 0.0f},  {4, nan, 48.0f},
                          {6, 0.0f, 440.0f},   {6, -3.0f, 440.0f}, {6, 432.0f, 432.0f}};
    for (const auto& c : cases)
    {
        // What is checked is the value in use, in the editor or the equalizer, not the number held
        // in the property.
        panel->setProperty(c.property, c.stored, true);
        float shown = 0.0f;
        switch (c.property)
        {
        case 0: shown = panel->getCurveEditor().maxGain; break;
        // The editor keeps the lower end of its analyzer scale as a negative number, while the
        // property holds the range as a positive one.
        case 1: shown = -panel->getCurveEditor().minMagnitude; break;
        case 3: shown = processor.analyzerTilt.load(); break;
        case 4: shown = processor.analyzerDropRate.load(); break;
        default: shown = panel->getCurveEditor().tuningFrequency; break;
        }
        EXPECT_EQ(shown, c.shown) << c.property << " " << c.stored;
    }
    // A choice of the gain range menu: -24 gives +-24 and the button text.
    panel->gainRangeChosen(4);
    // The property holds the positive size of the range. The editor's lower limit and the button
    // text carry the minus sign.
    EXPECT_EQ(panel->getProperty(0, 0.0f), 24.0f);
    EXPECT_EQ(panel->getCurveEditor().minGain, -24.0f);
    EXPECT_EQ(panel->getGainRangeButton().getButtonText(), "-24");
    panel->analyzerRangeChosen(2);
    EXPECT_EQ(panel->getProperty(1, 0.0f), 120.0f);
    // A dismissed menu changes nothing.
    panel->gainRangeChosen(-1);
    // -1 stands for no choice here, so the 24 from the earlier choice must still be there.
    EXPECT_EQ(panel->getProperty(0, 0.0f), 24.0f);
}

TEST(EqualizerPanels, PreferencesAndPersistentSettingsListTheAnalyzerRows)
{
    struct Case
    {
        // The two counts are what the panel adds to the lists of its base class, not the full
        // length of those lists.
        bool full;
        size_t persistent;
        size_t rows;
    };
    for (const Case c : {Case{true, 7, 5}, Case{false, 5, 3}})
    {
        std::unique_ptr<FirEqualizer> processor;
        if (c.full)
            processor = std::make_unique<EqualizeProcessor>();
        else
            processor = std::make_unique<RodezivuRuvavProcessor>();
        auto panel = std::unique_ptr<EqualizerPanel>(dynamic_cast<EqualizerPanel*>(processor->createUserInterface()));
        std::vector<std::pair<int, std::string>> base, persistent;
        // The qualified name calls the base class version past the override. That gives the number
        // of base entries without fixing it in the test.
        panel->ProcessorUI::getPersistentProperties(base);
        panel->getPersistentProperties(persistent);
        // An ASSERT, because the lines below index into the list and must not run with a shorter
        // one.
        ASSERT_EQ(persistent.size(), base.size() + c.persistent);
        // The base entries come first, so the index base.size() is the first entry the equalizer
        // panel adds.
        EXPECT_EQ(persistent[base.size()], (std::pair<int, std::string>{0, "GainRange"}));
        EXPECT_EQ(persistent.back().second, c.full ? "TuningFrequency" : "AnalyzerDropRate");
        std::vector<std::shared_ptr<BasePropertyRepresentation>> baseRows, rows;
        panel->ProcessorUI::getPreferencesProperties(baseRows);
        panel->getPreferencesProperties(rows);
        ASSERT_EQ(rows.size(), baseRows.size() + c.rows);
        EXPECT_EQ(rows[baseRows.size()]->getPropertyId(), 2);
        // The stored defaults, of their types.
        EXPECT_EQ(panel->getProperty(2, 0), 2048);
        // The second argument is only the fallback. As it is 0, getting 48 shows that a value is
        // really stored.
        EXPECT_EQ(panel->getProperty(4, 0.0f), 48.0f);
        // The tuning frequency exists on the full panel only, in line with it ending the full
        // panel's list above.
        EXPECT_EQ(panel->hasProperty(6), c.full);
    }
}

TEST(EqualizerPanels, APlainBackgroundClickEmptiesTheAnalyzer)
{
    EqualizeProcessor processor;
    processor.setParameterValue(FirEqualizer::AnalyzerMode1Index, float(FirEqualizer::InputMid));
    processor.setParameterValue(FirEqualizer::AnalyzerMode2Index, float(FirEqualizer::AnalyzerDisabled));
    // Opened before any audio is processed, since frames are analysed only while a panel counts as
    // a user.
    auto panel = open(processor);
    ASSERT_TRUE(processor.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
    Signal32 block(2, 1024);
    // Forty blocks of 1024 are 40960 samples, twenty times the default analyzer block of 2048. The
    // sine's phase runs on over k * 1024 + i, so there is no jump between blocks.
    for (int k = 0; k < 40; ++k)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                block.getWritePointer(c)[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * float(k * 1024 + i) / 48000.0f);
        processor.process(block, false);
    }
    // Does by hand what the panel's timer would do, so the test does not depend on waiting.
    panel->pollAnalyzers();
    auto& editor = panel->getCurveEditor();
    ASSERT_TRUE(editor.hasCurve(1)) << "analyzer 1 shows a spectrum";
    // Curve 2 belongs to the second analyzer, which was disabled before the panel was opened.
    EXPECT_FALSE(editor.hasCurve(2));
    panel->backGroundClick(&editor, {0.5f, 0.5f}, juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    {
        // The spectra are guarded by this mutex, so it is held for the read. The inner scope frees
        // it again before the panel is called, which may need it itself.
        const std::lock_guard<std::mutex> lock(processor.analyzerMutex);
        EXPECT_GT(processor.analyzerSpectra[0].getNumOfSamples(), 0);
    }
    // The same click without shift. Only the modifier differs, so the emptied spectrum is due to
    // the plain click.
    panel->backGroundClick(&editor, {0.5f, 0.5f}, juce::ModifierKeys());
    {
        const std::lock_guard<std::mutex> lock(processor.analyzerMutex);
        EXPECT_EQ(processor.analyzerSpectra[0].getNumOfSamples(), 0);
    }
    // "Disabled" removes the curve at the next tick.
    processor.setParameterValue(FirEqualizer::AnalyzerMode1Index, 0.0f);
    panel->pollAnalyzers();
    // The curve stays until a poll sees the new mode, which is why pollAnalyzers has to run before
    // this check.
    EXPECT_FALSE(editor.hasCurve(1));
}
} // namespace velk::audio
