// The factory of "Tierlo".

#include "PlugIns/products/ProductFactory.h"
#include "effects/dynamics/TierloProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::TierloProcessor>("Corvane", "Tierlo", "TIRL", "1.0.55");
}
