// The dynamics, de-esser and equalizer panels in both themes: every value
// box holds each text its slider can show (swept over the range) without a
// cut, lies inside the component that holds it, and keeps clear of the
// buttons and of the other value boxes; every caption holds its lines.
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "effects/dynamics/TierloProcessor.h"
#include "ui/tests/support/PanelLayoutChecks.h"
#include "ui/tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace velk::audio
{
namespace
{
using uitest::layout_detail::forEachShown;
using uitest::layout_detail::nameOf;
using uitest::layout_detail::valueBoxes;

// The first text the box cannot show whole, if any: labels draw with an
// ellipsis as soon as the text is wider than the room inside the border.
std::vector<juce::String> cutTexts(juce::Slider& slider, juce::Label& box)
{
    std::vector<juce::String> cut;
    const auto font = box.getLookAndFeel().getLabelFont(box);
    // The room is what the border leaves of the box, in whole pixels. A text exactly as wide as
    // the room still counts as whole.
    const float room = float(box.getBorderSize().subtractedFrom(box.getLocalBounds()).getWidth());
    // The text on show now joins the sweep, since the slider's present value may lie between two
    // of the swept positions.
    std::vector<juce::String> texts{box.getText()};
    // The 101 steps are even along the slider's travel, not in its value, so a skewed slider is
    // sampled where its handle can stand. Both ends are included, at k = 0 and k = 100.
    for (int k = 0; k <= 100; ++k)
        texts.push_back(slider.getTextFromValue(slider.proportionOfLengthToValue(k / 100.0)));
    for (const auto& text : texts)
        if (const float width = font.getStringWidthFloat(text); width > room)
        {
            cut.push_back(nameOf(slider) + " \"" + text + "\" needs " + juce::String(width, 1) + " of "
                          + juce::String(room));
            // One cut text is enough to fail a slider, so the result holds no more than one entry.
            break;
        }
    return cut;
}

// Collects the faults as text instead of asserting, so that one run reports them all; an empty
// result means the layout passes. Sizes and fonts are read as they stand, so the panel must
// already be laid out under its theme.
std::vector<juce::String> layoutFaults(juce::Component& panel)
{
    std::vector<juce::String> faults;
    const auto boxes = valueBoxes(panel);
    std::vector<juce::Button*> buttons;
    forEachShown(panel, [&](juce::Component& c) {
        if (auto* b = dynamic_cast<juce::Button*>(&c))
            buttons.push_back(b);
    });
    // Runs parallel to boxes, in the panel's coordinates, so that boxes held by different
    // components can be compared. The pair loops below index both by the same i, so each box must
    // add exactly one area, faulty or not.
    std::vector<juce::Rectangle<int>> areas;
    for (const auto& [slider, box] : boxes)
    {
        for (const auto& text : cutTexts(*slider, *box))
            faults.push_back(text);
        // The box's bounds are relative to its slider, so they are converted to the holder's
        // coordinates before the test.
        if (const auto* holder = slider->getParentComponent();
            !holder->getLocalBounds().contains(holder->getLocalArea(slider, box->getBounds())))
            faults.push_back(nameOf(*slider) + ": value box outside " + nameOf(*holder));
        areas.push_back(panel.getLocalArea(slider, box->getBounds()));
    }
    // Captions: each line as wide as the room, the lines as high as it.
    forEachShown(panel, [&](juce::Component& c) {
        auto* label = dynamic_cast<juce::Label*>(&c);
        // A label inside a slider is its value box, which the loop above has checked against the
        // whole sweep.
        if (label == nullptr || dynamic_cast<juce::Slider*>(label->getParentComponent()) != nullptr)
            return;
        const auto font = label->getLookAndFeel().getLabelFont(*label);
        const auto room = label->getBorderSize().subtractedFrom(label->getLocalBounds());
        auto lines = juce::StringArray::fromLines(label->getText());
        // Blank lines count neither for width nor for height: "A", an empty line and "B" make two
        // lines. The height test below lets a single line pass in any room; 32 px with a 13 px
        // font holds two.
        lines.removeEmptyStrings();
        for (const auto& line : lines)
            if (font.getStringWidthFloat(line) > float(room.getWidth()))
                faults.push_back(nameOf(*label) + " \"" + line + "\" cut");
        // As many lines as the theme draws in the room.
        if (lines.size() > std::max(1, int(float(room.getHeight()) / font.getHeight())))
            faults.push_back(nameOf(*label) + ": " + juce::String(lines.size()) + " lines do not fit");
    });
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        // Starting at i + 1 tests each pair once. The extra pixel turns a shared edge into a
        // fault: after a box that ends at x = 50, one that begins at 50 is reported and one that
        // begins at 51 passes.
        for (size_t j = i + 1; j < boxes.size(); ++j)
            if (areas[i].expanded(1).intersects(areas[j]))
                faults.push_back(nameOf(*boxes[i].slider) + " touches " + nameOf(*boxes[j].slider));
        // Buttons get no extra pixel, so one may share an edge with a value box but not overlap
        // it.
        for (auto* b : buttons)
            if (panel.getLocalArea(b->getParentComponent(), b->getBounds()).intersects(areas[i]))
                faults.push_back(nameOf(*b) + " over " + nameOf(*boxes[i].slider));
    }
    return faults;
}

// One row of the test: the name is both the trace text and what getName() must return, and make
// gives a fresh processor on each call.
struct PanelCase
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
};

// Gives the different processor types one common signature, so that the table can hold them.
template <typename Processor>
std::unique_ptr<BaseAudioProcessor> make()
{
    return std::make_unique<Processor>();
}
} // namespace

TEST(DynamicsPanelLayouts, TextsShowWholeAndValueBoxesKeepClearOfButtonsAndEachOther)
{
    const PanelCase cases[] = {{"Dynamics", make<DynamicsProcessor>},
                               {"Limit", make<LimitProcessor>},
                               {"Tierlo", make<TierloProcessor>},
                               {"Sibrel:Dialogue", make<SibrelProcessor>},
                               {"Tenorra", make<EqualizeProcessor>},
                               {"Rodezivu Ruvav", make<RodezivuRuvavProcessor>}};
    for (const bool modern : {false, true})
    {
        const auto theme = uitest::makeTheme(modern);
        // Set before the panel is built, so that its labels and sliders are laid out and measured
        // with this theme's fonts.
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + (modern ? " (modern)" : " (dark)"));
            auto processor = c.make();
            ASSERT_TRUE(processor->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
            EXPECT_EQ(processor->getName(), c.name);
            std::unique_ptr<juce::Component> panel(processor->createUserInterface());
            ASSERT_NE(panel, nullptr);
            // Gives messages posted while the panel was built 20 ms to be handled before anything
            // is measured.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
            uitest::keepScreenshot(panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f),
                                   "valueboxes-" + juce::String(c.name).removeCharacters(" :").toStdString()
                                       + (modern ? "-modern" : "-dark") + ".png");
            // Without this, a panel in which no boxes are found would pass the value box checks
            // with nothing tested.
            EXPECT_GE(valueBoxes(*panel).size(), 4u) << "the panel shows no value boxes";
            for (const auto& fault : layoutFaults(*panel))
                ADD_FAILURE() << fault;
            panel.reset();
        }
        // The default is a plain pointer that owns nothing, so it is cleared before theme is
        // destroyed at the end of this turn.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
}
} // namespace velk::audio
