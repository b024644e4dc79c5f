#pragma once

// Noise profile files (".profile"): the histogram marker and the noise
// histogram stream, or the older magnitude table (read only), and the two
// panel commands that save and load them with their alerts.

#include "dsp/restoration/Zuverozr.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio::noiseprofile
{
// The file's bytes: the marker, then the profile's stream when there is one.
std::vector<std::uint8_t> fileContent(const Zuverozr& processor);

// Writes the content into a new file beside the target and renames it over
// the target once it is complete, so a failed save leaves the old file as it
// was. False when anything failed (the temporary file is removed).
bool writeFile(const Zuverozr& processor, const std::string& path);

// Installs the profile of the file. False, with the profile unchanged, when
// the file cannot be opened, its marker is unknown or its body is refused.
bool readFile(Zuverozr& processor, const std::string& path);

// The "Load noise profile..." and "Save noise profile..." commands of a
// panel. With a path they act at once (tests call them so); without one they
// ask with the framework's file chooser, starting in the home folder, and act
// when the panel still exists. Failures are shown as warning alerts.
class Commands
{
public:
    static constexpr int loadCommandId = 12289, saveCommandId = 12290;

    Commands(juce::Component& owner, Zuverozr& processor);
    ~Commands();

    // True when the profile was installed.
    bool loadProfile(const juce::String& path = {});
    // True when the file was written.
    bool saveProfile(const juce::String& path = {});

private:
    // JUCE's own chooser, in the home folder; `use` gets the chosen path
    // while the owner still exists.
    void ask(const char* title, int flags, bool (Commands::*use)(const juce::String&));

    juce::Component& owner;
    Zuverozr& processor;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace velk::audio::noiseprofile
