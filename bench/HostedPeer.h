#pragma once

// LV2 peers of the benchmarks, hosted through JuceProcessorWrapper as the
// editor hosts every plug-in. A missing package or a plug-in that does not
// load ends the benchmark with an error that names it.

#include "core/audio/AudioFormat.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
        identifier = enginetest::addPluginType(formats, known, velk::audio::hosting::lv2FormatName, uri);
    }
};

// The plug-in files of this build, hosted through JuceProcessorWrapper, with
// their folders added to the LV2 search path and the settings in a new
// temporary folder (named after tag).
struct LocalPluginHost
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<velk::audio::JuceProcessorFactory> factory;

    LocalPluginHost(const char* tag, const std::vector<juce::File>& lv2Folders)
    {
        ::setenv("XDG_CONFIG_HOME", juce::File::createTempFile(tag).getFullPathName().toRawUTF8(), 1);
        juce::FileSearchPath lv2Path = velk::audio::hosting::getLv2SearchPath();
        for (const auto& folder : lv2Folders)
            lv2Path.addIfNotAlreadyThere(folder);
        velk::audio::hosting::addPlatformFormats(formats, lv2Path);
        factory = std::make_shared<velk::audio::JuceProcessorFactory>(&known, &formats);
    }
    // The plug-in in file, in format; null when it is not found or does not load.
    std::unique_ptr<velk::audio::JuceProcessorWrapper> make(const char* format, const std::string& file)
    {
        const auto id = enginetest::addPluginType(formats, known, format, file.c_str());
        if (id.empty())
            return nullptr;
        auto w = std::make_unique<velk::audio::JuceProcessorWrapper>(factory, id);
        return w->hasInstance() ? std::move(w) : nullptr;
    }
};

// The host of the plug-in behind uri, made at first use. Hosts are kept to
// the end of the process: destroyed among the static objects at exit, the
// framework's shutdown crashed the process after the results were written.
inline PluginHost& hostFor(const std::string& uri)
{
    static auto& hosts = *new std::map<std::string, std::unique_ptr<PluginHost>>;
    auto& host = hosts[uri];
    if (host == nullptr)
        host = std::make_unique<PluginHost>(uri.c_str());
    return *host;
}

// The plug-in behind uri, formatted to format with blockLength as its block
// size; null, with the reason in error, when it is not installed, does not
// load or refuses the format.
inline std::unique_ptr<velk::audio::JuceProcessorWrapper> openHostedPeer(const std::string& uri,
                                                                         const velk::audio::AudioFormat& format,
                                                                         int blockLength, std::string& error)
{
    auto& host = hostFor(uri);
    if (host.identifier.empty())
    {
        error = uri + " is not installed";
        return nullptr;
    }
    auto wrapper = std::make_unique<velk::audio::JuceProcessorWrapper>(host.factory, host.identifier);
    if (!wrapper->hasInstance())
    {
        error = uri + " did not load";
        return nullptr;
    }
    wrapper->setEstimatedBlockSize(blockLength);
    if (!wrapper->setFormat(format, format))
    {
        error = uri + " refused the format";
        return nullptr;
    }
    return wrapper;
}

// openHostedPeer for a benchmark: null, and the benchmark skipped with the
// reason (naming the package when it is missing), when it cannot be had.
inline std::unique_ptr<velk::audio::JuceProcessorWrapper> loadHostedPeer(benchmark::State& state, const char* uri,
                                                                         const char* package,
                                                                         const velk::audio::AudioFormat& format,
                                                                         int blockLength)
{
    if (hostFor(uri).identifier.empty())
    {
        state.SkipWithError((std::string(package) + " is not installed").c_str());
        return nullptr;
    }
    std::string error;
    auto wrapper = openHostedPeer(uri, format, blockLength, error);
    if (wrapper == nullptr)
        state.SkipWithError(error.c_str());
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
