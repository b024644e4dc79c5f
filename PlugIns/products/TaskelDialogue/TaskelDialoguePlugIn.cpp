// The factory of "Taskel Dialogue".

#include "PlugIns/products/ProductFactory.h"
#include "effects/restoration/TaskelDialogueProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return velk::products::makeProduct<velk::audio::TaskelDialogueProcessor>("Taskel Dialogue", "Taskel Dialogue", "TSKD", "1.0.18");
}
