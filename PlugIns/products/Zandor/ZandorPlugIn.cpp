// The factory of "Zandor Dialogue".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/NeuralRemovalEffects.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::ZandorProcessor>("Zandor Dialogue", "Zandor Dialogue", "ZNDR", "1.0.27");
}
