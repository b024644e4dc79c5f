/*
 * Loads the voice model when the effect is built, splices a control layer into it, and carries the
 * early reflections magnitudes into and out of the saved state. If loading fails, the constructor
 * returns before the splice. Saving and restoring both take the recursive processing lock, and
 * restoring checks an element fully before it replaces anything.
 */
#include "effects/restoration/DereverbEffect.h"

#include "core/files/File.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "effects/restoration/DereverbUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace velk::audio
{
const UUID MorrinProcessor::m_uuid = processor_ids::MorrinProcessor;

MorrinProcessor::MorrinProcessor()
{
    initializePresetHandling(this);
    const std::string path = BaseRNAProcessor::resolveModelFile(modelFileName).string();
    if (!voiceModel.loadModel(files::File(path), 0))
    {
        BaseRNAProcessor::reportLoadFailure(path, modelFileName);
        return;
    }
    BaseRNAProcessor::forgetWarning(path);
    spliceControlLayer();
}

MorrinProcessor::~MorrinProcessor() = default;

void MorrinProcessor::spliceControlLayer()
{
    if (!hasVoiceModel())
        return;
    auto control = std::make_shared<neural::ControlLayer>();
    control->setControlValue(0.0f);
    controlLayer = control;
    const auto uconv = voiceModel.getLayer("uconv0");
    if (uconv == nullptr || uconv == control)
        return;
    // The new layer takes over the successors before uconv0 is pointed at it. The other way round
    // it would copy itself as its own successor and close a loop. The list holds a raw pointer, so
    // controlLayer must keep the layer alive.
    control->successors() = uconv->getSuccessors();
    uconv->successors() = {control.get()};
    voiceModel.setLayer("control", control);
    // The next block hands the current sensitivity to the layer.
    voiceSensitivity.markModified();
}

juce::Component* MorrinProcessor::createUserInterface()
{
    return new MorrinUI(this);
}

void MorrinProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    if (std::lround(erMode.getValue()) != EREnabled)
        return;
    Signal32 magnitudes;
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        magnitudes = earlyReflectionMagnitudes;
    }
    elements.emplace_back(magnitudesElementName, magnitudes);
}

void MorrinProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    for (const auto& element : elements)
    {
        if (element.name != magnitudesElementName)
            continue;
        const auto bytes = element.getBytes();
        if (bytes.size() < 8 || element.data == nullptr)
            continue;
        int32_t channels = 0, length = 0;
        std::memcpy(&channels, bytes.data(), 4);
        std::memcpy(&length, bytes.data() + 4, 4);
        // Only the two leading counts are read so far, so a bad header is refused before
        // readSignal is called.
        if (channels < 0 || length < 0 || channels > maxChannels)
            continue;
        element.data->setPosition(0);
        const Signal32 magnitudes = element.readSignal();
        if (channels > 0 && length > 0 && magnitudes.getData() == nullptr)
            continue;
        bool usable = true;
        // Both loops stop at the first bad value. An empty signal has nothing to test, so it
        // passes and replaces the stored magnitudes.
        for (int c = 0; c < magnitudes.getNumOfChannels() && usable; ++c)
            for (int i = 0; i < magnitudes.getNumOfSamples() && usable; ++i)
            {
                const float v = magnitudes.getReadPointer(c)[i];
                usable = std::isfinite(v) && v >= 0.0f;
            }
        if (!usable)
            continue;
        // One lock spans the three steps, so another holder never sees the new magnitudes before
        // both updates have run.
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        earlyReflectionMagnitudes = magnitudes;
        updateChannelFormat();
        updateErFilter();
    }
}
} // namespace velk::audio
