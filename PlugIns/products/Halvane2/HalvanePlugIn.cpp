// The factory of "Ravozaz 2".

#include "PlugIns/products/Halvane2/HalvaneWrapper.h"
#include "effects/creative/HalvaneProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velk::HalvaneWrapper(std::make_shared<velk::audio::HalvaneProcessor>());
}
