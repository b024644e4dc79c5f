// The restoration panels' displays mark for repainting only what a tick
// changed, and their kept picture of the rest paints what the parts would:
// a picture kept and painted only where the ticks marked it, as a window
// paints, holds after every tick with new audio what a whole paint of the
// panel shows (within one level where a clip's edge cuts a shape), and the
// whole paint holds the very bytes of one with every part painted directly,
// at scales 1 and 2, for the dereverberation's two views, the
// filter removal with its curves and handles, the echogram, the room
// fingerprint, and the click, dialogue click, clip, hum and noise
// reduction panels; the channel mixer's picture follows its tabs.
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/DereverbUI.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/FilterRemovalUI.h"
#include "effects/restoration/MeasurementEchogram.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/PanelLayer.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "ui/tests/support/MarkedAreas.h"
#include "effects/restoration/RoomFingerprint.h"
#include "ui/tests/support/ThemeTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>

using namespace velk;
using namespace velk::audio;

namespace
{
// A clipped tone with clicks, a hum and noise from sample `start` on, in
// blocks of 2048, so that every stretch differs.
void feed(BaseAudioProcessor& p, int blocks, int64_t& start)
{
    const int channels = p.getInputFormat().getNumOfChannels();
    for (int b = 0; b < blocks; ++b, start += 2048)
    {
        std::mt19937 rng(uint32_t(start / 2048));
        std::normal_distribution<float> noise(0.0f, 0.01f);
        Signal32 block(channels, 2048);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 2048; ++i)
            {
                const int64_t n = start + i;
                const double t = double(n) / 48000.0;
                block.getWritePointer(c)[i] =
                    float(std::clamp(std::sin(2 * 3.141592653589793 * 1000 * t), -0.8, 0.8) * 0.6 +
                          0.1 * std::sin(2 * 3.141592653589793 * 50 * t) + (n % 480 == 3 ? 0.5 : 0.0)) +
                    noise(rng);
            }
        p.process(block, false);
    }
}

using uitest::MarkedAreas;

juce::Image wholePaint(juce::Component& panel, float scale)
{
    juce::Image image(juce::Image::ARGB, int(panel.getWidth() * scale), int(panel.getHeight() * scale), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    panel.paintEntireComponent(g, true);
    return image;
}

// A whole paint with every part painted directly: no kept picture of the
// panel, each display painting as it does on its own (composing its own
// picture where it does; that this shows the renderer's pixels is checked
// on the display alone).
juce::Image plainPaint(juce::Component& panel, float scale)
{
    repairpanel::PanelLayer::enabled = false;
    juce::Image image = wholePaint(panel, scale);
    repairpanel::PanelLayer::enabled = true;
    return image;
}

// The pixels that differ, the first of them, and the largest difference of
// a channel.
int differing(const juce::Image& a, const juce::Image& b, juce::Point<int>& first, int* largest = nullptr)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    int count = 0;
    if (largest != nullptr)
        *largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const juce::uint8 *p = da.getPixelPointer(x, y), *q = db.getPixelPointer(x, y);
            if (std::memcmp(p, q, size_t(da.pixelStride)) == 0)
                continue;
            if (count++ == 0)
                first = {x, y};
            if (largest != nullptr)
                for (int c = 0; c < da.pixelStride; ++c)
                    *largest = std::max(*largest, std::abs(int(p[c]) - int(q[c])));
        }
    return count;
}

// The pixels that differ but where `excused`, and the first of them.
int differingBut(const juce::Image& a, const juce::Image& b, const std::function<bool(int, int)>& excused,
                 juce::Point<int>& first)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (std::memcmp(da.getPixelPointer(x, y), db.getPixelPointer(x, y), size_t(da.pixelStride)) != 0
                && !excused(x, y) && count++ == 0)
                first = {x, y};
    return count;
}

// Collects, from now on, the areas the panel marks (the panel owns it).
MarkedAreas& markAreas(juce::Component& panel)
{
    auto marks = std::make_unique<MarkedAreas>(panel);
    auto& marked = *marks;
    panel.setCachedComponentImage(marks.release());
    return marked;
}

