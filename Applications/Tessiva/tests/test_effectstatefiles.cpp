// Processor state files of the wave editor's further effects opened in the
// running editor: each opens its apply window with its panel, and the
// processor there holds the file's state to the byte, parameters and
// custom data alike.

#include "Applications/Tessiva/ShellFiles.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/files/MemoryStream.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/PitchCorrectProcessor.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/ui/ApplyProcessorComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace velk
{
namespace
{
using audio::BaseAudioProcessor;
namespace ids = audio::processor_ids;

std::vector<uint8_t> stateBytes(BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return {stream->getData(), stream->getData() + stream->getLength()};
}

// Every parameter part of the way into its range and off its default.
void moveEveryParameter(BaseAudioProcessor& p, float fraction)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        const auto d = p.getParameterDescription(i);
        if (!d.isValid || !(d.maxValue > d.minValue))
            continue;
        const bool whole = d.isDiscrete || d.numDecimalPlaces == 0;
        float value = d.minValue + fraction * (d.maxValue - d.minValue);
        if (whole)
            value = std::round(value);
        if (value == d.defaultValue)
            value = whole ? (value < d.maxValue ? value + 1.0f : value - 1.0f) : 0.5f * (value + d.maxValue);
        p.setParameterValue(i, value);
    }
}

void giveCustomData(BaseAudioProcessor& p)
{
    if (auto* curve = dynamic_cast<audio::VolumeCurveProcessor*>(&p))
    {
        curve->getCurve().points = {{0.5, 0.25f, 0.1f, -0.2f}, {1.5, 1.75f, 0.0f, 0.3f}};
        curve->publishCurve();
    }
    else if (auto* pitch = dynamic_cast<audio::PitchCorrectProcessor*>(&p))
        pitch->setCurve({0.0f, 0.5f, -0.25f, 1.0f});
    else if (auto* canceller = dynamic_cast<audio::ReferenceCancellerProcessor*>(&p))
    {
        // Two rows of the bins of 48 kHz, the rate the opened state runs at.
        const int32_t shape[2] = {2, 2049};
        std::vector<uint8_t> bytes(8 + 4 * 2 * 2049);
        std::memcpy(bytes.data(), shape, 8);
        for (int k = 0; k < 2 * 2049; ++k)
        {
            const float v = 0.5f + 0.001f * float(k % 613);
            std::memcpy(bytes.data() + 8 + 4 * k, &v, 4);
        }
        canceller->setCustomDataElements({audio::ProcessorDataElement(
            audio::ReferenceCancellerProcessor::responseElementName, bytes.data(), int32_t(bytes.size()))});
    }
}

class EffectStateFiles : public shelltest::RunningEditor
{
};
} // namespace

TEST_F(EffectStateFiles, EachFurtherEffectReopensWithItsStateInItsApplyWindow)
{
    audio::registerMoreEffects();
    const struct
    {
        UUID id;
        const char* name;
    } effects[] = {{ids::VolumeCurveProcessor, "Volume Curve"},
                   {ids::PitchCorrectProcessor, "Correct Pitch"},
                   {ids::TimeStretchProcessor, "Time Stretch"},
                   {ids::RemixProcessor, "Remix"},
                   {ids::SignalGeneratorProcessor, "Signal Generator"},
                   {ids::TransposeProcessor, "Transpose"},
                   {ids::RotatePhaseProcessor, "Rotate Phase"},
                   {ids::DoderedoProcessor, "Doderedo"},
                   {ids::RecoverProcessor, "Recover"},
                   {ids::ReferenceCancellerProcessor, "Reference Canceller"}};
    audio::EngineProcessorFactory factory(&application->pluginFormats, &application->knownPlugins);
    size_t opened = content().getApplyWindows().size();
    for (const auto& effect : effects)
    {
        SCOPED_TRACE(effect.name);
        auto original = factory.createProcessor(effect.id);
        ASSERT_NE(original, nullptr);
        moveEveryParameter(*original, 0.43f);
        giveCustomData(*original);
        const auto state = stateBytes(*original);
        const auto written = shellfiles::writeProcessorState(effect.id, state);
        const juce::File stateFile((temp.path() / (std::string(effect.name) + ".tvstate")).string());
        ASSERT_TRUE(stateFile.replaceWithData(written.data(), written.size()));

        content().loadFile(stateFile);
        uitest::pump(100);
        ASSERT_EQ(content().getApplyWindows().size(), opened + 1) << errors.joinIntoString("\n");
        ++opened;
        auto* window = findChild<audio::ApplyProcessorComponent>(*content().getApplyWindows().back());
        ASSERT_NE(window, nullptr);
        auto shown = window->getProcessor();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->getUniqueIdentifier(), effect.id);
        EXPECT_NE(window->getProcessorPanel(), nullptr) << "the panel";
        EXPECT_EQ(stateBytes(*shown), state);
        for (int i = 0; i < original->getNumOfParameters(); ++i)
            if (original->getParameterDescription(i).isValid)
                EXPECT_EQ(shown->getParameterValue(i), original->getParameterValue(i)) << i;
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace velk
