#pragma once

// Opening files into a clip and writing a clip (or parts of it) to files,
// without any window: the document view owns one ClipFiles for its clip and
// supplies what only it can do (questions, error boxes, the save panel, its
// name, source file and editor) through the Host interface.
//
// Background work runs as tasks on the clip's pool. What has to follow a
// task on the message thread is the task's post-task function, which the
// view runs from its task-completion callback; failed and cancelled tasks
// never run it. Saving relies on that: a clip counts as saved, and "Save
// As..." changes the clip's identity, only once its file is complete.

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioReader.h"
#include "core/files/File.h"
#include "document/Selection.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velk::files
{
class BaseMediaFileFormat;
class MediaFileFormatManager;
} // namespace velk::files

namespace velk::audio
{
class AudioClip;
}

namespace velk
{
class ClipFiles
{
public:
    // What the owner of the clip (the document view) supplies. Everything is
    // called on the message thread.
    class Host
    {
    public:
        enum class Icon
        {
            Information,
            Question,
            Warning
        };

        virtual ~Host() = default;

        // A modal box with the buttons "Yes" and "No"; true for "Yes".
        virtual bool askYesNo(Icon icon, const std::string& title, const std::string& text) = 0;
        // A modal error box (the application's reportError).
        virtual void reportError(const std::string& text) = 0;
        // The application's format registry.
        virtual const files::MediaFileFormatManager& getFormatManager() const = 0;
        // The application's "Save Audio File" panel: true with the chosen
        // file and format, false when cancelled.
        virtual bool chooseSaveFile(files::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                                    const audio::AudioFormat& audioFormat, PropertyContainer* clipProperties) = 0;

        // The editor's cursor: where inserted audio goes.
        virtual long long getCursorPosition() const = 0;
        // Replaces the editor's selection; with spectrogram set the editor
        // switches to the spectrogram view first.
        virtual void applySelection(const Selection& selection, bool spectrogram) = 0;

        // The view's name (the tab text) and source file.
        virtual std::string getViewName() const = 0;
        virtual void setViewName(const std::string& name) = 0;
        virtual void setSourceFile(const files::File& file) = 0;
        // The tab pane lays out and repaints its tabs (name or saved state changed).
        virtual void documentNameUpdated() {}
        // The view reads its settings again (after an opened file's import).
        virtual void updateSettings() {}

        // The application's captions editor; without one nothing is loaded or saved.
        virtual bool hasCaptionsEditor() const { return false; }
        virtual void loadCaptions(const files::File& file) { (void) file; }
        virtual void saveCaptions(const files::File& file, const types::Range<long long>& range)
        {
            (void) file, (void) range;
        }

        virtual void addRecentFile(const files::File& file) { (void) file; }
        // Plain values of the user settings file.
        virtual std::string getSetting(const std::string& key, const std::string& fallback) const = 0;
        virtual void setSetting(const std::string& key, const std::string& value) = 0;
        virtual std::string getApplicationVersion() const = 0;
        // Opens the clip in a new view named `name`.
        virtual void createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const std::string& name) = 0;

        // The "Save Regions as Files" dialog over the choices (entries as
        // SaveRegionsEntry says); true for OK with the fields written back.
        virtual bool showSaveRegionsDialog(PropertyContainer& choices) = 0;
        // The stored choices under "SAVEREGIONS" (getSaveRegionsSettingKeys).
        virtual void loadSaveRegionsChoices(PropertyContainer& choices) { (void) choices; }
        virtual void storeSaveRegionsChoices(const PropertyContainer& choices) { (void) choices; }
        // The user's music folder, the regions dialog's first target.
        virtual files::File getMusicFolder() const = 0;
        // Where proposed files without a folder go.
        virtual files::File getWorkingDirectory() const = 0;
    };

    // Ids of the regions dialog's property container.
    enum SaveRegionsEntry : int
    {
        TargetFolderEntry = 0, // std::string
        PrefixEntry = 1,       // std::string, not stored
        FileTypeEntry = 2,     // int: index among the formats that can save
        AnchorModeEntry = 3    // int: 0 labels and captions, 1 captions, 2 labels, 3 none
    };
    // (entry, key) pairs stored under the settings key "SAVEREGIONS".
    static const std::list<std::pair<int, std::string>>& getSaveRegionsSettingKeys();

    // The anchor kinds that the saving commands write: labels, regions,
    // sampler loops and captions.
    static const std::set<AnchorType>& getDefaultAnchorKinds();

