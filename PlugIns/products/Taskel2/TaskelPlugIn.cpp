// The factory of "Taskel 2".

#include "PlugIns/products/Taskel2/TaskelWrapper.h"
#include "effects/restoration/TaskelProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velk::TaskelWrapper(std::make_shared<velk::audio::TaskelProcessor>());
}
