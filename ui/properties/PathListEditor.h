#pragma once

// Edits an ordered list of folders that travels as one text with ";"
// between the paths. The edited text is handed to the listeners on OK only.

#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace velk
{
class PathListEditor : public juce::Component, public juce::Button::Listener, public juce::ListBoxModel
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void pathListChanged(const juce::String& paths) = 0;
    };

    explicit PathListEditor(const juce::String& pathsText);
    ~PathListEditor() override;

    void addListener(Listener* listener);

    // The folder chooser; when set, called instead of showing it, with the
    // function that takes the chosen folder (an empty file: cancelled).
    using FolderChooserHook = std::function<void(std::function<void(const juce::File&)> chosen)>;
    static FolderChooserHook folderChooserHook;

    const std::vector<juce::String>& getPaths() const { return paths; }
    juce::ListBox& getListBox() { return listBox; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    IconButton& getMoveDownButton() { return moveDownButton; }
    IconButton& getMoveUpButton() { return moveUpButton; }
    IconButton& getRemoveButton() { return removeButton; }
    IconButton& getAddButton() { return addButton; }

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Opens the chooser; `chosen` gets the folder unless the user cancelled.
    void chooseFolder(std::function<void(const juce::String&)> chosen);
    void refresh();
    void selectOnly(int row);

    std::vector<juce::String> paths;
    std::list<Listener*> listeners;
    juce::ListBox listBox;
    juce::TextButton okButton, cancelButton;
    IconButton moveDownButton, moveUpButton, removeButton, addButton;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace velk
