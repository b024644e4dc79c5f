#pragma once

// Importing the tracks of an audio CD: the dialog with the drive list, the
// disc's tracks and the extract, play and pause buttons, and the call that
// runs it and opens the imported clips as wave editor documents. Drives and
// tracks come from libcdio; a disc image (a cue sheet) reads like a drive.

#include "core/ThreadPool.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/ProgressStatusBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace velk
{
class MainWindowContent;
namespace audio
{
class AudioClip;
class AudioIO;
}

namespace cd
{
constexpr int sectorsPerSecond = 75;
constexpr int samplesPerSector = 588; // 44,100 Hz stereo

struct Track
{
    int number = 0;
    bool audio = true;
    long firstSector = 0; // from the start of the disc
    long lastSector = 0;  // inclusive
    long sectors() const { return lastSector - firstSector + 1; }
};

// A length in sectors as the clock "hh:mm:ss:mmm" at 44,100 Hz.
juce::String formatSectors(long sectors);
// The CD drives of this computer.
juce::StringArray listDevices();
// The tracks of the disc in a drive or of a cue sheet; nothing when no disc
// can be read there.
std::optional<std::vector<Track>> readTracks(const juce::String& source);
} // namespace cd

class ExtractCDAudioComponent : public juce::Component,
                                public juce::ComboBox::Listener,
                                public juce::Button::Listener,
                                public juce::TableListBoxModel,
                                public ProgressStatusBar::Listener
{
public:
    enum ColumnIds
    {
        numberColumn = 1,
        typeColumn = 2,
        beginColumn = 3,
        endColumn = 4,
        durationColumn = 5
    };

    // The drives of the computer, or the given sources.
    ExtractCDAudioComponent(audio::AudioIO* audioIO, std::optional<juce::StringArray> sources = std::nullopt);
    ~ExtractCDAudioComponent() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void cancelButtonClicked(ProgressStatusBar* bar) override;
    void userTriedToCloseWindow() override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    // The text of a cell, as painted.
    juce::String getCellText(int row, int column) const;

    // Reads the tracks of the chosen source into the table.
    void showTracksOfSelectedDevice();
    // Ends the dialog: hidden, its modal loop left.
    void finish();

    juce::String getSelectedSource() const;
    std::vector<cd::Track> getSelectedTracks() const;

    audio::AudioIO* audioIO; // not owned
    ThreadPool pool{1};
    std::vector<cd::Track> tracks;
    // What the extraction imported, in order.
    std::vector<std::shared_ptr<audio::AudioClip>> importedClips;

    juce::Label deviceLabel;
    juce::ComboBox deviceComboBox;
    juce::TextButton extractButton;
    juce::TextButton cancelButton;
    IconButton playButton{"playButton", ""};
    IconButton pauseButton{"m_pauseButton", ""};
    ProgressStatusBar statusBar;
    juce::TableListBox trackTable;
    // Over the empty table when the selected drive holds no disc: the bar
    // that also says so shows only while tracks are read.
    juce::Label noDiscLabel;

private:
    juce::StringArray sources;
};

// Runs the dialog modally and opens every imported clip as a wave editor
// tab, the last imported first and selected.
void showCdTrackImportDialog(MainWindowContent& content);
} // namespace velk
