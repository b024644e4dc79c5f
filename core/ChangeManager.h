#pragma once

// Undo and redo base of editable documents. Undo works by whole-content
// snapshots: when a change opens, the document hands over its content as a
// Variant; undo and redo exchange the current content with a stored one.
// Changes nest and only the outermost one is recorded, under its name.
//
// No lock: callers serialise opening and closing changes, undo, redo and
// reading the lists.

#include "core/PropertyContainer.h"
#include "core/Variant.h"

#include <atomic>
#include <list>
#include <string>

namespace velk
{

class ChangeManager
{
public:
    // One recorded state: content, the change's name and the properties the
    // document gave with it (for example the selection at the time).
    struct ContentState
    {
        // An empty state (isNull true), for readers with nothing to hand back.
        ContentState();
        ContentState(const Variant& content, const std::string& name);
        // Copies the properties' entries in ascending id order; the snapshot
        // shares their held values and has no listeners.
        ContentState(const Variant& content, const std::string& name, const PropertyContainer& properties);
        ContentState(const ContentState& other);
        ContentState& operator=(const ContentState& other);

        bool isNull = false;
        Variant content;
        PropertyContainer propertySnapshot;
        std::string name;
    };

    ChangeManager() = default;
    ChangeManager(const ChangeManager&) = delete;
    ChangeManager& operator=(const ChangeManager&) = delete;
    virtual ~ChangeManager();

    // A snapshot of the document's whole content.
    virtual Variant getContentAsVariant() = 0;
    // Replaces the document's content by an earlier snapshot.
    virtual void setContentFromVariant(const Variant& content) = 0;
    // True when the content differs from the last saved one.
    virtual bool isModified();
    // Called after every commit of an open change and once per undo/redo.
    virtual void onContentChanged() {}
    // Called by every rollback of an open change, with its two arguments.
    virtual void onRollback(bool flag, const std::string& text) { (void) flag; (void) text; }

    // Opens a change. When none is open and record is set, the current
    // content is recorded under name. Always true.
    bool initChange(bool record, const std::string& name);
    bool initChange(bool record, const std::string& name, const PropertyContainer& properties);
    // Closes the innermost open change; false when none was open.
    bool commitChange();
    // Closes the innermost open change; when it was the outermost and it
    // recorded a snapshot, the content from before it is restored and its
    // entry removed.
    void rollbackChange(bool flag = false, const std::string& text = {});
    // Closes the innermost open change without recording it: when it was
    // the outermost and it recorded a snapshot, the snapshot is dropped and
    // the content stays as it is. False when none was open.
    bool discardChange();

    // Undo or redo `steps` changes; false (nothing done) when there are fewer.
    bool undo(int steps);
    bool redo(int steps);

    // Names of the undoable changes, the next one to undo first.
    std::list<std::string> getUndoNames() const;
    // Names of the redoable changes, the next one to redo first.
    std::list<std::string> getRedoNames() const;

    // Records that the current state is the saved one.
    void markSaved();
    // Records that no reachable state is the saved one: isModified stays
    // true until the next markSaved.
    void markModified();
    // Empties the undo and redo lists; the current state becomes the saved
    // one. Refused (false) while a change is open.
    bool clearHistory();

    // The recorded states, oldest first (the back entry is undone or redone next).
    const std::list<ContentState>& getUndoStates() const { return undoStates; }
    const std::list<ContentState>& getRedoStates() const { return redoStates; }
    int getChangeDepth() const { return changeDepth.load(); }

protected:
    int savedPosition = 0; // undo entries at the last save; -1 when unreachable
    std::list<ContentState> undoStates;
    std::list<ContentState> redoStates;
    std::atomic<int> changeDepth { 0 };

private:
    bool openChange(bool record, const std::string& name, const PropertyContainer* properties);
    // Whether the outermost open change recorded a snapshot.
    bool outermostRecorded = false;
};

} // namespace velk