// Paints into the kept picture only what the panel marked, as a window
// paints, and gives back the areas, no longer marked.
juce::RectangleList<int> paintMarked(juce::Image& kept, juce::Component& panel, float scale, MarkedAreas& marked)
{
    {
        juce::Graphics g(kept);
        g.addTransform(juce::AffineTransform::scale(scale));
        if (g.reduceClipRegion(marked.areas))
            panel.paintEntireComponent(g, true);
    }
    juce::RectangleList<int> areas;
    areas.swapWith(marked.areas);
    return areas;
}

// A display tick for panels of that kind; false for others.
template <typename UI, auto refresh>
bool tickAs(juce::Component& c)
{
    auto* ui = dynamic_cast<UI*>(&c);
    if (ui != nullptr)
        (ui->*refresh)();
    return ui != nullptr;
}

void tick(juce::Component& c)
{
    using Tick = bool (*)(juce::Component&);
    for (const Tick ticks : {&tickAs<MorrinUI, &MorrinUI::refreshDisplay>, &tickAs<LustrenUI, &LustrenUI::refreshDisplay>,
                             &tickAs<NadrelUI, &NadrelUI::refreshDisplay>, &tickAs<MatchUI, &MatchUI::refreshDisplay>,
                             &tickAs<TaskelUI, &TaskelUI::timerCallback>, &tickAs<BrevinUI, &BrevinUI::timerCallback>,
                             &tickAs<MolvarUI, &MolvarUI::timerCallback>,
                             &tickAs<NoiseSpectrumPanel, &NoiseSpectrumPanel::refreshCurves>})
        if (ticks(c))
            return;
    // The dialogue click panel's display shows only its settings.
    if (dynamic_cast<TaskelDialogueUI*>(&c) == nullptr)
        FAIL() << "no display tick";
}

struct Panel
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    int channels;
    // Its display follows the audio at every tick (the dialogue click
    // panel's shows only its settings).
    bool live = true;
};

class PanelRepaint : public ::testing::TestWithParam<Panel>
{
protected:
    void SetUp() override
    {
        removaltest::MaskModel m;
        m.fft = 1024;
        m.hop = 512;
        home.install(MatchProcessor::modelFileName, removaltest::maskModelBytes(m));
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder{"velk-panelrepaint"};
    testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.file("config")};
    removaltest::ModelHome home;
    std::vector<std::string> warnings;
    removaltest::CaughtWarnings caught{warnings};
};

// A panel's processor fed 48 blocks, and its interface in the dark theme
// (given back before the theme goes).
struct FedPanel
{
    explicit FedPanel(const Panel& panel) : processor(panel.make())
    {
        const AudioFormat format(panel.channels, 48000.0);
        prepared = processor->setFormat(format, format);
        feed(*processor, 48, fed);
        ui.reset(processor->createUserInterface());
        ui->setLookAndFeel(&theme);
    }
    ~FedPanel() { ui->setLookAndFeel(nullptr); }

    // The interface shown and ticked once, and its whole paint.
    juce::Image shown(float scale)
    {
        ui->setVisible(true);
        tick(*ui);
        return wholePaint(*ui, scale);
    }

    std::unique_ptr<BaseAudioProcessor> processor;
    bool prepared = false;
    int64_t fed = 0;
    DarkTheme theme{localization::English};
    std::unique_ptr<juce::Component> ui;
};

