#pragma once

// The 40-pixel band at the top of an effect panel: logo, title, the preset
// box (previous, current name, search, next), settings undo and redo, the
// A/B comparison with its copy button, and the display menu. It works on the
// panel's processor through its settings manager. Message thread only.

#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velk::audio
{
class ProcessorUI;

class ProcessorHeaderComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public juce::TextEditor::Listener,
                                 public juce::ListBoxModel,
                                 public velk::ProcessorSettingsManager::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void menuCommand(int id) { (void)id; }
        virtual void showCustomAboutWindow(bool& handled) { (void)handled; }
    };

    struct MenuCommand
    {
        juce::String text;
        bool enabled = true;
        bool ticked = false;
    };

    enum MenuIds
    {
        scalingItemId = 100,
        aboutId = 8193,
        helpId = 8194,
        preferencesId = 8196
    };
    static constexpr int height = 40;

    ProcessorHeaderComponent();
    ~ProcessorHeaderComponent() override;

    void attach(ProcessorUI* panel);
    void addListener(Listener* l) { listeners.add(l); }
    void removeListener(Listener* l) { listeners.remove(l); }
    void setAdditionalCommand(int id, const juce::String& text, bool enabled, bool ticked);
    void enablePresets(bool enable, int extraIndent);
    int getPresetBoxIndent() const;
    void updateLayout();
    // Rebuilds the display menu.
    void updatePlugInMenu();
    const juce::PopupMenu& getDisplayMenu() const { return displayMenu; }
    // What the display menu does with a chosen id (0: dismissed).
    void handleDisplayMenuResult(int result);
    void showAboutDialog();
    void showHelp();
    juce::File getHelpFile(const juce::String& languageCode) const;
    static juce::File getBundleHelpFile(const juce::String& name, const juce::String& languageCode);
    // The page name of a processor name: lower case without blanks and ":".
    static juce::String helpPageName(const juce::String& processorName);

    bool isShowingB() const { return bButton.getToggleState(); }
    bool isSearching() const { return searchResultsList != nullptr; }
    juce::ListBox* getSearchResultsList() const { return searchResultsList.get(); }
    const std::vector<std::pair<juce::String, juce::String>>& getSearchResults() const { return searchResults; }
    juce::TextEditor& getSearchField() { return searchField; }
    juce::Button& getButton(const juce::String& componentName);
    const juce::String& getTitle() const { return title; }
    float scale = 1.0f;

    virtual void onMenuCommand(int id) { (void)id; }
    virtual void customMenuCommand(int id);

    void paint(juce::Graphics& g) override;
    void resized() override { updateLayout(); }
    // The title area follows the theme's fonts and margin: a new look, or one
    // inherited from a new parent, lays the bar out again.
    void lookAndFeelChanged() override { layOutAgain(); }
    void parentHierarchyChanged() override { layOutAgain(); }
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override {}
    void textEditorEscapeKeyPressed(juce::TextEditor&) override {}
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;
    void presetNameChanged(const juce::String& name) override;

private:
    // Lays the bar out again on the message thread when the processor's
    // subtitle or its marker colour (properties 8 and 9, set from any
    // thread) change.
    class SubtitleWatch : public velk::PropertyContainer::Listener, private juce::AsyncUpdater
    {
    public:
        explicit SubtitleWatch(ProcessorHeaderComponent& owner) : header(owner) {}
        ~SubtitleWatch() override { watch(nullptr); }
        void watch(BaseAudioProcessor* processor);
        void propertyChanged(int id, const Variant& value) override;

    private:
        void handleAsyncUpdate() override;
        ProcessorHeaderComponent& header;
        BaseAudioProcessor* watched = nullptr;
    };

    // updateLayout and a repaint; when the preset box moved, the panel lays
    // itself out again too, as it places its own title-area controls from it.
    void layOutAgain();
    void enterSearchMode();
    void leaveSearchMode();
    void setPresetButtonText(const juce::String& text);
    void showDisplayMenu();

    juce::ListenerList<Listener> listeners;
    ProcessorUI* panel = nullptr;
    BaseAudioProcessor* processor = nullptr;
    velk::ProcessorSettingsManager* settingsManager = nullptr;
    juce::String title;

    juce::DrawableButton logoButton { {}, juce::DrawableButton::ImageFitted };
    IconButton undoButton { "undoButton", "Undo last changes" };
    IconButton redoButton { "redoButton", "Redo changes" };
    IconButton aButton { "aSettingsButton", "Load A settings" };
    IconButton bButton { "bSettingsButton", "Load B settings" };
    IconButton copyButton { "copyButton", "Copy settings" };
    IconButton menuButton { "menuButton", "Display menu" };
    IconButton nextButton { "nextPresetButton", "Load next preset" };
    IconButton previousButton { "previousPresetButton", "Load previous preset" };
    IconButton searchButton { "searchPresetButton", "Search for presets" };
    juce::TextButton currentPresetButton { "currentPresetButton" };
    juce::TextEditor searchField { "presetSearchField" };
    std::unique_ptr<juce::ListBox> searchResultsList;

    std::vector<std::pair<juce::String, juce::String>> searchResults;
    bool presetsEnabled = true;
    bool showHelpEntry = true;
    int presetBoxExtraIndent = 0;
    juce::PopupMenu displayMenu;
    // Panel commands in the order they were first set.
    std::vector<std::pair<int, MenuCommand>> additionalCommands;
    SubtitleWatch subtitleWatch { *this };
};
} // namespace velk::audio
