#pragma once

// The docked "Caption Editor": the captions of the bound editor's document in
// a sortable table, a details area that writes a caption for the current
// selection (Return moves on to the next two seconds), actors with their own
// colours, in-place edits of texts and times, locks, playback of the
// selection, and the caption files (import, export, beside a saved clip).
// Every edit is a named change of the document; the panel owns no captions.

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/AsyncNotifications.h"
#include "core/PropertyRepresentations.h"
#include "core/Range.h"
#include "engine/AudioIO.h"
#include "multitrack/views/base/BaseEditor.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/TimeString.h"
#include "workspace/base/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

namespace velk
{
class ChangeManager;
namespace editing
{
class TranscribeTask;
}

class CaptionsEditor : public DockableComponent,
                       public juce::Button::Listener,
                       public juce::TextEditor::Listener,
                       public juce::ComboBox::Listener,
                       public BaseEditor::Listener,
                       public juce::TableListBoxModel,
                       public juce::ComponentListener,
                       public juce::ChangeListener,
                       public juce::KeyListener,
                       public AsyncNotifications,
                       public audio::AudioIO::Listener,
                       public BaseTask::Listener
{
public:
    enum ColumnIds
    {
        idColumn = 1,
        lockColumn = 2,
        colorColumn = 3,
        actorColumn = 4,
        textColumn = 5,
        beginColumn = 6,
        endColumn = 7,
        durationColumn = 8 // a sort key and cell text only; not shown
    };

    struct ActorInfo
    {
        uint32_t colour = 0xFFFFFFFF;
        int index = 0;
    };

    // An editable actor field whose menu shows each actor's swatch.
    class ActorComboBox : public juce::ComboBox
    {
    public:
        explicit ActorComboBox(const juce::String& name) : juce::ComboBox(name) {}
        void showPopup() override;
        juce::PopupMenu menu;
    };

    explicit CaptionsEditor(audio::AudioIO* audioIO);
    ~CaptionsEditor() override;

    void attach(BaseEditor* editor);
    BaseEditor* getAttachedEditor() const { return editor; }
    void refresh();
    void addOrUpdateCaption(bool advance);
    void deleteCurrentSelection();
    void startPlayback();
    void updateDetails();
    std::shared_ptr<Anchor> getFocusedAnchor() const;
    static std::vector<std::shared_ptr<Anchor>> getSortedCaptions(BaseEditor* editor, int column, bool forwards);
    juce::String getCellText(int row, int column) const;
    std::unique_ptr<juce::Drawable> createActorDrawable(uint32_t colour, int index) const;
    void replaceActorColor(const juce::String& actor, uint32_t colour);
    // The colour of hue 0, 1/4, 3/4, 1/8, ... that no actor has yet.
    uint32_t nextActorColour() const;
    // "Yes" on the New question: every caption goes without an undo step.
    void clearAllCaptions();

    // Caption files.
    bool save(const juce::File& file, const types::Range<long long>& range);
    bool load(const juce::File& file);
    juce::String encodeSRT(bool withColours) const;
    juce::String encodeRTF() const;
    void showExportDialog();
    // One export of the dialog's types by index (0 captions file, 1 RTF,
    // 2 SubRip, 3 SubRip with colours, 4 Kalvio markers, 5 plain text);
    // false with the message shown when writing failed.
    bool exportAs(const juce::File& file, int typeIndex);
    void showImportDialog();
    void showMetadataDialog();
    // Fills the clip's missing metadata (empty texts, language "en") and
    // gives the dialog's rows: six text fields and the languages by name.
    static std::list<std::shared_ptr<BasePropertyRepresentation>> prepareMetadata(PropertyContainer& clip);
    // Recognises the speech of the selection (clip property 4141 gives the
    // language, "en" without it) and makes it the text of the range's
    // caption once the task completes, while the panel still follows that
    // clip.
    void autoCaption();
    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;

    const std::vector<std::shared_ptr<Anchor>>& getCaptions() const { return captions; }
    const std::map<juce::String, ActorInfo>& getActors() const { return actors; }
    uint32_t getCurrentColour() const { return currentColour; }
    juce::TableListBox& getTable() { return *table; }
    juce::TextEditor& getCaptionTextEditor() { return *captionText; }
    juce::TextEditor& getOverlayTextEditor() { return *overlayText; }
    ActorComboBox& getActorField() { return *actorField; }
    IconButton& getAddButton() { return *addButton; }
    IconButton& getDeleteButton() { return *deleteButton; }
    IconButton& getPlayButton() { return *playButton; }
    IconButton& getStopButton() { return *stopButton; }
    IconButton& getColourButton() { return *colourButton; }
    const TimeFormatSettings& getTimeFormat() const { return timeFormat; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    using juce::Component::keyPressed;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void componentBeingDeleted(juce::Component& component) override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected) override;
    void cellClicked(int row, int column, const juce::MouseEvent& e) override;
    void cellDoubleClicked(int row, int column, const juce::MouseEvent& e) override;
    void backgroundClicked(const juce::MouseEvent& e) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;

    void buttonClicked(juce::Button* button) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void selectionChanged(BaseEditor* editor) override;
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader> source, audio::PlaybackState state) override;

private:
    void openColourPicker();
    void selectActorByDigit(int digit);
    void showActorMenuAt(juce::Rectangle<int> screenArea);
    int nextCaptionId() const;
    void transcriptionEnded(BaseTask* task, bool completed);

    TimeFormatSettings timeFormat;
    std::unique_ptr<IconButton> newButton, importButton, exportButton, playButton, stopButton, metadataButton,
        autoCaptionButton;
    std::unique_ptr<juce::TextEditor> overlayText;
    std::unique_ptr<juce::TextEditor> captionText;
    std::unique_ptr<juce::Label> actorLabel;
    std::unique_ptr<ActorComboBox> actorField;
    std::unique_ptr<IconButton> colourButton;
    std::unique_ptr<IconButton> addButton, deleteButton;
    std::unique_ptr<juce::Drawable> lockedIcon, unlockedIcon, swatchIcon;
    juce::Font font;
    audio::AudioIO* audioIO = nullptr;
    ChangeManager* changeManager = nullptr;
    BaseEditor* editor = nullptr;
    std::shared_ptr<Anchor> editedCaption;
    int editedColumn = -1;
    std::vector<std::shared_ptr<Anchor>> captions;
    bool captionTextEdited = false;
    std::map<juce::String, ActorInfo> actors;
    uint32_t currentColour = 0xFFFFFFFF;
    std::unique_ptr<juce::TableListBox> table;
    // Started by Auto-Caption and not yet handled (message thread only).
    std::vector<std::shared_ptr<editing::TranscribeTask>> transcriptions;
};
} // namespace velk
