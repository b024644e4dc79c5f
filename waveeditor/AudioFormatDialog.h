#pragma once

// The question an empty clip asks before its first audio goes in: a sample
// rate and a channel count, remembered for the next time in the user
// settings ("LastClipSampleRate", "LastClipChannelCount").

#include "core/PropertyContainer.h"
#include "core/audio/AudioFormat.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace velk::audioformatdialog
{
enum PropertyIds : int
{
    sampleRateId = 0,
    channelCountId = 1
};

constexpr int maxChannels = 10;
constexpr double minSampleRate = 1000.0;

// The dialog's fields, starting at the last confirmed values (44100 Hz and
// two channels when none are stored).
PropertyContainer createFields(const juce::PropertiesFile* settings);

// Empty when the values are accepted, else the text to report.
juce::String checkValues(double sampleRate, int channels);

// Runs the dialog over the fields; 1 when confirmed. Tests replace it.
using DialogRunner = std::function<int(const juce::String& title, PropertyContainer& fields, juce::Component* parent)>;
extern DialogRunner dialogRunner;

// Asks for the format; nothing when cancelled or refused (the refusal has
// been reported). A confirmed choice is stored in the settings.
std::optional<audio::AudioFormat> askForFormat(juce::Component* parent, juce::PropertiesFile* settings);
} // namespace velk::audioformatdialog