TEST_P(PanelRepaint, PaintingWhatATickMarkedGivesTheWholePaint)
{
    const Panel& panel = GetParam();
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        FedPanel fedPanel(panel);
        ASSERT_TRUE(fedPanel.prepared);
        auto& processor = fedPanel.processor;
        auto& ui = fedPanel.ui;
        int64_t& fed = fedPanel.fed;
        auto* marked = &markAreas(*ui);
        juce::Image kept = fedPanel.shown(scale);
        marked->areas.clear();
        int changedTicks = 0;
        for (int t = 0; t < 8; ++t)
        {
            SCOPED_TRACE(t);
            feed(*processor, 2, fed);
            const juce::Image before = kept.createCopy();
            tick(*ui);
            const juce::RectangleList<int> areas = paintMarked(kept, *ui, scale, *marked);
            const juce::Image whole = wholePaint(*ui, scale);
            // A paint marks nothing.
            EXPECT_TRUE(marked->areas.isEmpty()) << marked->areas.getBounds().toString();
            juce::Point<int> at;
            int largest = 0;
            const int wrong = differing(kept, whole, at, &largest);
            // The renderer's coverage at a clip rectangle's edge may differ by
            // one level from an unclipped paint's: at most that, in a few pixels.
            EXPECT_LE(largest, 1) << panel.name;
            EXPECT_LE(wrong, 16) << panel.name << ": first at " << at.x << ", " << at.y << " (device pixels), "
                                << (areas.containsPoint(juce::Point<int>(int(at.x / scale), int(at.y / scale)))
                                        ? "inside"
                                        : "outside")
                                << " the marked areas";
            if (differing(before, whole, at) > 0)
                ++changedTicks;
            const juce::Image direct = plainPaint(*ui, scale);
            EXPECT_EQ(differing(whole, direct, at), 0)
                << panel.name << ": painted directly, first at " << at.x << ", " << at.y << " (device pixels)";
            // Taking the picture up again marks its parts; nothing changed there.
            kept = wholePaint(*ui, scale);
            marked->areas.clear();
        }
        std::string file = std::string("repaint-") + panel.name + (scale > 1.0f ? "-2x" : "-1x") + ".png";
        std::replace(file.begin(), file.end(), ' ', '-');
        uitest::keepScreenshot(kept, file);
        // The ticks showed new data.
        if (panel.live)
        {
            EXPECT_GT(changedTicks, 0) << panel.name;
        }
    }
}

// Whole paints only, as a window shows a panel uncovered: a display that
// stayed unchanged is copied from the kept picture, and the first paint
// after a tick with new audio shows the new data, as does the next one, each
// with the very bytes of a direct paint.
TEST_P(PanelRepaint, WholePaintsFollowEveryTick)
{
    const Panel& panel = GetParam();
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        FedPanel fedPanel(panel);
        ASSERT_TRUE(fedPanel.prepared);
        auto& ui = fedPanel.ui;
        ui->setVisible(true);
        int changedTicks = 0;
        for (int t = 0; t < 4; ++t)
        {
            SCOPED_TRACE(t);
            // Two paints over the same data: the second copies what did not change.
            tick(*ui);
            wholePaint(*ui, scale);
            const juce::Image before = wholePaint(*ui, scale);
            feed(*fedPanel.processor, 2, fedPanel.fed);
            tick(*ui);
            const juce::Image first = wholePaint(*ui, scale), second = wholePaint(*ui, scale);
            const juce::Image direct = plainPaint(*ui, scale);
            juce::Point<int> at;
            EXPECT_EQ(differing(first, direct, at), 0)
                << panel.name << ": first paint, first at " << at.x << ", " << at.y << " (device pixels)";
            EXPECT_EQ(differing(second, direct, at), 0)
                << panel.name << ": second paint, first at " << at.x << ", " << at.y << " (device pixels)";
            if (differing(before, direct, at) > 0)
                ++changedTicks;
        }
        if (panel.live)
        {
            EXPECT_GT(changedTicks, 0) << panel.name;
        }
    }
}

// Every caption of the panel (a label with room for more than one line)
// shows all its lines: each line of its text, wrapped at the width the
// theme draws it in, fits the label's height. A one-line label is never
// wrapped but cut, and is not judged here.
TEST_P(PanelRepaint, EveryLabelShowsAllItsLines)
{
    FedPanel fedPanel(GetParam());
    ASSERT_TRUE(fedPanel.prepared);
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            walk(*child);
            auto* label = dynamic_cast<juce::Label*>(child);
            if (label == nullptr || !label->isVisible() || label->getText().isEmpty())
                continue;
            const auto font = fedPanel.theme.getLabelFont(*label);
            const auto area = label->getBorderSize().subtractedFrom(label->getLocalBounds());
            const int room = std::max(1, int(float(area.getHeight()) / font.getHeight()));
            if (room < 2)
                continue;
            auto texts = juce::StringArray::fromLines(label->getText());
            while (!texts.isEmpty() && texts[texts.size() - 1].isEmpty())
                texts.remove(texts.size() - 1);
            int lines = 0;
            for (const auto& line : texts)
            {
                juce::GlyphArrangement glyphs;
                glyphs.addJustifiedText(font, line, 0.0f, 0.0f, float(area.getWidth()), label->getJustificationType());
                std::set<float> baselines;
                for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
                    baselines.insert(glyphs.getGlyph(i).getBaselineY());
                lines += std::max<int>(1, int(baselines.size()));
            }
            EXPECT_LE(lines, room) << GetParam().name << ": \"" << label->getName() << "\" ("
                                   << label->getText().replace("\n", "|") << ") needs " << lines << " lines";
        }
    };
    walk(*fedPanel.ui);
}

