#pragma once

// Every product's factory, built once more into the test program under a
// name of its own, by product folder (the build generates the table).

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <utility>
#include <vector>

namespace velk::productstest
{
extern const std::vector<std::pair<std::string, juce::AudioProcessor* (*)()>> productFactories;
}
