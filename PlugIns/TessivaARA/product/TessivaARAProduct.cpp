// The plug-in's entry: a plain host gets the processor without a document.
#include "PlugIns/TessivaARA/TessivaAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velk::ara::TessivaAudioProcessor();
}