// A label held in the kept picture that gets a new text and colour is made
// again there where it lies, at scales 1 and 2: the whole paint then holds
// the bytes of one painted directly, but on the area's outermost pixels.
TEST_P(PanelRepaint, AHeldLabelThatChangesIsMadeAgainInThePicture)
{
    const Panel& panel = GetParam();
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        FedPanel fedPanel(panel);
        ASSERT_TRUE(fedPanel.prepared);
        auto& ui = fedPanel.ui;
        fedPanel.shown(scale);
        // The held children carry the picture's hook once it is made.
        std::vector<juce::Label*> labels;
        for (auto* child : ui->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child);
                label != nullptr && child->getCachedComponentImage() != nullptr && child->getX() > 0
                && child->getY() > 0)
                labels.push_back(label);
        ASSERT_FALSE(labels.empty()) << panel.name;
        int changed = 0;
        for (auto* label : labels)
        {
            SCOPED_TRACE(label->getName().toStdString());
            const juce::Image before = wholePaint(*ui, scale);
            label->setText("Changed " + juce::String(++changed), juce::dontSendNotification);
            label->setColour(juce::Label::textColourId, juce::Colours::orange);
            const juce::Image layered = wholePaint(*ui, scale);
            const juce::Image direct = plainPaint(*ui, scale);
            // Off the outermost device pixels of the label's area, where the
            // clip of the remaking cuts the shapes of neighbours beneath it.
            const auto area = (label->getBounds().toFloat() * scale).toNearestInt();
            juce::Point<int> at;
            const int inside = differingBut(
                layered, direct, [&](int x, int y) { return area.contains(x, y) && !area.reduced(1).contains(x, y); }, at);
            EXPECT_EQ(inside, 0) << panel.name << ": first at " << at.x << ", " << at.y << " (device pixels)";
            EXPECT_GT(differing(before, layered, at), 0) << panel.name << ": the new text is not shown";
            // Taking the picture up again hooks the children once more.
            wholePaint(*ui, scale);
        }
    }
}

// A held slider moved to another value is made again in the kept picture
// where it lies, at scales 1 and 2: the whole paint then holds the bytes of
// one painted directly, but on the outermost device pixels of the areas
// its move marked, and shows the move.
TEST_P(PanelRepaint, AHeldSliderThatMovesIsMadeAgainInThePicture)
{
    const Panel& panel = GetParam();
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        FedPanel fedPanel(panel);
        ASSERT_TRUE(fedPanel.prepared);
        auto& ui = fedPanel.ui;
        auto* marked = &markAreas(*ui);
        fedPanel.shown(scale);
        std::vector<juce::Slider*> sliders;
        for (auto* child : ui->getChildren())
            if (auto* slider = dynamic_cast<juce::Slider*>(child);
                slider != nullptr && slider->isVisible() && child->getCachedComponentImage() != nullptr)
                sliders.push_back(slider);
        if (sliders.empty())
            continue;
        for (auto* slider : sliders)
        {
            SCOPED_TRACE(slider->getName().toStdString());
            const juce::Image before = wholePaint(*ui, scale);
            marked->areas.clear();
            const auto range = slider->getRange();
            const double to = slider->getValue() > range.getStart() + 0.5 * range.getLength()
                                  ? range.getStart() + 0.2 * range.getLength()
                                  : range.getStart() + 0.8 * range.getLength();
            slider->setValue(to, juce::sendNotificationSync);
            const juce::RectangleList<int> areas = marked->areas;
            const juce::Image layered = wholePaint(*ui, scale);
            const juce::Image direct = plainPaint(*ui, scale);
            juce::Point<int> at;
            const int inside = differingBut(
                layered, direct,
                [&](int x, int y) {
                    return std::any_of(areas.begin(), areas.end(), [&](const juce::Rectangle<int>& r) {
                        const auto device = (r.toFloat() * scale).toNearestInt();
                        return device.contains(x, y) && !device.reduced(1).contains(x, y);
                    });
                },
                at);
            EXPECT_EQ(inside, 0) << panel.name << ": first at " << at.x << ", " << at.y << " (device pixels)";
            EXPECT_GT(differing(before, layered, at), 0) << panel.name << ": the move is not shown";
            wholePaint(*ui, scale);
        }
        ui->setCachedComponentImage(nullptr);
    }
}

