#pragma once

// Layout checks on a drawn panel: value boxes wide enough for their text,
// and switches without text kept out of them. Each names what it finds.

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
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

// Slider value boxes too narrow for a text their slider can show (the one
// shown, and 101 values across the range), so that it is drawn cut: the
// themes narrow no text unless a label asks. The first such text per box.
inline std::vector<juce::String> valueTextsThatDoNotFit(juce::Component& panel)
{
    using namespace layout_detail;
    std::vector<juce::String> found;
    for (const auto& [slider, box] : valueBoxes(panel))
    {
        const auto font = box->getLookAndFeel().getLabelFont(*box);
        const int room = box->getBorderSize().subtractedFrom(box->getLocalBounds()).getWidth();
        juce::StringArray texts{box->getText()};
        for (int k = 0; k <= 100; ++k)
            texts.add(slider->getTextFromValue(slider->proportionOfLengthToValue(k / 100.0)));
        for (const auto& text : texts)
            if (const float width = font.getStringWidthFloat(text); width > float(room))
            {
                found.push_back(nameOf(*slider) + " \"" + text + "\" needs " + juce::String(width, 1) + " of "
                                + juce::String(room));
                break;
            }
    }
    return found;
}

// Whether a caption's text is laid out whole, as the themes draw it (fitted
// into the room inside its border, narrowed only where the label asks), and
// inside the label's bounds, which clip its drawing.
inline bool captionShowsWhole(juce::Label& label)
{
    const auto font = label.getLookAndFeel().getLabelFont(label);
    const auto room = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    const int lines = std::max(1, int(float(room.getHeight()) / font.getHeight()));
    const float narrowest = label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale() : 1.0f;
    juce::GlyphArrangement arrangement;
    arrangement.addFittedText(font, label.getText(), float(room.getX()), float(room.getY()), float(room.getWidth()),
                              float(room.getHeight()), label.getJustificationType(), lines, narrowest);
    juce::String laidOut;
    for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
        laidOut += juce::String::charToString(arrangement.getGlyph(i).getCharacter());
    const auto bare = [](const juce::String& t) { return t.removeCharacters(" \t\r\n"); };
    if (bare(laidOut) != bare(label.getText()))
        return false;
    // The ink, not the line boxes (descents may pass the bounds unseen), with
    // a pixel for the edge of its anti-aliasing.
    juce::Path ink;
    arrangement.createPath(ink);
    const auto drawn = ink.getBounds();
    return drawn.isEmpty() || label.getLocalBounds().toFloat().expanded(1.0f).contains(drawn);
}

// Every layout fault these checks know: value texts cut, value boxes outside
// the component holding their slider, touching one another or under a button
// (a switch without text only where it draws into the box), and captions
// not shown whole.
inline std::vector<juce::String> layoutFaults(juce::Component& panel)
{
    using namespace layout_detail;
    auto faults = valueTextsThatDoNotFit(panel);
    for (auto& overlap : togglesOverValueBoxes(panel))
        faults.push_back(std::move(overlap));
    const auto boxes = valueBoxes(panel);
    std::vector<juce::Rectangle<int>> areas;
    for (const auto& [slider, box] : boxes)
    {
        const auto* holder = slider->getParentComponent();
        if (!holder->getLocalBounds().contains(holder->getLocalArea(slider, box->getBounds())))
            faults.push_back(nameOf(*slider) + ": value box outside " + nameOf(*holder));
        areas.push_back(panel.getLocalArea(slider, box->getBounds()));
    }
    std::vector<juce::Button*> buttons;
    forEachShown(panel, [&](juce::Component& c) {
        auto* button = dynamic_cast<juce::Button*>(&c);
        auto* toggle = dynamic_cast<juce::ToggleButton*>(&c);
        if (button != nullptr && (toggle == nullptr || toggle->getButtonText().isNotEmpty()))
            buttons.push_back(button);
    });
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        for (size_t j = i + 1; j < boxes.size(); ++j)
            if (areas[i].expanded(1).intersects(areas[j]))
                faults.push_back(nameOf(*boxes[i].slider) + " touches " + nameOf(*boxes[j].slider));
        for (auto* b : buttons)
            if (panel.getLocalArea(b->getParentComponent(), b->getBounds()).intersects(areas[i]))
                faults.push_back(nameOf(*b) + " over " + nameOf(*boxes[i].slider));
    }
    forEachShown(panel, [&](juce::Component& c) {
        auto* label = dynamic_cast<juce::Label*>(&c);
        if (label == nullptr || dynamic_cast<juce::Slider*>(label->getParentComponent()) != nullptr)
            return;
        if (!captionShowsWhole(*label))
            faults.push_back(nameOf(*label) + " \"" + label->getText().replace("\n", "\\n") + "\" cut");
    });
    return faults;
}
} // namespace velk::uitest
