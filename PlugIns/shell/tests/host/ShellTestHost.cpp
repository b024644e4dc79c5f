// A small host over the project's plug-in hosting: loads one plug-in and
// prints, one line per case, which bus layouts it accepts. The bus rules of
// the shell read the host's file name, so tests run copies of this program
// under the names those rules look for.
//
//   velk-shell-test-host <VST3|LV2> <file or URI>

#include "engine/HostedPluginFormats.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
using juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

Layout layout(std::initializer_list<AudioChannelSet> inputs, std::initializer_list<AudioChannelSet> outputs)
{
    Layout l;
    for (const auto& s : inputs)
        l.inputBuses.add(s);
    for (const auto& s : outputs)
        l.outputBuses.add(s);
    return l;
}

int run(const juce::String& formatName, const juce::String& file)
{
    juce::AudioPluginFormatManager formats;
    velk::audio::hosting::addPlatformFormats(formats);
    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : formats.getFormats())
        if (f->getName() == formatName)
            format = f;
    if (format == nullptr)
    {
        std::fprintf(stderr, "no format %s\n", formatName.toRawUTF8());
        return 2;
    }
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile(types, file);
    if (types.isEmpty())
    {
        std::fprintf(stderr, "no plug-in in %s\n", file.toRawUTF8());
        return 2;
    }
    juce::String error;
    auto instance = formats.createPluginInstance(*types[0], 48000.0, 512, error);
    if (instance == nullptr)
    {
        std::fprintf(stderr, "cannot load: %s\n", error.toRawUTF8());
        return 2;
    }
    const auto mono = AudioChannelSet::mono(), stereo = AudioChannelSet::stereo();
    const std::pair<const char*, Layout> cases[] = {
        {"mono", layout({mono}, {mono})},
        {"stereo", layout({stereo}, {stereo})},
        {"mono-to-stereo", layout({mono}, {stereo})},
        {"7.1.4", layout({AudioChannelSet::create7point1point4()}, {AudioChannelSet::create7point1point4()})},
        {"discrete-8", layout({AudioChannelSet::discreteChannels(8)}, {AudioChannelSet::discreteChannels(8)})},
        {"ambisonic-1", layout({AudioChannelSet::ambisonic(1)}, {AudioChannelSet::ambisonic(1)})},
        {"quad", layout({AudioChannelSet::quadraphonic()}, {AudioChannelSet::quadraphonic()})},
    };
    std::printf("name %s\n", instance->getName().toRawUTF8());
    for (const auto& [name, l] : cases)
        std::printf("%s %s\n", name, instance->checkBusesLayoutSupported(l) ? "accepted" : "refused");
    std::fflush(stdout);
    instance.reset();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: velk-shell-test-host <VST3|LV2> <file or URI>\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const int result = run(argv[1], juce::String::fromUTF8(argv[2]));
    // Plug-in modules stay loaded: unloading them at exit races their threads.
    std::_Exit(result);
}
