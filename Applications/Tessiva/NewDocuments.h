#pragma once

// New documents: their numbered names, the settings a new session is made
// from, and the parts of later work the dialogs here reach.

#include "Applications/Tessiva/ShellParts.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/NumberFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk
{
// "Recording 3": the translated word, a blank, the number.
juce::String documentName(const char* word, int number);

// What a new session view is made from.
struct NewSession
{
    juce::String name;          // as typed
    juce::String viewName;      // the name without ".session"
    juce::String sessionFilename; // name + ".session"
    juce::File folder;          // the location with the name as child
    audio::AudioFormat format;  // default layout for the channels, at the rate
    audio::NumberFormat resolution = audio::NumberFormat::Int16;
    int meterNumerator = 4;
    int meterDenominator = 4;
    float tempo = 120.0f;
    juce::uint32 firstTrackColour = 0xffcc2929;
};

// What the dialogs reach of later work; tests fill them with their own.
struct DocumentParts
{
    ShellPart<BaseDocumentView*(const NewSession&)> sessionView{"The multitrack view"};
    // Whether a view is a wave editor, and its insertion of an audio file.
    ShellPart<bool(BaseDocumentView*)> isWaveEditor{"The wave editor view"};
    ShellPart<bool(BaseDocumentView*, const juce::File&)> insertFile{"The wave editor view"};
    // The saved state of the main processing chain.
    ShellPart<juce::MemoryBlock()> chainState{"The processing chain panel"};
    // The extraction of CD tracks and listening to them.
    ShellPart<void(juce::Component& dialog)> extractCdTracks{"The CD track extraction"};
    ShellPart<void(juce::Component& dialog, bool play)> playCdTrack{"The CD track extraction"};

    std::vector<std::pair<juce::String, bool>> list() const;
};
DocumentParts& getDocumentParts();

// Fills the parts of the shell that the dialogs here answer: the new
// session, the open and insert dialog, the workspace dialogs, the CD import
// and the about window. The program calls it before its main window.
void installShellDialogs(ShellParts& parts);
} // namespace velk
