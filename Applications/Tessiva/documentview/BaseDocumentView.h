#pragma once

// Base of every document shown in a tab of the main window: a wave editor
// view, a multitrack or CD project view, a wizard. It holds what the main
// window needs of any document without knowing its kind.

#include "workspace/base/DockableComponent.h"
#include "workspace/base/ToolbarItem.h"

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace velk
{
namespace audio
{
class BaseAudioProcessor;
}

class AbstractMenuItem;
class BaseDocumentView;
class ChangeManager;

// Which history the undo and redo picker lists.
enum class UndoRedoMode : int
{
    undo = 0,
    redo = 1
};

// The document tab pane, as its views see it.
class BaseDocumentViewContainer
{
public:
    virtual ~BaseDocumentViewContainer() = default;
    // A view's name or modified state changed.
    virtual void documentNameUpdated() = 0;
    // Closes the view's tab; true when it was closed.
    virtual bool closeDocument(BaseDocumentView* view) = 0;
    // The tabs that are document views, in tab order.
    virtual std::list<BaseDocumentView*> getDocumentViews() = 0;
};

class BaseDocumentView : public DockableComponent
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onContentChanged(BaseDocumentView* view) = 0;
    };

    BaseDocumentView();
    ~BaseDocumentView() override;

    // A new menu tree owned by the caller; null lets the main window build its default menu.
    virtual AbstractMenuItem* createMenu();
    // True when the view may close. A modified view asks the user first:
    // yes saves (and closes only when that worked), no closes, cancel keeps it.
    virtual bool queryClose();
    virtual juce::File getSourceFile();
    virtual bool isContentModified();
    // Refreshes the state of the view's commands.
    virtual void updateCommandStatus();
    // Saves to the file the document belongs to (or asks for one); true when saved.
    virtual bool saveToDefault() = 0;
    // Fills holder with the entries of a dynamic menu item; false when there are none.
    virtual bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName);
    // Empty: the main window shows its default toolbar.
    virtual std::vector<ToolbarItem> getToolbarItems();
    // Tells every listener, in order of registration, on the message thread.
    virtual void notifyContentChanged();
    // Opens the processor's apply window on this view's content, as the
    // view's own effect commands do; false when the view has none to give.
    virtual bool showApplyWindowFor(std::shared_ptr<audio::BaseAudioProcessor> processor);

    // Shows the undo or redo history picker below the anchor, runs it modally
    // and undoes or redoes the picked number of steps. Defined with the picker
    // in the toolkit.
    void showUndoRedoSelection(juce::Component* anchor, ChangeManager& changeManager, UndoRedoMode mode);

    // The question of queryClose, for tests: returns 1 yes, 2 no, 0 cancel.
    using QuestionHook = std::function<int(const juce::String& title, const juce::String& message)>;
    static QuestionHook questionHook;

    // Whether the view's tab is the current one; a view outside a tab pane
    // counts as current. Becoming current calls becameCurrent.
    void setCurrent(bool current);
    bool isCurrent() const noexcept { return m_current; }

    // Set by whoever adds the view as a tab; not owned.
    BaseDocumentViewContainer* documentContainer = nullptr;
    // Message thread only; not owned.
    std::list<Listener*> listeners;

protected:
    // What a view shares with the whole application (such as the engine's
    // time format) is taken up again here.
    virtual void becameCurrent() {}

private:
    bool m_current = true;
};

} // namespace velk
