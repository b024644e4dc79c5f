// The factory of "Doderedo".

#include "PlugIns/products/ProductFactory.h"
#include "effects/more/DoderedoProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::DoderedoProcessor>("Doderedo", "Doderedo", "QVLZ", "1.0.41");
}
