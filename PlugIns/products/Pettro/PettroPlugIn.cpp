// The factory of "Pettro".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/NeuralRemovalEffects.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::PettroProcessor>("Pettro", "Pettro", "PTTR", "1.0.18");
}
