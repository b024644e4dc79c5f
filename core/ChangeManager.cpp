/*
 * Keeps whole-content snapshots in an undo and a redo list and moves the document between them.
 * initChange stores the content as it was before the edit, and commitChange, rollbackChange or
 * discardChange closes the change; changeDepth counts the nesting, so nested changes add no
 * entries. Undo and redo swap the live content with the back entry of one list and push the
 * replaced content onto the other. The saved state is remembered as a length of the undo list,
 * which isModified compares with the present length.
 */
#include "core/ChangeManager.h"

namespace velk
{

ChangeManager::ContentState::ContentState() : isNull(true) {}

ChangeManager::ContentState::ContentState(const Variant& c, const std::string& n) : content(c), name(n) {}

ChangeManager::ContentState::ContentState(const Variant& c, const std::string& n, const PropertyContainer& properties)
    : content(c), name(n)
{
    for (const auto& [id, value] : properties.getValues())
        propertySnapshot.setProperty(id, value, true);
}

ChangeManager::ContentState::ContentState(const ContentState& other)
    : isNull(other.isNull), content(other.content), propertySnapshot(other.propertySnapshot), name(other.name)
{
}

ChangeManager::ContentState& ChangeManager::ContentState::operator=(const ContentState& other)
{
    if (this != &other)
    {
        isNull = other.isNull;
        content = other.content;
        propertySnapshot = other.propertySnapshot;
        name = other.name;
    }
    return *this;
}

ChangeManager::~ChangeManager()
{
    undoStates.clear();
    redoStates.clear();
}

bool ChangeManager::openChange(bool record, const std::string& name, const PropertyContainer* properties)
{
    if (changeDepth.load() == 0)
    {
        // A commit leaves this flag set. Without the reset, rolling back an unrecorded change
        // would take the entry of the change before it.
        outermostRecorded = false;
        if (record)
        {
            // Taken before the depth rises, so a throwing snapshot leaves no open change.
            Variant content = getContentAsVariant();
            if (properties != nullptr)
                undoStates.emplace_back(content, name, *properties);
            else
                undoStates.emplace_back(content, name);
            outermostRecorded = true;
        }
    }
    // Nested calls only count. If the outermost change was opened without record, an inner one
    // that asks for it still stores nothing.
    ++changeDepth;
    return true;
}

bool ChangeManager::initChange(bool record, const std::string& name)
{
    return openChange(record, name, nullptr);
}

bool ChangeManager::initChange(bool record, const std::string& name, const PropertyContainer& properties)
{
    return openChange(record, name, &properties);
}

bool ChangeManager::commitChange()
{
    if (changeDepth.load() <= 0)
        return false;
    if (--changeDepth == 0)
    {
        // Redo entries are dropped at the commit and not at the opening, so a change that is
        // rolled back or discarded leaves redo usable.
        redoStates.clear();
        // The saved state can no longer be reached once a new change replaces the path to it.
        // Saved at 3 entries, undone to 2, then changed again gives 3 entries; without the -1 the
        // new content would pass as saved.
        if (!undoStates.empty() && savedPosition >= int(undoStates.size()))
            savedPosition = -1;
    }
    onContentChanged();
    return true;
}

void ChangeManager::rollbackChange(bool flag, const std::string& text)
{
    if (changeDepth.load() <= 0)
        return;
    // Rolling back a nested change restores nothing by itself; its edits go only if the outermost
    // change is rolled back as well.
    if (--changeDepth == 0 && outermostRecorded && !undoStates.empty())
    {
        // A change opened without a snapshot has no entry of its own: the
        // back entry then belongs to an earlier change and must stay.
        outermostRecorded = false;
        setContentFromVariant(undoStates.back().content);
        undoStates.pop_back();
    }
    onRollback(flag, text);
}

bool ChangeManager::discardChange()
{
    if (changeDepth.load() <= 0)
        return false;
    // Neither onContentChanged nor onRollback is called here, unlike in the other two ways of
    // closing.
    if (--changeDepth == 0 && outermostRecorded && !undoStates.empty())
    {
        outermostRecorded = false;
        undoStates.pop_back();
    }
    return true;
}

bool ChangeManager::undo(int steps)
{
    // Checked before the first step, so a request is carried out whole or not at all. Zero steps
    // pass and only trigger onContentChanged.
    if (int(undoStates.size()) < steps)
        return false;
    for (int i = 0; i < steps; ++i)
    {
        ContentState& back = undoStates.back();
        // The entry keeps its name and properties while its content is exchanged. With entries
        // A:c0 and B:c1 and live content c2, one undo makes c1 live and puts B:c2 on the redo
        // list.
        ContentState current(getContentAsVariant(), back.name);
        current.propertySnapshot = back.propertySnapshot;
        setContentFromVariant(back.content);
        redoStates.push_back(std::move(current));
        undoStates.pop_back();
    }
    onContentChanged();
    return true;
}

bool ChangeManager::redo(int steps)
{
    if (int(redoStates.size()) < steps)
        return false;
    for (int i = 0; i < steps; ++i)
    {
        ContentState& back = redoStates.back();
        ContentState current(getContentAsVariant(), back.name);
        current.propertySnapshot = back.propertySnapshot;
        setContentFromVariant(back.content);
        undoStates.push_back(std::move(current));
        redoStates.pop_back();
    }
    onContentChanged();
    return true;
}

std::list<std::string> ChangeManager::getUndoNames() const
{
    std::list<std::string> names;
    // Pushing to the front reverses the oldest-first order: entries A, B give B, A.
    for (const ContentState& s : undoStates)
        names.push_front(s.name);
    return names;
}

std::list<std::string> ChangeManager::getRedoNames() const
{
    std::list<std::string> names;
    for (const ContentState& s : redoStates)
        names.push_front(s.name);
    return names;
}

bool ChangeManager::isModified()
{
    return savedPosition != int(undoStates.size());
}

void ChangeManager::markSaved()
{
    savedPosition = int(undoStates.size());
}

void ChangeManager::markModified()
{
    savedPosition = -1;
}

bool ChangeManager::clearHistory()
{
    // The open change may own the back entry, which a later rollback needs to restore the content.
    if (changeDepth.load() > 0)
        return false;
    undoStates.clear();
    redoStates.clear();
    savedPosition = 0;
    return true;
}

} // namespace velk
