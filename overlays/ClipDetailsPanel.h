#pragma once

// The strip of time fields under the wave editor: selection start, end and
// duration, visible range start, end and length, the edit cursor, the clip's
// format and name, and the buttons that step through the editor's selection
// and view histories. Every field shows and reads times in the document's
// time format; a typed value is applied on Return or when the field loses
// the keyboard focus, Escape restores it. The panel keeps no state besides its
// controls and the time format: it reads everything from the editor and
// refreshes on the editor's notifications.
//
// The clip editor lies above this library, so the panels reach it through
// DetailsPanelEditor; DetailsPanelEditorAdapter<Editor> implements it for any
// editor type of the clip editor's shape.
//
// Message thread only.

#include "core/Range.h"
#include "document/AudioClip.h"
#include "document/Selection.h"
#include "multitrack/views/base/BaseEditor.h"
#include "overlays/BaseAudioVisualizer.h"
#include "overlays/SpectrogramVisualizer.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/TimeString.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velk
{
// What the details panels need of the clip editor.
class DetailsPanelEditor
{
public:
    // The editor's notifications, passed on as the editor sends them.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void viewChanged() {}
        virtual void selectionChanged(const Selection& previous, const Selection& current)
        {
            (void)previous, (void)current;
        }
        virtual void cursorPositionChanged() {}
        virtual void contentChanged() {}
        virtual void viewModeChanged() {}
    };

    virtual ~DetailsPanelEditor() = default;

    // The editor as a component and view range: selection, cursor, visible
    // range, content length, format and keyboard focus.
    virtual BaseEditor& getBaseEditor() = 0;
    // Never null while the editor lives.
    virtual std::shared_ptr<audio::AudioClip> getClip() = 0;

    // A copy of the selection with the given time range (time set) and/or
    // frequency range (frequency set) becomes the selection; any filter
    // shape is scaled with it. Listeners hear selectionChanged.
    virtual void rescaleSelection(bool time, types::Range<long long> timeRange, bool frequency,
                                  types::Range<float> frequencyRange) = 0;

    virtual bool hasPreviousSelection() = 0;
    virtual bool hasNextSelection() = 0;
    virtual bool hasPreviousView() = 0;
    virtual bool hasNextView() = 0;
    virtual void retrievePreviousSelection() = 0;
    virtual void retrieveNextSelection() = 0;
    virtual void retrievePreviousView() = 0;
    virtual void retrieveNextView() = 0;

    // The renderer of the current view mode.
    virtual audio::BaseAudioVisualizer& getCurrentVisualizer() = 0;
    // The editor's one spectrogram renderer, whatever the view mode.
    virtual audio::SpectrogramVisualizer& getSpectrogramVisualizer() = 0;
    // Sets the current renderer's vertical range (stored units), tells every
    // listener of the editor viewChanged and renders again.
    virtual void setVerticalViewRange(types::Range<float> range) = 0;
    // Starts rendering the visible range again; returns at once.
    virtual void updateVisualization() = 0;

    // Adds a listener unless it is already there.
    virtual void addListener(Listener* listener) = 0;
    virtual void removeListener(Listener* listener) = 0;

    // The lane of a channel, in the editor's coordinates.
    virtual juce::Rectangle<int> getChannelRect(int channel) = 0;
    // The channel lane under a row of the editor (0 outside).
    virtual int toChannelIndex(int y) = 0;
    // The channel shown enlarged, -1 for none.
    virtual int getExpandedChannel() = 0;
    // The retouch tool's strength in percent and its method (0 attenuate,
    // 1 replace).
    virtual int getRetouchStrength() = 0;
    virtual int getRetouchMethod() = 0;
};

