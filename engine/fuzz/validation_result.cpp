// Reads outside text as a validator's result file, and outside words as the
// validator's command line. Neither may crash; a result read as a success
// with matches writes back to one that reads the same way.
#include "engine/Validation.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace velk::audio;

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    juce::PluginDescription d;
    d.name = "Effect";
    d.descriptiveName = "Effect";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/p/Effect.vst3";
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    const std::string text = "junk" + validation::createResult(true, {d});
    seeds->emplace_back(text.begin(), text.end());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = validation::parseResult(text);
    if (result.success)
    {
        const auto again = validation::parseResult(validation::createResult(true, result.matches));
        if (!again.success || again.matches.size() != result.matches.size())
            __builtin_trap();
    }

    // The same bytes split at NULs as an argument list.
    std::vector<std::string> arguments;
    std::string current;
    for (char c : text)
    {
        if (c == '\0')
        {
            arguments.push_back(current);
            current.clear();
        }
        else
            current.push_back(c);
    }
    arguments.push_back(current);
    if (const auto request = validation::parseArguments(arguments))
        if (validation::makeArguments("/bin/Vettler", *request).size() != 7)
            __builtin_trap();
    return 0;
}
