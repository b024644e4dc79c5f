// Every built-in effect's panel, drawn in both themes at a stereo 48 kHz
// format, passes the layout checks: each value box holds every text its
// slider can show, inside its holder and clear of buttons and other boxes,
// and each caption holds its lines. The rows come from the engine's factory,
// so an effect registered later joins without a change here. With
// VELK_SCREENSHOT_DIR set, each panel is kept there as a picture.
#include "core/audio/BaseAudioProcessor.h"
#include "effects/more/MoreEffects.h"
#include "engine/ProcessorFactory.h"
#include "ui/tests/support/PanelLayoutChecks.h"
#include "ui/tests/support/ThemeTestSupport.h"
#include "waveeditor/ClipViewParts.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <memory>

namespace velk
{
TEST(PanelLayouts, EveryBuiltInPanelShowsItsTextsWholeAndKeepsItsControlsApart)
{
    registerBuiltInEffects();
    audio::registerMoreEffects();
    audio::EngineProcessorFactory factory(nullptr, nullptr);
    for (const bool modern : {false, true})
    {
        const auto theme = uitest::makeTheme(modern);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        int panels = 0;
        for (const auto& [id, creator] : factory.getCreators())
        {
            if (!factory.canCreate(id))
                continue;
            auto processor = factory.createProcessor(id);
            ASSERT_NE(processor, nullptr);
            const juce::String name = juce::String(processor->getName()) + (modern ? " (modern)" : " (dark)");
            processor->setFormat(audio::AudioFormat(2, 48000), audio::AudioFormat(2, 48000));
            std::unique_ptr<juce::Component> panel(processor->createUserInterface());
            if (panel == nullptr || panel->getWidth() == 0 || panel->getHeight() == 0)
                continue;
            ++panels;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(40);
            uitest::keepScreenshot(panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f),
                                   "layout-" + juce::File::createLegalFileName(processor->getName())
                                                   .removeCharacters(" :")
                                                   .toStdString()
                                       + (modern ? "-modern" : "-dark") + ".png");
            for (const auto& fault : uitest::layoutFaults(*panel))
                ADD_FAILURE() << name << ": " << fault;
            panel.reset();
        }
        EXPECT_GT(panels, 30) << "the effects' panels were not made";
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
}
} // namespace velk
