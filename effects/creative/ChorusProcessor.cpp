#include "effects/creative/ChorusProcessor.h"

#include "effects/creative/HalvaneParameterGrid.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID PlurivoProcessor::m_uuid = processor_ids::PlurivoProcessor;

PlurivoProcessor::PlurivoProcessor()
{
    initializePresetHandling(this);
}

PlurivoProcessor::~PlurivoProcessor() = default;

juce::Component* PlurivoProcessor::createUserInterface()
{
    using K = ParameterGridUI::Kind;
    return new ParameterGridUI(this,
                               {{VoiceCountIndex, "Voices"},
                                {DryLevelIndex, "Dry level\n(dB)"},
                                {BypassDryIndex, "Dry mute", K::Switch},
                                {EffectLevelIndex, "Effect\nlevel (dB)"},
                                {BypassEffectIndex, "Effect mute", K::Switch},
                                {FrequencyModulationRateIndex, "FM rate\n(Hz)"},
                                {FrequencyModulationDepthIndex, "FM depth\n(%)"},
                                {AmplitudeModulationRateIndex, "AM rate\n(Hz)"},
                                {AmplitudeModulationDepthIndex, "AM depth\n(%)"},
                                {PreDelayIndex, "Pre-delay\n(ms)"},
                                {StereoSpreadIndex, "Stereo\nspread (%)"},
                                {EqualizerEnabledIndex, "Equalizer", K::Switch}},
                               6);
}

UUID PlurivoProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio
