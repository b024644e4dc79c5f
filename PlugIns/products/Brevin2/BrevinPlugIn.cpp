// The factory of "Brevin 2".

#include "PlugIns/products/Brevin2/BrevinWrapper.h"
#include "effects/restoration/BrevinProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velk::BrevinWrapper(std::make_shared<velk::audio::BrevinProcessor>());
}
