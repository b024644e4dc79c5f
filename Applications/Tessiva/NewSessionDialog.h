#pragma once

// The dialog of a new multitrack session: name, location, audio format, tempo
// and meter, remembered in the settings; it refuses formats a session cannot
// use and asks before using a folder that exists. On success it makes the
// session folder with its content folders and hands the settings to the
// multitrack view.

#include "Applications/Tessiva/NewDocuments.h"
#include "core/PropertyContainer.h"
#include "core/PropertyRepresentations.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace velk
{
class NewSessionDialog
{
public:
    enum PropertyIds
    {
        sessionName = 0,
        location = 1,
        sampleRate = 2,
        resolution = 3,
        channelFormat = 4,
        meterNumerator = 5,
        meterDenominator = 6,
        tempo = 7
    };
    static constexpr int maximumChannels = 10;
    static constexpr const char* settingsKey = "LASTMULTITRACKSESSION";

    // The stored keys of ids 1 to 7; the name is never stored.
    static const std::vector<std::pair<int, juce::String>>& storedKeys();
    static std::list<std::string> sampleRateOptions();
    static std::list<std::string> resolutionOptions();
    static std::list<std::string> channelOptions();
    // 16 and 24 are PCM; everything else 32-bit float.
    static audio::NumberFormat numberFormatOf(int bits);

    // The defaults for the numbered session; the location is the documents
    // folder's "Tessiva Sessions".
    static void setDefaults(PropertyContainer& settings, int number);
    // The rows in their order; the folder button runs the location chooser.
    static std::list<std::shared_ptr<BasePropertyRepresentation>> buildRows(PropertyContainer& settings);
    // The refusal of the values, empty when a session can use them.
    static juce::String checkFormat(const PropertyContainer& settings);
    static juce::File sessionFolderOf(const PropertyContainer& settings);
    static NewSession describe(const PropertyContainer& settings);

    // Runs the dialog for the numbered session until it is confirmed and its
    // values pass, or cancelled (nothing). Confirmed: the session folder
    // and its "Audio Files" and "Peak Files" exist (a failure to make the
    // session folder is reported and the session made all the same).
    static std::optional<NewSession> run(int number, juce::Component* parent);

    // Tests answer the property dialog (1 confirmed) and the warnings
    // (the index of the button pressed, from 0) here.
    using ShowHook = std::function<int(PropertyContainer& settings,
                                       const std::list<std::shared_ptr<BasePropertyRepresentation>>& rows)>;
    static ShowHook showHook;
    using QuestionHook =
        std::function<int(const juce::String& title, const juce::String& text, const juce::StringArray& buttons)>;
    static QuestionHook questionHook;

    // Runs the folder chooser and stores the chosen folder as the location.
    static void chooseLocation(PropertyContainer& settings);
};
} // namespace velk
