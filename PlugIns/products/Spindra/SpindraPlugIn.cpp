// The factory of "Spindra".

#include "PlugIns/products/ProductFactory.h"
#include "effects/creative/SpindraProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::SpindraProcessor>("Spindra", "Spindra", "SPND", "1.0.41");
}