// DetailsPanelEditor over an editor of the clip editor's shape: its nested
// Listener (viewChanged, selectionChanged, cursorPositionChanged,
// contentChanged, viewModeChanged, each given the editor), getClip,
// rescaleSelection, the four retrieve operations, getSelectionHistory() and
// getViewHistory() with hasPrevious()/hasNext(), getCurrentVisualizer,
// getSpectrogramVisualizer, setVerticalViewRange and updateVisualization.
// Source is the editor type the listener slots receive (the class that
// declares Listener, when Editor derives from it). Registers with the editor
// for its lifetime; the editor outlives it.
template <typename Editor, typename Source = Editor>
class DetailsPanelEditorAdapter : public DetailsPanelEditor, private Editor::Listener
{
public:
    explicit DetailsPanelEditorAdapter(Editor& e) : editor(e)
    {
        editor.addListener(static_cast<typename Editor::Listener*>(this));
    }
    ~DetailsPanelEditorAdapter() override { editor.removeListener(static_cast<typename Editor::Listener*>(this)); }
    DetailsPanelEditorAdapter(const DetailsPanelEditorAdapter&) = delete;
    DetailsPanelEditorAdapter& operator=(const DetailsPanelEditorAdapter&) = delete;

    BaseEditor& getBaseEditor() override { return editor; }
    std::shared_ptr<audio::AudioClip> getClip() override { return editor.getClip(); }
    void rescaleSelection(bool time, types::Range<long long> timeRange, bool frequency,
                          types::Range<float> frequencyRange) override
    {
        editor.rescaleSelection(time, timeRange, frequency, frequencyRange);
    }
    bool hasPreviousSelection() override { return editor.getSelectionHistory().hasPrevious(); }
    bool hasNextSelection() override { return editor.getSelectionHistory().hasNext(); }
    bool hasPreviousView() override { return editor.getViewHistory().hasPrevious(); }
    bool hasNextView() override { return editor.getViewHistory().hasNext(); }
    void retrievePreviousSelection() override { editor.retrievePreviousSelection(); }
    void retrieveNextSelection() override { editor.retrieveNextSelection(); }
    void retrievePreviousView() override { editor.retrievePreviousView(); }
    void retrieveNextView() override { editor.retrieveNextView(); }
    audio::BaseAudioVisualizer& getCurrentVisualizer() override { return editor.getCurrentVisualizer(); }
    audio::SpectrogramVisualizer& getSpectrogramVisualizer() override { return editor.getSpectrogramVisualizer(); }
    void setVerticalViewRange(types::Range<float> range) override { editor.setVerticalViewRange(range); }
    void updateVisualization() override { editor.updateVisualization(); }
    juce::Rectangle<int> getChannelRect(int channel) override { return editor.getChannelRect(channel); }
    int toChannelIndex(int y) override { return editor.toChannelIndex(y); }
    int getExpandedChannel() override { return editor.expandedChannel; }
    int getRetouchStrength() override { return editor.retouchStrength; }
    int getRetouchMethod() override { return editor.retouchMethod; }

    void addListener(DetailsPanelEditor::Listener* l) override
    {
        if (l != nullptr && std::find(panels.begin(), panels.end(), l) == panels.end())
            panels.push_back(l);
    }
    void removeListener(DetailsPanelEditor::Listener* l) override { std::erase(panels, l); }

private:
    // A panel may remove itself while it is told.
    template <typename F>
    void tell(F&& f)
    {
        const auto copy = panels;
        for (auto* l : copy)
            if (std::find(panels.begin(), panels.end(), l) != panels.end())
                f(*l);
    }
    using Editor::Listener::contentChanged;
    using Editor::Listener::cursorPositionChanged;
    using Editor::Listener::selectionChanged;
    using Editor::Listener::viewChanged;
    using Editor::Listener::viewModeChanged;

