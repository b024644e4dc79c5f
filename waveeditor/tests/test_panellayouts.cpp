// Every built-in effect's panel, drawn in the program's theme at a stereo
// 48 kHz format: each value box holds its text whole (as shown, and at both
// ends of its range), and no switch without text is drawn into one. The rows
// come from the engine's factory, so an effect registered later joins
// without a change here.
#include "core/audio/BaseAudioProcessor.h"
#include "effects/more/MoreEffects.h"
#include "engine/ProcessorFactory.h"
#include "ui/tests/support/PanelLayoutChecks.h"
#include "ui/themes/DarkTheme.h"
#include "waveeditor/ClipViewParts.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <memory>

namespace velk
{
TEST(PanelLayouts, EveryBuiltInPanelShowsItsValuesWholeAndClearOfItsSwitches)
{
    DarkTheme theme{localization::English};
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    registerBuiltInEffects();
    audio::registerMoreEffects();
    audio::EngineProcessorFactory factory(nullptr, nullptr);
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    int panels = 0;
    for (const auto& [id, creator] : factory.getCreators())
    {
        if (!factory.canCreate(id))
            continue;
        auto processor = factory.createProcessor(id);
        ASSERT_NE(processor, nullptr);
        SCOPED_TRACE(processor->getName());
        processor->setFormat(audio::AudioFormat(2, 48000), audio::AudioFormat(2, 48000));
        std::unique_ptr<juce::Component> panel(processor->createUserInterface());
        if (panel == nullptr || panel->getWidth() == 0 || panel->getHeight() == 0)
            continue;
        ++panels;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
        // Kept beside the test program for a look.
        const auto image = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile("layout-" + juce::File::createLegalFileName(processor->getName())
                                                                  .removeCharacters(" :")
                                              + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
        for (const auto& problem : uitest::valueTextsThatDoNotFit(*panel))
            ADD_FAILURE() << processor->getName() << ": " << problem;
        for (const auto& problem : uitest::togglesOverValueBoxes(*panel))
            ADD_FAILURE() << processor->getName() << ": " << problem;
    }
    EXPECT_GT(panels, 30) << "the effects' panels were not made";
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
} // namespace velk
