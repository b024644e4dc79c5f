#pragma once

// What the wizards' tests share: the engine's factory with the built-in
// effects, a chain of the Volume at -6 dB and the channel mixer swapping left
// and right (sox: "vol -6dB remix 2 1"), and, for the window tests, finding a
// child by name and saving a screenshot.

#include "core/audio/CompositeAudioProcessor.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"

#include "juce/PendingEventWake.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace velk::wizardtest
{
struct EffectsFactory : audio::EngineProcessorFactory
{
    static bool registered()
    {
        audio::registerMoreEffects();
        audio::registerRestorationEffects();
        return true;
    }
    EffectsFactory() : audio::EngineProcessorFactory((registered(), nullptr), nullptr) {}
};

inline void addHalfAndSwap(audio::CompositeAudioProcessor& chain)
{
    auto volume = std::make_shared<audio::VolumeProcessor>();
    volume->setParameterValue(audio::VolumeProcessor::VolumeLevel, -6.0f);
    auto mixer = std::make_shared<audio::ChannelMixerProcessor>();
    using Mixer = audio::ChannelMixerProcessor;
    for (const auto& [index, level] : {std::pair{Mixer::levelIndex(0, 0), 0.0f}, std::pair{Mixer::levelIndex(0, 1), 100.0f},
                                       std::pair{Mixer::levelIndex(1, 0), 100.0f}, std::pair{Mixer::levelIndex(1, 1), 0.0f}})
        mixer->setParameterValue(index, level);
    chain.addProcessor(chain.getNumOfProcessors(), volume);
    chain.addProcessor(chain.getNumOfProcessors(), mixer);
}

inline juce::Component* findNamed(juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findNamed(*child, name))
            return found;
    return nullptr;
}

// A borderless window at the top left showing `content` at 1000 x 700.
struct WizardWindow : juce::DocumentWindow
{
    WizardWindow(const juce::String& title, juce::Component& content)
        : juce::DocumentWindow(title, juce::Colours::black, 0)
    {
        // Clicks taken into Xlib's queue by a round trip are handed on at once.
        startPendingEventWake();
        content.setSize(1000, 700);
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setContentNonOwned(&content, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
        toFront(true);
    }
};

// Into VELK_SCREENSHOT_DIR, else /tmp.
inline void saveScreenshot(const juce::Image& shot, const std::string& name)
{
    const char* folder = std::getenv("VELK_SCREENSHOT_DIR");
    const juce::File dir(folder != nullptr && *folder != '\0' ? juce::String(folder) : juce::String("/tmp"));
    const auto file = dir.getChildFile(juce::String(name));
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(shot, out);
}
} // namespace velk::wizardtest
