#pragma once

// Layout checks on a drawn panel: value boxes wide enough for their text,
// and switches without text kept out of them. Each names what it finds.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace velk::uitest
{
namespace layout_detail
{
inline void forEachShown(juce::Component& root, const std::function<void(juce::Component&)>& visit)
{
    for (auto* c : root.getChildren())
        if (c->isVisible())
        {
            visit(*c);
            forEachShown(*c, visit);
        }
}

struct ValueBox
{
    juce::Slider* slider;
    juce::Label* box;
};

inline std::vector<ValueBox> valueBoxes(juce::Component& panel)
{
    std::vector<ValueBox> boxes;
    forEachShown(panel, [&](juce::Component& c) {
        if (auto* slider = dynamic_cast<juce::Slider*>(&c))
            for (auto* part : slider->getChildren())
                if (auto* box = dynamic_cast<juce::Label*>(part); box != nullptr && box->isVisible())
                    boxes.push_back({slider, box});
    });
    return boxes;
}

inline juce::String nameOf(const juce::Component& c)
{
    return c.getName().isNotEmpty() ? c.getName() : juce::String("(unnamed)");
}
} // namespace layout_detail

// Toggles without text drawn into a slider's value box: the panel is drawn
// with each such toggle shown and hidden, and a pixel that differs inside a
// value box names the pair.
inline std::vector<juce::String> togglesOverValueBoxes(juce::Component& panel)
{
    using namespace layout_detail;
    std::vector<juce::String> found;
    const auto boxes = valueBoxes(panel);
    std::vector<juce::ToggleButton*> toggles;
    forEachShown(panel, [&](juce::Component& c) {
        if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&c); toggle && toggle->getButtonText().isEmpty())
            toggles.push_back(toggle);
    });
    for (auto* toggle : toggles)
    {
        const auto bounds = panel.getLocalArea(toggle->getParentComponent(), toggle->getBounds());
        const auto shown = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
        toggle->setVisible(false);
        const auto hidden = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
        toggle->setVisible(true);
        for (const auto& [slider, box] : boxes)
        {
            const auto area = panel.getLocalArea(slider, box->getBounds()).getIntersection(bounds);
            bool differs = false;
            for (int y = area.getY(); y < area.getBottom() && !differs; ++y)
                for (int x = area.getX(); x < area.getRight() && !differs; ++x)
                    differs = shown.getPixelAt(x, y) != hidden.getPixelAt(x, y);
            if (differs)
                found.push_back(nameOf(*toggle) + " over " + nameOf(*slider));
        }
    }
    return found;
}

// Slider value boxes too narrow for their text (shown, or at either end of
// the range), so that it is drawn cut (the themes narrow no text unless a
// label asks).
inline std::vector<juce::String> valueTextsThatDoNotFit(juce::Component& panel)
{
    using namespace layout_detail;
    std::vector<juce::String> found;
    for (const auto& [slider, box] : valueBoxes(panel))
    {
        const auto font = box->getLookAndFeel().getLabelFont(*box);
        const int room = box->getBorderSize().subtractedFrom(box->getLocalBounds()).getWidth();
        for (const auto& text : {box->getText(), slider->getTextFromValue(slider->getMinimum()),
                                 slider->getTextFromValue(slider->getMaximum())})
            if (const float width = font.getStringWidthFloat(text); width > float(room))
                found.push_back(nameOf(*slider) + " \"" + text + "\" needs " + juce::String(width, 1) + " of "
                                + juce::String(room));
    }
    return found;
}
} // namespace velk::uitest