    static constexpr int maxChannels = 10;

    ClipFiles(std::shared_ptr<audio::AudioClip> clip, Host& host);
    ~ClipFiles();

    ClipFiles(const ClipFiles&) = delete;
    ClipFiles& operator=(const ClipFiles&) = delete;

    const std::shared_ptr<audio::AudioClip>& getClip() const noexcept { return clip; }

    // Opening -----------------------------------------------------------

    // A selection file replaces the editor's selection (true, also after a
    // reported parse failure). An audio file is imported into the clip by a
    // task: at the cursor when inserting (converted to the clip's rate and
    // layout when they differ), or as the clip's content, path and the view's
    // source file when opening. False after a reported failure, with no task
    // started.
    bool loadFile(const files::File& file, bool insert);

    // The decoder of the file, or of the channel-file set it belongs to when
    // the user agrees to merge it (actualFile then names the set's base).
    // Null with errorText set on failure.
    std::shared_ptr<audio::BaseAudioReader> createAudioReaderFromFile(const files::File& file, std::string& errorText,
                                                                      std::shared_ptr<AnchorSupport> anchors,
                                                                      files::File& actualFile);

    // The sibling of a channel file for another speaker label: take.L.wav
    // with "R" gives take.R.wav.
    static files::File getChannelFile(const files::File& file, const std::string& label);

    // Whether the task's failure should close the view: only an import that
    // opened a file into a fresh view, never an insert.
    bool shouldCloseOnFailure(const BaseTask* task) const;

    // Saving --------------------------------------------------------------

    // Encodes the range of the clip into the file with an export task. A
    // null format is taken from the extension (and stored in `format`).
    // With markSaved the clip is marked saved when the file is complete. True
    // when the task was started; false after a reported error.
    bool saveFile(const files::File& file, bool markSaved, const types::Range<long long>& range,
                  std::shared_ptr<files::BaseMediaFileFormat>& format, bool showWarnings,
                  const std::set<AnchorType>& anchorKinds);
    // The plain save: the whole clip to its own path ("Save As..." when it has none).
    bool saveToDefault();
    // "Save As...": true when the save was started. The clip's path, the
    // view's name and source file, "LastAudioExtension" and the cleared
    // history follow when the file is complete.
    bool saveFileAs();
    // "Save Selection As...": the range under a chosen name; the clip keeps
    // its identity and modified state.
    void exportTimeRange(const types::Range<long long>& range);
    // "Save Regions to Files...": the dialog, then saveRegions.
    void showSaveRegionsDialog();
    // The choices of the regions dialog with their defaults (stored values not loaded).
    PropertyContainer createSaveRegionsChoices() const;
    // One file per region marker, after the regions dialog's OK.
    void saveRegions(const PropertyContainer& choices);
    // The file names the regions would get in `folder` with `prefix` and
    // `extension` (no dot), in marker order: legal names inside the folder,
    // repeated names numbered.
    std::vector<files::File> getRegionFiles(const files::File& folder, const std::string& prefix,
                                            const std::string& extension) const;
    // A legal file name (no folder separators, no control characters, not
    // "." or "..", at most 255 bytes) from any text.
    static std::string makeLegalFileName(const std::string& name);
    // "Create Clip from Selection": a new clip of the selection's time range
    // and channels, opened in a new view.
    void createClipFromSelection(const Selection& selection);

    // The captions side file of an audio file: its name without extension
    // plus ".captions", beside it.
    static files::File getCaptionsFile(const files::File& file);

private:
    // saveFile, with afterSuccess run by the post-task function once the file
    // is complete (its argument: the clip did not change meanwhile).
    bool startSave(const files::File& file, bool markSaved, const types::Range<long long>& range,
                   std::shared_ptr<files::BaseMediaFileFormat>& format, bool showWarnings,
                   const std::set<AnchorType>& anchorKinds, std::function<void(bool)> afterSuccess);
    bool askOverwrite(const files::File& file);
    // The clip's undo position: what markSaved would record.
    std::pair<std::size_t, const void*> currentState() const;
    void rememberTask(const std::shared_ptr<BaseTask>& task);

    std::shared_ptr<audio::AudioClip> clip;
    Host& host;
    // Opening imports whose failure closes the view.
    mutable std::mutex taskMutex;
    std::vector<std::weak_ptr<BaseTask>> openingImports;
    // Lets post-task functions outlive this object safely.
    std::shared_ptr<ClipFiles*> self;
};
} // namespace velk
