#pragma once

// LV2 peers of the benchmarks, hosted through JuceProcessorWrapper as the
// editor hosts every plug-in. A missing package or a plug-in that does not
// load ends the benchmark with an error that names it.

#include "core/audio/AudioFormat.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace velk::bench
{
struct PluginHost
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<velk::audio::JuceProcessorFactory> factory;
    std::string identifier;

    explicit PluginHost(const char* uri)
    {
        velk::audio::hosting::addPlatformFormats(formats);
        factory = std::make_shared<velk::audio::JuceProcessorFactory>(&known, &formats);
        for (auto* format : formats.getFormats())
            if (format->getName() == velk::audio::hosting::lv2FormatName)
            {
                juce::OwnedArray<juce::PluginDescription> types;
                format->findAllTypesForFile(types, uri);
                if (!types.isEmpty())
                {
                    known.addType(*types[0]);
                    identifier = types[0]->createIdentifierString().toStdString();
                }
            }
    }
};

// The plug-in behind uri, formatted to format with blockLength as its block
// size; null (and the benchmark skipped with the reason) when it cannot be had.
inline std::unique_ptr<velk::audio::JuceProcessorWrapper> loadHostedPeer(benchmark::State& state, const char* uri,
                                                                         const char* package,
                                                                         const velk::audio::AudioFormat& format,
                                                                         int blockLength)
{
    static std::map<std::string, std::unique_ptr<PluginHost>> hosts;
    auto& host = hosts[uri];
    if (host == nullptr)
        host = std::make_unique<PluginHost>(uri);
    if (host->identifier.empty())
    {
        state.SkipWithError((std::string(package) + " is not installed").c_str());
        return nullptr;
    }
    auto wrapper = std::make_unique<velk::audio::JuceProcessorWrapper>(host->factory, host->identifier);
    if (!wrapper->hasInstance())
    {
        state.SkipWithError((std::string(uri) + " did not load").c_str());
        return nullptr;
    }
    wrapper->setEstimatedBlockSize(blockLength);
    if (!wrapper->setFormat(format, format))
    {
        state.SkipWithError((std::string(uri) + " refused the format").c_str());
        return nullptr;
    }
    return wrapper;
}

// The index of the parameter called name, or -1.
inline int parameterNamed(velk::audio::BaseAudioProcessor& p, const std::string& name)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
        if (p.getParameterDescription(i).name == name)
            return i;
    return -1;
}

// The normalised value whose text (the plug-in's own) reads target, found by
// bisection over a rising parameter.
inline float normalisedFor(velk::audio::BaseAudioProcessor& p, int index, double target)
{
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 40; ++i)
    {
        const float mid = 0.5f * (lo + hi);
        (std::atof(p.formatParameterValue(index, mid).c_str()) < target ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}
} // namespace velk::bench
