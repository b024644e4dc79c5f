// The factory of "Parvex".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/NeuralRemovalEffects.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::ExtractProcessor>("Parvex", "Parvex", "PRVX", "1.5.11");
}
