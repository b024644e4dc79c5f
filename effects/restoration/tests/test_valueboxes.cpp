// Every value box of the repair, noise reduction and neural removal panels
// holds the text of the widest value its slider can show: the minimum and
// the maximum of its range, in the box's font, within the box's text area,
// in the dark and the modern theme, in English and in Japanese. A box too
// narrow for its text is drawn with an ellipsis in place of digits or unit.
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"
#include "ui/themes/Typefaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
struct Panel
{
    const char* name;
    std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    int channels;
    // Names of sliders the panel must have, so that a renamed or lost one
    // is not passed over.
    std::vector<const char*> required;
};

void PrintTo(const Panel& panel, std::ostream* out)
{
    *out << panel.name;
}

void collectSliders(juce::Component& parent, std::vector<juce::Slider*>& out)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* slider = dynamic_cast<juce::Slider*>(child))
            out.push_back(slider);
        else
            collectSliders(*child, out);
    }
}

juce::Label* valueBoxOf(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Fonts find their typeface through the default look and feel, as in the
// programs; it is given back before the theme goes.
struct DefaultLook
{
    explicit DefaultLook(juce::LookAndFeel& look) { juce::LookAndFeel::setDefaultLookAndFeel(&look); }
    ~DefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
};

// The text the theme's label drawing lays out in the box; a cut shows as an
// ellipsis in place of the last characters.
juce::String drawnText(BaseTheme& theme, juce::Label& box, const juce::String& text)
{
    const auto font = theme.getLabelFont(box);
    const auto area = box.getBorderSize().subtractedFrom(box.getLocalBounds());
    const int lines = std::max(1, int(float(area.getHeight()) / font.getHeight()));
    const float narrowest = box.getMinimumHorizontalScale() > 0.0f ? box.getMinimumHorizontalScale() : 1.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, 0.0f, 0.0f, float(area.getWidth()), float(area.getHeight()),
                         box.getJustificationType(), lines, narrowest);
    juce::String out;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        out += glyphs.getGlyph(i).getCharacter();
    return out;
}

class ValueBoxes : public ::testing::TestWithParam<Panel>
{
protected:
    void SetUp() override
    {
        removaltest::MaskModel m;
        m.fft = 1024;
        m.hop = 512;
        home.install("valueboxes.rna", removaltest::maskModelBytes(m));
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder{"velk-valueboxes"};
    testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.file("config")};
    removaltest::ModelHome home;
    std::vector<std::string> warnings;
    removaltest::CaughtWarnings caught{warnings};
};

