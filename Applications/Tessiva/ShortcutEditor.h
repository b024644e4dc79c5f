#pragma once

// The "Keyboard shortcuts" page of the preferences: the commands of the
// main command table by category with their keys, a search over their names,
// a reset to the default keys, and shortcut files to save and load.

#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <set>

namespace velk
{
namespace shortcutfiles
{
// "CUSTOMSHORTCUTS" holding the set's "KEYMAPPINGS" with every key.
std::unique_ptr<juce::XmlElement> build(const juce::KeyPressMappingSet& mappings);
// Entries of a "KEYMAPPINGS" element beyond any set's: a few hundred
// commands with at most three keys each (the editor's limit), and one
// removal per default key.
constexpr int maximumMappings = 4096;
// The first child of the root named "KEYMAPPINGS" (any case), copied; null
// when the text is no XML, has no such child, or that child holds more than
// maximumMappings entries.
std::unique_ptr<juce::XmlElement> readMappings(const juce::String& text);
// Restores the set from a "KEYMAPPINGS" element; false (the set untouched)
// for one with more than maximumMappings entries or that the framework
// refuses.
bool restore(juce::KeyPressMappingSet& mappings, const juce::XmlElement& keyMappings);
// Restores the set from a shortcut file; false (the set untouched) when
// the file cannot be read or holds no mappings.
bool load(juce::KeyPressMappingSet& mappings, const juce::File& file);
// Writes the set's shortcut file; false with the reason.
bool save(const juce::KeyPressMappingSet& mappings, const juce::File& file, juce::String& error);
} // namespace shortcutfiles

class CustomizeShortcutsComponent : public PropertyPageComponent,
                                    public juce::Button::Listener,
                                    public juce::TextEditor::Listener
{
public:
    class CustomKeymapEditor : public juce::KeyMappingEditorComponent
    {
    public:
        explicit CustomKeymapEditor(juce::KeyPressMappingSet& mappings);
        bool shouldCommandBeIncluded(juce::CommandID id) override;
        // Selects the commands whose short names hold the text (any case)
        // and scrolls to the first; an empty text deselects all.
        void selectMatchingCommands(const juce::String& text);
        juce::TreeView* getTreeView() const { return tree; }

        std::set<int> excluded;
        juce::Range<int> included{0x10000, 0x100F3 + 1}; // end exclusive

    private:
        juce::KeyPressMappingSet& mappings;
        juce::TreeView* tree = nullptr; // the framework's, a child
    };

    explicit CustomizeShortcutsComponent(juce::KeyPressMappingSet& mappings);
    ~CustomizeShortcutsComponent() override;

    void apply() override {}
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;

    // Tests see the warnings here instead of a box.
    static std::function<void(const juce::String& title, const juce::String& text)> warningHook;

    juce::KeyPressMappingSet& mappings;
    juce::Label searchLabel;
    juce::TextEditor searchField;
    IconButton clearButton{"X", ""};
    CustomKeymapEditor keymapEditor;
    IconButton saveButton{"saveButton", ""};
    IconButton loadButton{"loadButton", ""};
    juce::TextButton resetButton;

private:
    void warn(const juce::String& text);
};
} // namespace velk