    void viewChanged(Source*) override
    {
        tell([](DetailsPanelEditor::Listener& l) { l.viewChanged(); });
    }
    void selectionChanged(Source*, const Selection& previous, const Selection& current) override
    {
        tell([&](DetailsPanelEditor::Listener& l) { l.selectionChanged(previous, current); });
    }
    void cursorPositionChanged(Source*) override
    {
        tell([](DetailsPanelEditor::Listener& l) { l.cursorPositionChanged(); });
    }
    void contentChanged(Source*) override
    {
        tell([](DetailsPanelEditor::Listener& l) { l.contentChanged(); });
    }
    void viewModeChanged(Source*) override
    {
        tell([](DetailsPanelEditor::Listener& l) { l.viewModeChanged(); });
    }

    Editor& editor;
    std::vector<DetailsPanelEditor::Listener*> panels;
};

class ClipDetailsPanel : public juce::Component,
                         public DetailsPanelEditor::Listener,
                         public juce::Button::Listener,
                         public juce::TextEditor::Listener
{
public:
    // Not owned; outlives the panel. Registers with it, sizes the panel to
    // 608 x 72 and fills the fields.
    explicit ClipDetailsPanel(DetailsPanelEditor* editor);
    ~ClipDetailsPanel() override;

    // Written by the document view, which then calls both updates.
    TimeFormatSettings timeFormat;

    void updateSelectionControls();
    void updateViewControls();
    // Applies the text of one of the fields to the editor. False when the
    // text is no time (nothing applied) or the field is none of the panel's.
    bool reflectChangesFromTextEditor(juce::TextEditor& field);

    // The sample rate the fields are formatted at: the clip's, or 48000 Hz
    // when it has no channels or no positive rate.
    double getDisplaySampleRate();

    void mouseDown(const juce::MouseEvent& e) override;
    void resized() override;
    void lookAndFeelChanged() override;

    void viewChanged() override;
    void selectionChanged(const Selection& previous, const Selection& current) override;
    void cursorPositionChanged() override;
    void contentChanged() override;

    void textEditorFocusLost(juce::TextEditor& field) override;
    void textEditorReturnKeyPressed(juce::TextEditor& field) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& field) override;
    void buttonClicked(juce::Button* button) override;

    // The format summary of a clip: "44100 Hz, 2 channels, 16 bit PCM".
    static juce::String describeFormat(const audio::AudioClip& clip);

private:
    void setField(juce::TextEditor& field, const juce::String& text);
    void updateHistoryButtons();
    void focusEditor();
    void applyFonts();

    DetailsPanelEditor* editor = nullptr;

    std::unique_ptr<juce::Label> selectionLabel;
    std::unique_ptr<juce::TextEditor> selectionFromEditor;
    std::unique_ptr<juce::TextEditor> selectionToEditor;
    std::unique_ptr<juce::TextEditor> selectionLengthEditor;
    std::unique_ptr<juce::TextEditor> viewFromEditor;
    std::unique_ptr<juce::TextEditor> viewToEditor;
    std::unique_ptr<juce::TextEditor> viewLengthEditor;
    std::unique_ptr<juce::Label> toLabel;
    std::unique_ptr<juce::Label> viewLabel;
    std::unique_ptr<juce::Label> selectionLengthLabel;
    std::unique_ptr<juce::Label> fromLabel;
    std::unique_ptr<IconButton> previousSelectionButton;
    std::unique_ptr<IconButton> nextSelectionButton;
    std::unique_ptr<IconButton> previousViewButton;
    std::unique_ptr<IconButton> nextViewButton;
    std::unique_ptr<juce::Label> cursorLabel;
    std::unique_ptr<juce::TextEditor> cursorPositionEditor;
    std::unique_ptr<juce::Label> formatLabel;
    std::unique_ptr<juce::Label> araClipName;
};

namespace details_panel
{
// The text of the panel's own last refresh of a field; a field whose text
// still equals it has not been edited.
void setShownText(juce::TextEditor& field, const juce::String& text, bool notify);
bool isEdited(juce::TextEditor& field);
// A translated text of the program's catalogue.
juce::String tr(const char* text);
// A plain single-line text field of that component name.
std::unique_ptr<juce::TextEditor> makeField(const char* name);
} // namespace details_panel
} // namespace velk
