// The factory of "Plodra Dialogue".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/NeuralRemovalEffects.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::PlodraProcessor>("Plodra Dialogue", "Plodra Dialogue", "PLDR", "1.0.18");
}
