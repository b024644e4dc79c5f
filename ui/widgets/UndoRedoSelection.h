#pragma once

// The pop-up list of an undo or redo drop-down: the names of the steps that
// can be undone (or redone), the next one at the top. Hovering highlights the
// rows from the top to the pointer; a click applies that many steps at once.

#include "Applications/Tessiva/documentview/BaseDocumentView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class ChangeManager;

class UndoRedoSelection : public juce::Component
{
public:
    using Mode = velk::UndoRedoMode;

    class CommandListComponent : public juce::Component
    {
    public:
        CommandListComponent(UndoRedoSelection* owner, const juce::StringArray& names);

        int getHoveredCount() const { return hoveredCount; }
        int getRowHeight() const { return rowHeight; }
        const juce::StringArray& getNames() const { return names; }

        void mouseMove(const juce::MouseEvent& e) override;
        void mouseExit(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;

    private:
        void setHoveredCount(int count);

        UndoRedoSelection* owner;
        juce::Font font { 14.4f };
        juce::StringArray names;
        int hoveredCount = 0;
        int rowHeight = 18;
    };

    // The picker's content, sized as it is shown: max(200, widest name + 16)
    // wide and 200 high.
    UndoRedoSelection(Mode mode, const juce::StringArray& names);
    ~UndoRedoSelection() override;

    // The undo (or redo) names of the change manager, the next step first.
    static juce::StringArray namesOf(const ChangeManager& changeManager, Mode mode);
    // Shows the picker below the anchor as a temporary window and runs it
    // modally; the number of steps picked, 0 for none.
    static int run(juce::Component* anchor, Mode mode, const juce::StringArray& names);
    // Called with the picker once it is on the desktop, before its modal
    // loop runs (tests watch it through this).
    static std::function<void(UndoRedoSelection&)> shownHook;

    Mode getMode() const { return mode; }
    juce::Label& getStatusLabel() { return statusLabel; }
    juce::Viewport& getViewport() { return viewport; }
    CommandListComponent& getCommandList() { return *commandList; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void inputAttemptWhenModal() override;
    // Escape closes the picker without applying anything.
    bool keyPressed(const juce::KeyPress& key) override;

private:
    friend class CommandListComponent;
    void showCount(int count);

    Mode mode;
    juce::Label statusLabel;
    juce::Viewport viewport;
    std::unique_ptr<CommandListComponent> commandList;
};
} // namespace velk
