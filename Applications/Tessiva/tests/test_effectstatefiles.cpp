// Processor state files of the wave editor's further effects opened in the
// running editor: each opens its apply window with its panel, and the
// processor there holds the file's state to the byte, parameters and
// custom data alike.

#include "Applications/Tessiva/ShellFiles.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/files/MemoryStream.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/tests/support/MoreStateSupport.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/ApplyProcessorComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk
{
namespace
{
using audio::BaseAudioProcessor;

// Saves into a memory stream and copies the bytes out, so the result outlives the stream. A failed
// save is recorded without stopping the test, and whatever was written is still returned.
std::vector<uint8_t> stateBytes(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return {stream->getData(), stream->getData() + stream->getLength()};
}

class EffectStateFiles : public shelltest::RunningEditor
{
};
} // namespace

TEST_F(EffectStateFiles, EachFurtherEffectReopensWithItsStateInItsApplyWindow)
{
    audio::registerMoreEffects();
    audio::EngineProcessorFactory factory(&application->pluginFormats, &application->knownPlugins);
    // The baseline is the number of windows already open. The loop closes none, so the count must
    // rise by exactly one per effect: from 0, the third effect must make it 3.
    size_t opened = content().getApplyWindows().size();
    for (const auto& effect : audio::morestate::allTen)
    {
        SCOPED_TRACE(effect.name);
        auto original = factory.createProcessor(effect.id);
        // A fatal failure here leaves the whole test, so the effects after this one go untried.
        ASSERT_NE(original, nullptr);
        audio::morestate::moveEveryParameter(*original, 0.43f);
        audio::morestate::giveCustomData(*original);
        // Taken after the parameters and custom data have changed, so the file and the later
        // comparison carry both.
        const auto state = stateBytes(*original);
        const auto written = shellfiles::writeProcessorState(effect.id, state);
        const juce::File stateFile((temp.path() / (std::string(effect.name) + ".tvstate")).string());
        ASSERT_TRUE(stateFile.replaceWithData(written.data(), written.size()));

        content().loadFile(stateFile);
        uitest::pump(100);
        // Must hold before back() is used: without a new window it would give the previous
        // effect's window, or be undefined on an empty list.
        ASSERT_EQ(content().getApplyWindows().size(), opened + 1) << errors.joinIntoString("\n");
        ++opened;
        auto* window = findChild<audio::ApplyProcessorComponent>(*content().getApplyWindows().back());
        ASSERT_NE(window, nullptr);
        auto shown = window->getProcessor();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getUniqueIdentifier(), effect.id);
        EXPECT_NE(window->getProcessorPanel(), nullptr) << "the panel";
        EXPECT_EQ(stateBytes(*shown), state);
        // The byte comparison already covers length and content; this loop names the index of a
        // parameter that differs, comparing exactly, without tolerance.
        for (int i = 0; i < original->getNumOfParameters(); ++i)
            if (original->getParameterDescription(i).isValid)
                EXPECT_EQ(shown->getParameterValue(i), original->getParameterValue(i)) << i;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace velk
