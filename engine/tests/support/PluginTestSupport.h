#pragma once

// Adds the first plug-in type that a format finds in a file (or LV2 URI) to
// the known list; its identifier, or "" when the format or plug-in is missing.

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace velk::enginetest
{
inline std::string addPluginType(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                                 const char* formatName, const char* file)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == formatName)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile(types, file);
            if (types.isEmpty())
                return {};
            known.addType(*types[0]);
            return types[0]->createIdentifierString().toStdString();
        }
    return {};
}
} // namespace velk::enginetest
