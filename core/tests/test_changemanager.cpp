#include "core/ChangeManager.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using velk::ChangeManager;

namespace
{
// A document whose whole content is one string.
class TextDocument : public ChangeManager
{
public:
    std::string text;
    int contentChanged = 0;
    std::vector<std::pair<bool, std::string>> rollbacks;

    Variant getContentAsVariant() override { return Variant(text); }
    void setContentFromVariant(const Variant& v) override { text = v.get<std::string>(); }
    void onContentChanged() override { ++contentChanged; }
    void onRollback(bool flag, const std::string& t) override { rollbacks.emplace_back(flag, t); }

    void edit(const std::string& name, const std::string& newText)
    {
        initChange(true, name);
        text = newText;
        commitChange();
    }
    int saved() const { return savedPosition; }
};

using Names = std::list<std::string>;
} // namespace

TEST(ChangeManager, UndoRedoBySteps)
{
    TextDocument doc;
    doc.edit("A", "a");
    doc.edit("B", "ab");
    doc.edit("C", "abc");
    EXPECT_EQ(doc.getUndoNames(), (Names { "C", "B", "A" }));
    EXPECT_TRUE(doc.getRedoNames().empty());

    EXPECT_TRUE(doc.undo(2));
    EXPECT_EQ(doc.text, "a");
    EXPECT_EQ(doc.getUndoNames(), (Names { "A" }));
    EXPECT_EQ(doc.getRedoNames(), (Names { "B", "C" }));

    // the states keep their names while their contents swap
    EXPECT_EQ(doc.getRedoStates().back().name, "B");
    EXPECT_EQ(doc.getRedoStates().back().content.get<std::string>(), "ab");
    EXPECT_FALSE(doc.getRedoStates().back().isNull);

    EXPECT_FALSE(doc.undo(2)); // only one left: nothing happens
    EXPECT_EQ(doc.text, "a");
    EXPECT_FALSE(doc.redo(3));

    EXPECT_TRUE(doc.redo(1));
    EXPECT_EQ(doc.text, "ab");
    EXPECT_TRUE(doc.redo(1));
    EXPECT_EQ(doc.text, "abc");
    EXPECT_EQ(doc.getUndoNames(), (Names { "C", "B", "A" }));

    EXPECT_TRUE(doc.undo(3));
    EXPECT_EQ(doc.text, "");
    EXPECT_TRUE(doc.redo(3));
    EXPECT_EQ(doc.text, "abc");

    // undo(0) succeeds, changes nothing and still announces once
    const int before = doc.contentChanged;
    EXPECT_TRUE(doc.undo(0));
    EXPECT_EQ(doc.contentChanged, before + 1);
    EXPECT_EQ(doc.text, "abc");

    // a new change after an undo drops every redo entry
    doc.undo(2);
    doc.edit("D", "aD");
    EXPECT_TRUE(doc.getRedoNames().empty());
    EXPECT_EQ(doc.getUndoNames(), (Names { "D", "A" }));
    doc.undo(1);
    EXPECT_EQ(doc.text, "a");
}

TEST(ChangeManager, NestingRecordsOnlyTheOutermost)
{
    TextDocument doc;
    EXPECT_TRUE(doc.initChange(true, "X"));
    doc.text = "x";
    EXPECT_TRUE(doc.initChange(true, "Y"));
    doc.text = "xy";
    EXPECT_TRUE(doc.commitChange());
    EXPECT_EQ(doc.getChangeDepth(), 1);
    EXPECT_TRUE(doc.commitChange());
    EXPECT_EQ(doc.getUndoNames(), (Names { "X" }));
    EXPECT_EQ(doc.contentChanged, 2); // every commit announces

    EXPECT_FALSE(doc.commitChange()); // nothing open: no announcement
    EXPECT_EQ(doc.contentChanged, 2);

    doc.undo(1);
    EXPECT_EQ(doc.text, "");

    // a change without a snapshot is counted, leaves no entry, clears redo
    ASSERT_EQ(doc.getRedoNames(), (Names { "X" }));
    const int before = doc.contentChanged;
    doc.initChange(false, "silent");
    EXPECT_TRUE(doc.commitChange());
    EXPECT_TRUE(doc.getUndoNames().empty());
    EXPECT_TRUE(doc.getRedoNames().empty());
    EXPECT_EQ(doc.contentChanged, before + 1);
}

TEST(ChangeManager, PropertySnapshotTravelsWithTheChange)
{
    TextDocument doc;
    velk::PropertyContainer selection;
    selection.setProperty(2, 20, false);
    selection.setProperty(1, std::string("left"), false);
    doc.initChange(true, "Cut", selection);
    doc.text = "cut";
    doc.commitChange();

    const auto& entry = doc.getUndoStates().back();
    EXPECT_EQ(entry.propertySnapshot.getProperty<int>(2, 0), 20);
    EXPECT_EQ(entry.propertySnapshot.getProperty<std::string>(1, ""), "left");
    EXPECT_EQ(entry.propertySnapshot.getNumListeners(), 0u);

    doc.undo(1);
    const auto& redoEntry = doc.getRedoStates().back();
    EXPECT_EQ(redoEntry.name, "Cut");
    EXPECT_EQ(redoEntry.propertySnapshot.getProperty<int>(2, 0), 20);
    doc.redo(1);
    EXPECT_EQ(doc.getUndoStates().back().propertySnapshot.getProperty<std::string>(1, ""), "left");

    ChangeManager::ContentState none;
    EXPECT_TRUE(none.isNull);
}

