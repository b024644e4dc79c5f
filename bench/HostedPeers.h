#pragma once

// LV2 peers of a benchmark, hosted through JuceProcessorWrapper as every
// plug-in of the program is.

#include "HostedPeer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::bench
{
class HostedPeers
{
public:
    // A prepared wrapper around the LV2 plug-in of that URI, or null (with
    // the reason in error) when it is not installed or does not load.
    static std::unique_ptr<audio::JuceProcessorWrapper> open(const std::string& uri, int channels, double rate,
                                                             int blockSize, std::string& error)
    {
        return openHostedPeer(uri, audio::AudioFormat(channels, rate), blockSize, error);
    }

    // Sets each named parameter from the plug-in's own text of a value (a
    // number in its unit, or an enumeration label). False, naming the first
    // parameter it lacks in error, when one is missing.
    static bool set(audio::JuceProcessorWrapper& wrapper,
                    const std::vector<std::pair<std::string, std::string>>& values, std::string& error)
    {
        auto& instance = *wrapper.pluginInstance;
        for (const auto& [name, text] : values)
        {
            bool found = false;
            for (auto* parameter : instance.getParameters())
                if (parameter->getName(512) == juce::String(name))
                {
                    parameter->setValueNotifyingHost(parameter->getValueForText(juce::String(text)));
                    found = true;
                    break;
                }
            if (!found)
            {
                error = "the plug-in has no parameter \"" + name + "\" (it has:";
                for (auto* parameter : instance.getParameters())
                    error += " \"" + parameter->getName(512).toStdString() + "\"";
                error += ")";
                return false;
            }
        }
        return true;
    }
};
} // namespace velk::bench
