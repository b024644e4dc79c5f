// The phase rotation panel's texts fit their places in the dark theme: the
// value boxes show the widest angle whole, and a long speaker name is
// narrowed, not cut to an ellipsis.
#include "effects/more/RotatePhaseProcessor.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <memory>

namespace velk::audio
{
namespace
{
// What the theme's label drawing lays out, as text: an ellipsis marks a cut.
juce::String drawnText(BaseTheme& theme, juce::Label& label, const juce::String& text)
{
    const auto font = theme.getLabelFont(label);
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    const int lines = std::max(1, int(float(area.getHeight()) / font.getHeight()));
    const float narrowest = label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale() : 1.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, 0.0f, 0.0f, float(area.getWidth()), float(area.getHeight()),
                         label.getJustificationType(), lines, narrowest);
    juce::String out;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        out += glyphs.getGlyph(i).getCharacter();
    return out;
}

juce::Component* childNamed(juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;
    return nullptr;
}
} // namespace

TEST(RotatePhaseLayout, AnglesAndLongSpeakerNamesFitTheirColumns)
{
    juce::ScopedJuceInitialiser_GUI gui;
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    {
        auto rotation = std::make_shared<RotatePhaseProcessor>();
        // 5.1: the fourth column is "Low frequency effects".
        ASSERT_TRUE(rotation->setFormat(AudioFormat(6, 48000), AudioFormat(6, 48000)));
        std::unique_ptr<juce::Component> panel(rotation->createUserInterface());
        ASSERT_NE(panel, nullptr);
        panel->setSize(640, 216);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);

        auto* name = dynamic_cast<juce::Label*>(childNamed(*panel, "channelLabel3"));
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(name->isVisible());
        EXPECT_EQ(drawnText(theme, *name, name->getText()).removeCharacters(" "),
                  name->getText().removeCharacters(" "))
            << name->getText();

        auto* slider = dynamic_cast<juce::Slider*>(childNamed(*panel, "rotationSlider0"));
        ASSERT_NE(slider, nullptr);
        juce::Label* box = nullptr;
        for (auto* child : slider->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                box = label;
        ASSERT_NE(box, nullptr);
        for (const double angle : {-180.0, 57.6, 180.0})
        {
            const auto text = slider->getTextFromValue(angle);
            EXPECT_EQ(drawnText(theme, *box, text).removeCharacters(" "), text.removeCharacters(" ")) << text;
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace velk::audio