TEST_P(ValueBoxes, EveryBoxHoldsTheTextOfItsRangesEnds)
{
    const Panel& panel = GetParam();
    // Japanese draws with the CJK typeface, whose digits are of other widths.
    const std::vector<std::pair<localization::Language, bool>> looks = {
        {localization::English, true}, {localization::English, false},
        {localization::Japanese, true}, {localization::Japanese, false}};
    for (const auto& [language, useDark] : looks)
    {
        std::unique_ptr<BaseTheme> owned;
        if (useDark)
            owned = std::make_unique<DarkTheme>(language);
        else
            owned = std::make_unique<ModernTheme>(language);
        BaseTheme* theme = owned.get();
        const DefaultLook look(*theme);
        // Without the CJK collection the Japanese looks would measure the Latin face again.
        if (language == localization::Japanese)
            ASSERT_NE(typefaces::notoSansCjk(false), nullptr) << "Noto Sans CJK (Debian package fonts-noto-cjk)";
        const char* languageName = language == localization::English ? "english" : "japanese";
        SCOPED_TRACE(std::string(useDark ? "dark theme, " : "modern theme, ") + languageName);
        auto processor = panel.make();
        const AudioFormat format(panel.channels, 48000.0);
        ASSERT_TRUE(processor->setFormat(format, format));
        ASSERT_TRUE(processor->hasUserInterface());
        std::unique_ptr<juce::Component> ui(processor->createUserInterface());
        ASSERT_NE(ui, nullptr);
        ui->resized();

        std::vector<juce::Slider*> sliders;
        collectSliders(*ui, sliders);
        for (const char* name : panel.required)
            EXPECT_TRUE(std::any_of(sliders.begin(), sliders.end(),
                                    [&](juce::Slider* s) { return s->getName() == name; }))
                << name;
        int boxes = 0;
        for (auto* slider : sliders)
        {
            if (slider->getTextBoxPosition() == juce::Slider::NoTextBox || !slider->isVisible())
                continue;
            slider->resized();
            auto* box = valueBoxOf(*slider);
            ASSERT_NE(box, nullptr) << slider->getName();
            ++boxes;
            const auto font = theme->getLabelFont(*box);
            const auto area = box->getBorderSize().subtractedFrom(box->getLocalBounds());
            for (const double value : {slider->getMinimum(), slider->getMaximum()})
            {
                const juce::String text = slider->getTextFromValue(value);
                EXPECT_LE(font.getStringWidthFloat(text), float(area.getWidth()))
                    << slider->getName() << ": \"" << text << "\" in a box of " << area.getWidth() << " px";
                EXPECT_LE(font.getHeight(), float(area.getHeight())) << slider->getName() << ": \"" << text << "\"";
                EXPECT_EQ(drawnText(*theme, *box, text).removeCharacters(" "), text.removeCharacters(" "))
                    << slider->getName();
            }
        }
        EXPECT_GT(boxes, 0);
        // Pictures of the panel with every slider at its minimum, then at its
        // maximum, at scales 1 and 2, kept when VELK_SCREENSHOT_DIR is set.
        if (juce::SystemStats::getEnvironmentVariable("VELK_SCREENSHOT_DIR", {}).isEmpty())
            continue;
        for (const bool atMaximum : {false, true})
        {
            for (auto* slider : sliders)
                slider->setValue(atMaximum ? slider->getMaximum() : slider->getMinimum(), juce::dontSendNotification);
            for (const float scale : {1.0f, 2.0f})
            {
                juce::Image image(juce::Image::ARGB, int(float(ui->getWidth()) * scale),
                                  int(float(ui->getHeight()) * scale), true);
                {
                    juce::Graphics g(image);
                    g.addTransform(juce::AffineTransform::scale(scale));
                    ui->paintEntireComponent(g, false);
                }
                const auto picture = juce::String("valueboxes-") + juce::String(panel.name).replace(" ", "-") + "-"
                                     + (useDark ? "dark" : "modern") + "-" + languageName + "-"
                                     + (atMaximum ? "max" : "min") + "-" + juce::String(int(scale));
                uitest::keep(image, picture.toRawUTF8());
            }
        }
    }
}

std::unique_ptr<BaseAudioProcessor> hum()
{
    auto p = std::make_unique<MolvarProcessor>();
    p->setParameterValue(Dehummer::HarmonicsIndex, 96.0f);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    RepairPanels, ValueBoxes,
    ::testing::Values(
        Panel{"click removal", [] { return std::make_unique<TaskelProcessor>(); }, 2, {}},
        Panel{"dialogue click removal", [] { return std::make_unique<TaskelDialogueProcessor>(); }, 2, {}},
        Panel{"clip restoration", [] { return std::make_unique<BrevinProcessor>(); }, 2, {}},
        Panel{"hum removal", hum, 2, {}},
        Panel{"channel mixer", [] { return std::make_unique<ChannelMixerProcessor>(); }, 2, {}},
        Panel{"noise reduction", [] { return std::make_unique<QuorinProcessor>(); }, 2, {"Maximum Attenuation"}},
        Panel{"reduced noise reduction", [] { return std::make_unique<QuorinLightProcessor>(); }, 2,
              {"maximumAttenuationSlider"}},
        Panel{"neural removal", [] { return std::make_unique<BaseRNAProcessor>("valueboxes.rna"); }, 2,
              {"Maximum Attenuation"}}),
    [](const ::testing::TestParamInfo<Panel>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });
} // namespace