// The channel mixer's kept picture follows what happens in its tabs: after
// a slider move, an inversion click, a switch of tab and a rebuild for 10
// channels, at scales 1 and 2, its whole paint shows the change and holds
// the very bytes of one painted directly, and painting only what the
// change marked, as a window does, gives the whole paint.
TEST(MixerPanelRepaint, ThePictureFollowsTheTabs)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        ChannelMixerProcessor mixer;
        const AudioFormat stereo(2, 48000.0), ten(10, 48000.0);
        ASSERT_TRUE(mixer.setFormat(stereo, stereo));
        DarkTheme theme{localization::English};
        std::unique_ptr<juce::Component> ui(mixer.createUserInterface());
        ui->setLookAndFeel(&theme);
        auto* panel = dynamic_cast<ChannelMixerUI*>(ui.get());
        ASSERT_NE(panel, nullptr);
        auto* marked = &markAreas(*ui);
        ui->setVisible(true);
        juce::Image kept = wholePaint(*ui, scale);
        marked->areas.clear();
        const std::pair<const char*, std::function<void()>> changes[] = {
            {"slider", [&] { panel->getStrip(0)->getSlider(1).setValue(100.0, juce::sendNotificationSync); }},
            {"inversion", [&] { panel->getStrip(0)->getInvertButton(0).triggerClick(); }},
            {"tab", [&] { panel->getTabs().setCurrentTabIndex(1); }},
            {"ten channels", [&] {
                 ASSERT_TRUE(mixer.setFormat(ten, ten));
                 panel->updateParameterControls();
             }},
        };
        for (const auto& [name, change] : changes)
        {
            SCOPED_TRACE(name);
            const juce::Image before = kept.createCopy();
            change();
            // A click is delivered by the message loop.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            paintMarked(kept, *ui, scale, *marked);
            const juce::Image whole = wholePaint(*ui, scale);
            const juce::Image direct = plainPaint(*ui, scale);
            juce::Point<int> at;
            EXPECT_GT(differing(before, whole, at), 0) << "the change is not shown";
            EXPECT_EQ(differing(whole, direct, at), 0) << "painted directly, first at " << at.x << ", " << at.y;
            int largest = 0;
            const int wrong = differing(kept, whole, at, &largest);
            // Within one level where a clip's edge cuts a shape, as above.
            EXPECT_LE(largest, 1);
            EXPECT_LE(wrong, 16) << "painted where marked, first at " << at.x << ", " << at.y;
            kept = wholePaint(*ui, scale);
            marked->areas.clear();
        }
        ui->setCachedComponentImage(nullptr);
        ui->setLookAndFeel(nullptr);
    }
}

std::unique_ptr<BaseAudioProcessor> dereverberation(bool impulseView)
{
    auto p = std::make_unique<MorrinProcessor>();
    p->setParameterValue(Dereverberation::ProcessingModeIndex, float(Dereverberation::Other));
    p->setParameterValue(Dereverberation::EnableEmphasisIndex, 1.0f);
    if (impulseView)
        p->setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
    return p;
}

std::unique_ptr<BaseAudioProcessor> filterRemoval()
{
    auto p = std::make_unique<LustrenProcessor>();
    p->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
    p->setParameterValue(Deconvolution::EnableAnalyzersIndex, 1.0f);
    p->setParameterValue(Deconvolution::EnableEmphasisIndex, 1.0f);
    for (int k = 0; k < Deconvolution::numPoints; ++k)
    {
        p->setParameterValue(Deconvolution::PointActiveIndex + k, 1.0f);
        p->setParameterValue(Deconvolution::PointFrequencyIndex + k, float(40.0 * std::pow(1.7, k)));
        p->setParameterValue(Deconvolution::PointLevelIndex + k, float(k % 3) - 1.0f);
    }
    return p;
}

