#pragma once

// What the plug-in tests share: adding a type found in a file to a known
// list, and waiting until the messages posted so far are handled.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace velk::enginetest
{
// Adds the first plug-in type that a format finds in a file (or LV2 URI) to
// the known list; its identifier, or "" when the format or plug-in is missing.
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

// Runs the message loop (on the message thread) until every message posted
// before the call is handled: messages are handled in order, so once one
// posted here arrives, so have those before it. False when that takes
// longer than `limit`.
inline bool handlePostedMessages(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto handled = std::make_shared<std::atomic<bool>>(false);
    juce::MessageManager::callAsync([handled] { handled->store(true); });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!handled->load() && std::chrono::steady_clock::now() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return handled->load();
}
} // namespace velk::enginetest
