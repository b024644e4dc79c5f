// The factory of "Caspel Dialogue".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/NeuralRemovalEffects.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::CaspelProcessor>("Caspel Dialogue", "Caspel Dialogue", "CSPX", "1.0.27");
}
