#pragma once

// The command target of a clip document view: which commands of the
// application's table the view answers for, their current names and flags,
// and carrying them out on the view's editor, its clip and undo list, the
// application's clipboard and the audio engine. What only the view itself
// can do (dialogs, saving, starting playback through its chain) it is asked
// for through Host.
//
// Message thread only.

#include "core/Range.h"
#include "core/audio/BaseAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class ClipEditor;
class CommandSet;
class Clipboard;

class ClipViewCommands
{
public:
    // The view's own operations that commands reach.
    class Host
    {
    public:
        virtual ~Host() = default;
        // "Save", "Save As...", "Save Selection As...", "Save Regions to
        // Files...", "Edit Properties...".
        virtual void saveToDefault() = 0;
        virtual void saveFileAs() = 0;
        virtual void exportTimeRange(types::Range<long long> range) = 0;
        virtual void showSaveRegionsDialog() = 0;
        virtual void showFilePropertiesDialog() = 0;
        // "Export Captions or Transcription...": the caption editor's export dialog.
        virtual void exportCaptions() {}
        // "Create Clip from Selection", "Insert Silence...", and the automatic
        // silence removal and crop (the command id says which).
        virtual void createClipFromSelection() = 0;
        virtual void insertSilence() = 0;
        virtual void showAutoEditWindow(int commandId) = 0;
        // "Automatic Track Splitting..." and "Convert Sample Format...".
        virtual void showTrackSplitWindow() = 0;
        virtual void convertSampleFormat() = 0;
        // Playback through the view's processing chain; the view reports a
        // failure itself.
        virtual void startPlayback(bool playAll, bool filtering) = 0;
        // "Record...": the view's recording console.
        virtual void showRecordingWindow() {}
        // "Render": the clip goes back to the application it came from; the
        // view's window is then minimised later on the message thread.
        virtual void sendAudioClipToMaster() = 0;
        virtual void minimiseWindowLater() = 0;
        // The apply window of a known plug-in, by its identifier string.
        virtual void showApplyWindow(const juce::String& pluginIdentifier) = 0;
        // The apply window of a new built-in effect, from its last settings.
        virtual void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor) = 0;
        // The apply window of a new processing chain effect.
        virtual void showProcessingChain() = 0;
        // "Render to New File..." and "Apply to Selection": a copy of the
        // application's processing chain rendered into a chosen file, or
        // applied to the selection in place.
        virtual void renderChainToFile() = 0;
        virtual void applyChain() = 0;
        // An analysis window (0 spectrogram, 1 wavelet, 2 spectrum, 3
        // spectral histogram) of the editor's current selection.
        virtual void showAnalysisWindow(int analysisType) = 0;
        // Statistics of the editor's current selection, shown when the task
        // completes in place of the previous statistics window.
        virtual void startStatistics() = 0;
        // "Analyze Noise..." (mode 0: the selection is noise) and "Automatic
        // Quorin..." (mode 1: noise estimated from mixed audio): learns a
        // profile from the selection and opens the noise reduction with it.
        virtual void startNoiseAnalysis(int mode) = 0;
        // "Add Captions Automatically...": speech of the selection to captions.
        virtual void transcribe() {}
        // The application's menu and toolbar refresh, and its error alert.
        virtual void updateCommandBar() = 0;
        virtual void reportError(const juce::String& text) = 0;
        // A clip without a format asks the user for one; false when cancelled.
        virtual bool ensureFormatDefined() { return true; }
    };

    // What the commands use of the application. Only the command set is
    // required.
    struct Services
    {
        // The command table; Undo and Redo write their current names into it.
        CommandSet* commands = nullptr;
        Clipboard* clipboard = nullptr;
        juce::KnownPluginList* knownPlugins = nullptr;
        // Where the two editing switches are kept ("SpliceTaskel",
        // "ZeroCrossingExpansion").
        juce::PropertiesFile* userSettings = nullptr;
        // The view, registered again with the command manager on each refresh.
        juce::ApplicationCommandTarget* target = nullptr;
    };

    // Ids of the plug-in commands: pluginCommandBase + the entry's index.
    static constexpr int pluginCommandBase = 0x20000;

    ClipViewCommands(ClipEditor& editor, Host& host, Services services);
    ~ClipViewCommands();

    ClipViewCommands(const ClipViewCommands&) = delete;
    ClipViewCommands& operator=(const ClipViewCommands&) = delete;

    // The fixed ids in their order, then one per known plug-in.
    void getAllCommands(juce::Array<int>& commands) const;
    // Texts and keys from the command table, flags by the view's state; an
    // id that is neither in the table nor a known plug-in leaves the info
    // untouched.
    void getCommandInfo(int commandId, juce::ApplicationCommandInfo& info);
    // True when the view handled the id. Fixed ids end with a status refresh.
    bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info);
    // Takes a new copy of the known plug-ins, registers the view's commands
    // again and tells the command manager that their states changed.
    void updateCommandStatus();

    // The fixed ids the view lists, in order.
    static const std::vector<int>& getFixedCommandIds();
    // Listed but not available in this build: always disabled, and invoking
    // one reports that it is missing.
    static const std::vector<int>& getUnavailableCommandIds();
    static bool isUnavailable(int commandId);
    // The effect commands that open a built-in processor, with the
    // identifier of the processor each one creates.
    static const std::vector<std::pair<int, UUID>>& getEffectCommands();

    const juce::Array<juce::PluginDescription>& getPluginCopy() const noexcept { return pluginCopy; }

private:
    int computeFlags(int commandId);
    bool performFixed(int commandId);
    // "Play at Half Speed": the clip an octave lower through the transposer.
    void playAtHalfSpeed();
    void toggleChannel(int channel);
    // "Export Audit Trail..." and "Export Selection File...": a save panel,
    // then the files; a failure is reported with its reason.
    void exportAuditTrail();
    void exportSelectionFile();
    long long cursorStep() const;
    void selectTime(long long begin, long long end);
    void setCursor(long long position);

    ClipEditor& editor;
    Host& host;
    Services services;
    juce::Array<juce::PluginDescription> pluginCopy;
};
} // namespace velk
