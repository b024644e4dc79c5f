// The factory of "Fendra Dialogue".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/NeuralRemovalEffects.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::FendraProcessor>("Fendra Dialogue", "Fendra Dialogue", "FNDR", "1.0.27");
}