TEST(ChangeManager, RollbackRestoresOnlyItsOwnSnapshot)
{
    TextDocument doc;
    doc.edit("A", "a");

    doc.initChange(true, "B");
    doc.text = "ab";
    doc.initChange(true, "inner");
    doc.rollbackChange(); // nested: only the depth drops
    EXPECT_EQ(doc.text, "ab");
    EXPECT_EQ(doc.getChangeDepth(), 1);
    doc.rollbackChange(true, "why");
    EXPECT_EQ(doc.text, "a");
    EXPECT_EQ(doc.getUndoNames(), (Names { "A" }));
    ASSERT_EQ(doc.rollbacks.size(), 2u);
    EXPECT_EQ(doc.rollbacks[1], (std::pair<bool, std::string>(true, "why")));

    // rolling back a change opened without a snapshot must not undo change A
    doc.initChange(false, "unrecorded");
    doc.text = "a?";
    doc.rollbackChange();
    EXPECT_EQ(doc.getUndoNames(), (Names { "A" }));
    EXPECT_EQ(doc.text, "a?");

    // rollbacks beyond the open changes are ignored
    const size_t calls = doc.rollbacks.size();
    doc.rollbackChange();
    EXPECT_EQ(doc.rollbacks.size(), calls);
    EXPECT_EQ(doc.getChangeDepth(), 0);
}

TEST(ChangeManager, ModifiedAgainstSavedPosition)
{
    TextDocument doc;
    EXPECT_FALSE(doc.isModified());
    doc.edit("A", "a");
    doc.edit("B", "ab");
    doc.edit("C", "abc");
    EXPECT_TRUE(doc.isModified());
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());

    doc.undo(1);
    EXPECT_TRUE(doc.isModified());
    doc.redo(1);
    EXPECT_FALSE(doc.isModified());

    // a new change after undoing past the save: the saved state is gone
    doc.undo(1);
    doc.edit("D", "abD");
    EXPECT_EQ(doc.saved(), -1);
    EXPECT_TRUE(doc.isModified());
    doc.undo(1);
    EXPECT_TRUE(doc.isModified()); // even at the same entry count
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());

    // an unrecorded change on a document with entries at the saved position
    doc.initChange(false, "x");
    doc.commitChange();
    EXPECT_EQ(doc.saved(), -1);

    // on a document without entries the saved position stays
    TextDocument fresh;
    fresh.initChange(false, "x");
    fresh.commitChange();
    EXPECT_EQ(fresh.saved(), 0);
    EXPECT_FALSE(fresh.isModified());
}

// markModified makes no reachable state the saved one; clearHistory drops
// both lists, keeps the content and counts it as saved, but not while a
// change is open.
TEST(ChangeManager, MarkModifiedAndClearHistory)
{
    TextDocument doc;
    doc.markModified();
    EXPECT_TRUE(doc.isModified()); // also with no entries at all
    doc.edit("A", "a");
    doc.edit("B", "ab");
    doc.markSaved();
    doc.markModified();
    EXPECT_TRUE(doc.isModified());
    doc.undo(1);
    EXPECT_TRUE(doc.isModified());
    doc.redo(1);
    EXPECT_TRUE(doc.isModified()); // back at the old save: still modified
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());

    doc.undo(1);
    doc.initChange(true, "open");
    EXPECT_FALSE(doc.clearHistory());
    EXPECT_EQ(doc.getRedoNames(), Names({"B"}));
    doc.commitChange();

    EXPECT_TRUE(doc.clearHistory());
    EXPECT_TRUE(doc.getUndoNames().empty());
    EXPECT_TRUE(doc.getRedoNames().empty());
    EXPECT_EQ(doc.text, "a");
    EXPECT_FALSE(doc.isModified());
    EXPECT_FALSE(doc.undo(1));
    doc.edit("C", "ac");
    EXPECT_TRUE(doc.isModified());
    doc.undo(1);
    EXPECT_FALSE(doc.isModified());
}

// A snapshot that throws leaves no open change and no entry behind; an undo
// whose restore throws leaves both lists as they were.
TEST(ChangeManager, ThrowingSnapshotsLeaveListsConsistent)
{
    struct Fragile : TextDocument
    {
        bool failGet = false, failSet = false;
        Variant getContentAsVariant() override
        {
            if (failGet) throw std::runtime_error("snapshot");
            return TextDocument::getContentAsVariant();
        }
        void setContentFromVariant(const Variant& v) override
        {
            if (failSet) throw std::runtime_error("restore");
            TextDocument::setContentFromVariant(v);
        }
    } doc;
    doc.edit("A", "a");
    doc.failGet = true;
    EXPECT_THROW(doc.initChange(true, "B"), std::runtime_error);
    EXPECT_EQ(doc.getChangeDepth(), 0);
    EXPECT_EQ(doc.getUndoNames(), (Names { "A" }));
    doc.failGet = false;
    doc.failSet = true;
    EXPECT_THROW(doc.undo(1), std::runtime_error);
    EXPECT_EQ(doc.getUndoNames(), (Names { "A" }));
    EXPECT_TRUE(doc.getRedoNames().empty());
}
