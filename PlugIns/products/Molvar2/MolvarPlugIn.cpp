// The factory of "Molvar 2".

#include "PlugIns/products/Molvar2/MolvarWrapper.h"
#include "effects/restoration/MolvarProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velk::MolvarWrapper(std::make_shared<velk::audio::MolvarProcessor>());
}
