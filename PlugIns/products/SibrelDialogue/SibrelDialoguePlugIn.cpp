// The factory of "Sibrel Dialogue".

#include "PlugIns/products/ProductFactory.h"
#include "effects/dynamics/DeEsserProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::SibrelProcessor>("Sibrel Dialogue", "Sibrel Dialogue", "SBRL", "1.0.7");
}
