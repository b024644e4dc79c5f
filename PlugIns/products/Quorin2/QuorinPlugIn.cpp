// The factory of "Quorin 2".

#include "PlugIns/products/Quorin2/QuorinWrapper.h"
#include "effects/restoration/QuorinProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velk::QuorinWrapper(std::make_shared<velk::audio::QuorinProcessor>());
}
