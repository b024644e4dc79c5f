// The factory of "Tenorra".

#include "PlugIns/products/ProductFactory.h"
#include "effects/dynamics/EqualizerProcessors.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::EqualizeProcessor>("Corvane", "Tenorra", "TNR2", "2.2.3", 1);
}