// 96 harmonic markers.
std::unique_ptr<BaseAudioProcessor> hum()
{
    auto p = std::make_unique<MolvarProcessor>();
    p->setParameterValue(Dehummer::HarmonicsIndex, 96.0f);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    RestorationPanels, PanelRepaint,
    ::testing::Values(Panel{"dereverberation spectra", [] { return dereverberation(false); }, 2},
                      Panel{"dereverberation impulse response", [] { return dereverberation(true); }, 2},
                      Panel{"filter removal", filterRemoval, 2},
                      Panel{"echogram", [] { return std::make_unique<NadrelProcessor>(); }, 2},
                      Panel{"room fingerprint", [] { return std::make_unique<MatchProcessor>(); }, 2},
                      Panel{"click removal", [] { return std::make_unique<TaskelProcessor>(); }, 2},
                      Panel{"dialogue click removal", [] { return std::make_unique<TaskelDialogueProcessor>(); }, 2,
                            false},
                      Panel{"clip restoration", [] { return std::make_unique<BrevinProcessor>(); }, 2},
                      Panel{"hum removal", hum, 2},
                      Panel{"noise reduction", [] { return std::make_unique<QuorinProcessor>(); }, 2},
                      Panel{"reduced noise reduction", [] { return std::make_unique<QuorinLightProcessor>(); }, 2}),
    [](const ::testing::TestParamInfo<Panel>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });
// The filter removal's display composes its own picture, its spectra's
// lines drawn column by column: painted on its own after each tick with new
// audio, it shows the pixels the renderer draws straight into the context,
// at scales 1 and 2, whole and clipped to strips (but on their outermost
// pixels).
TEST(FilterRemovalDisplay, ComposedShowsTheRenderersPixels)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const Panel panel{"filter removal", filterRemoval, 2};
    FedPanel fedPanel(panel);
    ASSERT_TRUE(fedPanel.prepared);
    auto* ui = dynamic_cast<LustrenUI*>(fedPanel.ui.get());
    ASSERT_NE(ui, nullptr);
    auto& display = ui->getEditor();
    ASSERT_TRUE(display.composedPaint);
    auto paint = [&](bool composed, float scale, const juce::RectangleList<int>* only) {
        display.composedPaint = composed;
        juce::Image image(juce::Image::ARGB, int(float(display.getWidth()) * scale),
                          int(float(display.getHeight()) * scale), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        if (only == nullptr || g.reduceClipRegion(*only))
            display.paintEntireComponent(g, true);
        display.composedPaint = true;
        return image;
    };
    juce::RectangleList<int> strips;
    strips.add({0, 0, 120, display.getHeight()});
    strips.add({300, 20, 90, 150});
    for (const float scale : {1.0f, 2.0f})
        for (int t = 0; t < 3; ++t)
        {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(t);
            feed(*fedPanel.processor, 2, fedPanel.fed);
            tick(*ui);
            const juce::RectangleList<int>* clips[] = {nullptr, &strips};
            for (const auto* only : clips)
            {
                const juce::Image composed = paint(true, scale, only), drawn = paint(false, scale, only);
                juce::Point<int> at;
                int largest = 0;
                differing(composed, drawn, at, &largest);
                // Clipped, the renderer's coverage on the strips' outermost
                // pixels may be a level off for each shape that crosses them.
                const auto onEdge = [&](int x, int y) {
                    return only != nullptr && std::any_of(only->begin(), only->end(), [&](const juce::Rectangle<int>& r) {
                               const auto device = (r.toFloat() * scale).toNearestInt();
                               return device.contains(x, y) && !device.reduced(1).contains(x, y);
                           });
                };
                EXPECT_EQ(differingBut(composed, drawn, onEdge, at), 0) << "first at " << at.x << ", " << at.y;
                EXPECT_LE(largest, only == nullptr ? 0 : 2);
            }
        }
}
} // namespace
