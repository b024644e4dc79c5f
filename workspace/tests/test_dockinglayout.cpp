// Saving and loading the arrangement as layout XML and layout files, and the
// reader's answers to files that are not what they claim.
#include "workspace/ComponentDock.h"
#include "workspace/FloatingDockWindow.h"
#include "workspace/NativeFileChooser.h"

#include "GuiTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "support/DockTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velk;
using velk::docktest::Panel;

namespace
{
// Fixture shared by the tests below. Layout text refers to panels by name only, so the four panels
// are registered with the root dock before a test loads anything. Tests then either build a tree
// with arrange() or feed hand-written markup through load().
class DockingLayout : public docktest::RootDockTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the loop writes into root.
        RootDockTest::SetUp();
        // The key is the dock name that CONTENT and FLOATING elements carry in NAME. Names with no
        // entry, such as "nobody" in the tests below, are left out of a loaded arrangement.
        for (auto* p : {&a, &b, &c, &d})
            root->dockables[p->dockName] = p;
    }
    // The arrangement of the tests: A left of a column of the documents over
    // tabs B, C (C selected), and D floating.
    void arrange()
    {
        // ASSERT macros return from the function they stand in, which is why this helper returns
        // void.
        auto* dockA = root->dock(DockPosition::left, &a, ResizeMode::proportional);
        ASSERT_NE(dockA, nullptr);
        // (A split's pane has an empty dock name too, so search by parent.)
        auto* docs = dynamic_cast<ComponentDock*>(documents.getParentComponent());
        ASSERT_NE(docs, nullptr);
        // Splitting the documents' own dock rather than root puts B under the documents only and
        // leaves A at full height. The dock returned holds B, so docking C at its center turns it
        // into tabs.
        auto* dockB = docs->dock(DockPosition::down, &b, ResizeMode::proportional);
        dockB->dock(DockPosition::center, &c, ResizeMode::proportional);
        root->dock(DockPosition::floating, &d, ResizeMode::proportional);
    }
    // Returns false both when the text is refused by the parser and when the root dock refuses the
    // element. The element is destroyed on return, so a loaded arrangement cannot depend on it
    // afterwards.
    bool load(const juce::String& text)
    {
        auto xml = layout::parseText(text);
        return xml != nullptr && root->loadStateFromXml(xml.get());
    }

    Panel a{"A", 300, 200}, b{"B", 250, 160}, c{"C", 200, 100}, d{"D", 180, 120};
    uitest::TempFolder folder;
};
} // namespace

TEST_F(DockingLayout, WritesTheTreeAsNodes)
{
    arrange();
    // The caller owns the element that createStateXml() returns.
    std::unique_ptr<juce::XmlElement> xml(root->createStateXml());
    ASSERT_EQ(xml->getTagName(), "MAIN");
    auto* top = xml->getFirstChildElement();
    // The dock tree is the first child of MAIN; floating windows come after it. A vertical split
    // sets its children side by side, a horizontal one stacks them.
    ASSERT_EQ(top->getTagName(), "VERTICAL-SPLIT");
    EXPECT_EQ(top->getIntAttribute("RESIZE-MODE"), 1);
    EXPECT_EQ(top->getIntAttribute("WIDTH"), 1000);
    EXPECT_EQ(top->getIntAttribute("HEIGHT"), 700);
    ASSERT_EQ(top->getNumChildElements(), 2);
    EXPECT_EQ(top->getChildElement(0)->getTagName(), "CONTENT");
    EXPECT_EQ(top->getChildElement(0)->getStringAttribute("NAME"), "A");
    auto* column = top->getChildElement(1);
    ASSERT_EQ(column->getTagName(), "HORIZONTAL-SPLIT");
    // The documents are written with an empty name, and the loading tests use the same empty name
    // to bring them back.
    EXPECT_EQ(column->getChildElement(0)->getStringAttribute("NAME"), "");
    auto* tabs = column->getChildElement(1);
    ASSERT_EQ(tabs->getTagName(), "TABS");
    // The index counts from zero, so 1 is C, the tab docked last.
    EXPECT_EQ(tabs->getIntAttribute("SELECTEDINDEX"), 1);
    // Attributes are checked by place as well as by value, so changing the order in which the
    // writer sets them fails this test even though the XML would mean the same.
    EXPECT_EQ(tabs->getAttributeName(0), "SELECTEDINDEX");
    EXPECT_EQ(tabs->getAttributeName(1), "RESIZE-MODE");
    EXPECT_EQ(tabs->getChildElement(0)->getStringAttribute("NAME"), "B");
    EXPECT_EQ(tabs->getChildElement(1)->getStringAttribute("NAME"), "C");
    auto* floating = xml->getChildElement(1);
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(floating->getTagName(), "FLOATING");
    EXPECT_EQ(floating->getStringAttribute("NAME"), "D");
    EXPECT_TRUE(floating->getStringAttribute("POSITION").isNotEmpty());
}

TEST_F(DockingLayout, LayoutFileRoundTrip)
{
    VELK_NEED_TOOLS("xmllint");
    arrange();
    std::unique_ptr<juce::XmlElement> before(root->createStateXml());
    const auto file = folder.file("mine.zelyt");
    ASSERT_TRUE(root->saveLayoutFile(file));
    std::string out;
    // A second, independent parser has to accept the file. Exit code 0 means it is well formed;
    // otherwise its output is shown with the failure.
    EXPECT_EQ(uitest::run({"xmllint", "--noout", file.getFullPathName().toStdString()}, &out), 0) << out;
    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // With each CRLF pair taken out, only a bare line feed could remain: "a\r\nb\n" would become
    // "ab\n" and fail.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    auto document = juce::parseXML(text);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getTagName(), "WORKSPACE-LAYOUT");
    ASSERT_EQ(document->getNumChildElements(), 1);
    EXPECT_EQ(document->getChildElement(0)->getTagName(), "MAIN");

    // The file is loaded over the arrangement it was saved from, so the panels are still docked
    // and D still floats when the reader starts.
    ASSERT_TRUE(root->loadLayoutFile(file));
    std::unique_ptr<juce::XmlElement> after(root->createStateXml());
    // The false argument makes the order of attributes count in the comparison.
    EXPECT_TRUE(before->isEquivalentTo(after.get(), false)) << before->toString() << "\n" << after->toString();
    // Still one window: loading replaces the floating window for D instead of adding a second.
    EXPECT_EQ(root->floatingWindows.size(), 1u);
    EXPECT_EQ(root->floatingWindows.front()->panel.getComponent(), &d);
    auto* tabs = dynamic_cast<TabPane*>(c.getParentComponent());
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->selectedTab, &c);
}

TEST_F(DockingLayout, TabsComeBackWithTheirSelection)
{
    struct Case
    {
        const char* attribute;
        const char* expectedSelected; // "" none
    };
    // With three tabs built, index 1 selects B, while 5 and -1 lie outside 0 to 2 and select
    // nothing. A missing attribute counts as 0 and selects A.
    const Case cases[] = {{" SELECTEDINDEX=\"1\"", "B"}, {" SELECTEDINDEX=\"5\"", ""}, {" SELECTEDINDEX=\"-1\"", ""},
                          {"", "A"}};
    for (const auto& k : cases)
    {
        // Four children give three tabs: the lower-case content tag is accepted, and "nobody" is
        // skipped because no panel has that name.
        const juce::String text = juce::String("<MAIN><TABS") + k.attribute
                                  + " RESIZE-MODE=\"1\" WIDTH=\"600\" HEIGHT=\"400\"><CONTENT NAME=\"A\"/>"
                                    "<CONTENT NAME=\"B\"/><content NAME=\"C\"/><CONTENT NAME=\"nobody\"/></TABS></MAIN>";
        ASSERT_TRUE(load(text)) << text;
        auto* pane = root->getTabPane();
        ASSERT_NE(pane, nullptr);
        // TABS directly under MAIN makes the root dock itself tabbed, with no split around it.
        EXPECT_EQ(root->dockType, DockType::tabbed);
        ASSERT_EQ(pane->getNumTabs(), 3);
        EXPECT_EQ(pane->getTabComponent(0), &a);
        EXPECT_EQ(pane->getTabComponent(2), &c);
        // No selection is turned into an empty string so that it can be compared with the table.
        EXPECT_EQ(pane->selectedTab == nullptr ? juce::String() : pane->selectedTab->getName(), k.expectedSelected)
            << k.attribute;
        // A rebuilt pane must be wired as one made by docking is: it points back to its dock and
        // has that dock among its listeners.
        EXPECT_EQ(pane->dock, root.get());
        EXPECT_NE(std::find(pane->listeners.begin(), pane->listeners.end(), root.get()), pane->listeners.end());
        // Without the documents' CONTENT they are not in the arrangement.
        EXPECT_FALSE(documents.isShowing());
    }
}

TEST_F(DockingLayout, SplitChildrenGetTheirSavedSizePlusHalfTheSplitter)
{
    // In a horizontal split the HEIGHT values are the sizes that matter. The two known panels fill
    // the split: 516 + 184 = 700.
    ASSERT_TRUE(load("<MAIN><HORIZONTAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"700\">"
                     "<CONTENT NAME=\"\" RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"516\"/>"
                     "<CONTENT NAME=\"unknown\" RESIZE-MODE=\"0\" WIDTH=\"1000\" HEIGHT=\"100\"/>"
                     "<CONTENT NAME=\"B\" RESIZE-MODE=\"0\" WIDTH=\"1000\" HEIGHT=\"184\"/>"
                     "<VERTICAL-SPLIT WIDTH=\"1000\" HEIGHT=\"50\"><CONTENT NAME=\"gone\"/></VERTICAL-SPLIT>"
                     "<SOMETHING NAME=\"A\"/></HORIZONTAL-SPLIT></MAIN>"));
    auto* split = root->getSplitPane();
    ASSERT_NE(split, nullptr);
    // The unknown panel and the unknown tag are left out; the split none of
    // whose children can be built stays as an empty split.
    ASSERT_EQ(split->panels.size(), 3u);
    auto it = split->panels.begin();
    // Each child gets 2 added to its saved height: 516 becomes 518 here, and 184 becomes 186 for
    // B.
    EXPECT_EQ(it->preferredSize, 518);
    EXPECT_EQ(it->resizeMode, ResizeMode::fill);
    ++it;
    EXPECT_EQ(it->preferredSize, 186);
    EXPECT_EQ(dynamic_cast<ComponentDock*>(it->component)->content, &b);
    ++it;
    auto* empty = dynamic_cast<ComponentDock*>(it->component);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->dockType, DockType::verticalSplit);
    EXPECT_TRUE(empty->getSplitPane()->panels.empty());
    // The CONTENT with the empty name put the documents back, inside a split pane this time, and
    // root still keeps them as its base content.
    EXPECT_TRUE(documents.isVisible());
    EXPECT_EQ(root->baseContent, &documents);
}

TEST_F(DockingLayout, RefusesAnythingButMainAndKeepsTheTree)
{
    arrange();
    std::unique_ptr<juce::XmlElement> before(root->createStateXml());
    // The tag must match MAIN exactly: lower case, a layout file's outer element and a longer name
    // that starts with MAIN are all refused.
    for (const char* text : {"<main><CONTENT NAME=\"A\"/></main>", "<WORKSPACE-LAYOUT/>", "<MAINS/>"})
    {
        auto xml = juce::parseXML(text);
        EXPECT_FALSE(root->loadStateFromXml(xml.get())) << text;
    }
    EXPECT_FALSE(root->loadStateFromXml(nullptr));
    std::unique_ptr<juce::XmlElement> after(root->createStateXml());
    // A refusal has to come before anything is taken down, so the tree reads the same as before
    // and the floating window survives.
    EXPECT_TRUE(before->isEquivalentTo(after.get(), false));
    EXPECT_EQ(root->floatingWindows.size(), 1u);
}

TEST_F(DockingLayout, LayoutFilesAreFoundByTheirMainChild)
{
    struct Case
    {
        const char* text;
        bool loads;
    };
    // The outer element may have any name, but its child must be MAIN in capitals, unlike the
    // content and floating tags, which load in lower case too. The case that loads stands first
    // because the check after the loop relies on it.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?><OTHER-ROOT><MAIN><CONTENT NAME=\"A\"/></MAIN></OTHER-ROOT>", true},
        {"<WORKSPACE-LAYOUT><Main><CONTENT NAME=\"A\"/></Main></WORKSPACE-LAYOUT>", false},
        {"<WORKSPACE-LAYOUT><NOTMAIN/></WORKSPACE-LAYOUT>", false},
        {"<WORKSPACE-LAYOUT><MAIN>", false},
        {"not xml at all", false},
        {"", false},
    };
    for (const auto& k : cases)
    {
        const auto file = folder.file("case.zelyt");
        ASSERT_TRUE(file.replaceWithText(k.text));
        EXPECT_EQ(root->loadLayoutFile(file), k.loads) << k.text;
    }
    // A was placed by the first case and is still there, so none of the five failed loads
    // disturbed it.
    EXPECT_EQ(root->content, &a);
    EXPECT_FALSE(root->loadLayoutFile(folder.file("missing.zelyt")));
}

TEST_F(DockingLayout, LoadingReplacesEveryFloatingWindow)
{
    root->dock(DockPosition::floating, &c, ResizeMode::proportional);
    root->dock(DockPosition::floating, &d, ResizeMode::proportional);
    // A SafePointer becomes null when its component is deleted, which tells a destroyed window
    // from one that is merely hidden.
    juce::Component::SafePointer<FloatingDockWindow> oldC(root->floatingWindows.front());
    ASSERT_TRUE(load("<MAIN><CONTENT NAME=\"\"/><FLOATING NAME=\"D\" POSITION=\"40 50 300 200\"/>"
                     "<floating NAME=\"nobody\" POSITION=\"1 1 100 100\"/></MAIN>"));
    EXPECT_EQ(oldC.getComponent(), nullptr);
    ASSERT_EQ(root->floatingWindows.size(), 1u);
    auto* window = root->floatingWindows.front();
    EXPECT_EQ(window->panel.getComponent(), &d);
    // POSITION holds x, y, width and height, so "40 50 300 200" gives exactly this rectangle.
    EXPECT_EQ(window->getBounds(), juce::Rectangle<int>(40, 50, 300, 200));
    // C was floating before but is not named in the layout, so it ends up not shown.
    EXPECT_FALSE(c.isShowing());
    EXPECT_EQ(root->content, &documents);

    // Sizes beyond the display and unreadable positions stay on screen.
    for (const char* position : {"0 0 60000 60000", "garbage", "fs -5 -5 99999999 3"})
    {
        ASSERT_TRUE(load(juce::String("<MAIN><CONTENT NAME=\"\"/><FLOATING NAME=\"C\" POSITION=\"") + position
                         + "\"/></MAIN>"));
        ASSERT_EQ(root->floatingWindows.size(), 1u);
        // The user area is the part of the display left free by taskbars and menu bars, and the
        // window must be no larger than that.
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const auto r = root->floatingWindows.front()->getBounds();
        EXPECT_LE(r.getWidth(), area.getWidth()) << position;
        EXPECT_LE(r.getHeight(), area.getHeight()) << position;
        EXPECT_TRUE(c.isShowing()) << position;
    }
}

TEST_F(DockingLayout, AFirstChildThatYieldsNoDockLeavesTheBaseContent)
{
    arrange();
    // Only the first child of MAIN is read as the dock tree. In the last text that child is an
    // unknown tag, so the CONTENT for A behind it is not docked either.
    for (const char* text : {"<MAIN><CONTENT NAME=\"nobody\"/></MAIN>", "<MAIN><FLOATING NAME=\"D\"/></MAIN>", "<MAIN/>",
                             "<MAIN><UNKNOWN/><CONTENT NAME=\"A\"/></MAIN>"})
    {
        // Such a layout still counts as loaded: the old arrangement goes and the documents fill
        // the root dock. Only the first pass starts from arrange(); later ones start from that
        // result.
        ASSERT_TRUE(load(text)) << text;
        EXPECT_EQ(root->dockType, DockType::single) << text;
        EXPECT_EQ(root->content, &documents);
        EXPECT_EQ(documents.getParentComponent(), root.get());
        EXPECT_EQ(documents.getBounds(), root->getLocalBounds());
        EXPECT_FALSE(a.isShowing());
    }
}

TEST_F(DockingLayout, APanelNamedTwiceIsPlacedOnce)
{
    // The first mention in document order wins. A takes the first split place, so its tab and its
    // floating window are dropped; the second B and the second documents entry go the same way.
    // That leaves three split children and one tab.
    ASSERT_TRUE(load("<MAIN><VERTICAL-SPLIT WIDTH=\"1000\" HEIGHT=\"700\">"
                     "<CONTENT NAME=\"A\" WIDTH=\"200\" HEIGHT=\"700\"/>"
                     "<TABS WIDTH=\"300\" HEIGHT=\"700\"><CONTENT NAME=\"A\"/><CONTENT NAME=\"B\"/><CONTENT NAME=\"B\"/></TABS>"
                     "<CONTENT NAME=\"\" WIDTH=\"500\" HEIGHT=\"700\"/><CONTENT NAME=\"\" WIDTH=\"500\" HEIGHT=\"700\"/>"
                     "</VERTICAL-SPLIT><FLOATING NAME=\"A\" POSITION=\"0 0 100 100\"/></MAIN>"));
    auto* split = root->getSplitPane();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->panels.size(), 3u);
    auto* tabs = dynamic_cast<ComponentDock*>(std::next(split->panels.begin())->component)->getTabPane();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->getNumTabs(), 1);
    EXPECT_EQ(tabs->getTabComponent(0), &b);
    EXPECT_TRUE(root->floatingWindows.empty());
    EXPECT_EQ(dynamic_cast<ComponentDock*>(split->panels.front().component)->content, &a);
}

TEST_F(DockingLayout, DeepNestingIsRefusedBeforeParsing)
{
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<VERTICAL-SPLIT>";
    EXPECT_EQ(layout::parseText("<MAIN>" + deep + "</MAIN>"), nullptr);
    // An element built in memory that deep reads as far as the bound allows.
    auto main = std::make_unique<juce::XmlElement>("MAIN");
    // This pointer moves to each new child, so the loop builds one chain of 200 nested splits with
    // A at the very bottom.
    auto* at = main.get();
    for (int i = 0; i < 200; ++i)
        at = at->createNewChildElement("HORIZONTAL-SPLIT");
    at->createNewChildElement("CONTENT")->setAttribute("NAME", "A");
    EXPECT_TRUE(root->loadStateFromXml(main.get()));
    // The load succeeds, but A lies deeper than the reader goes and is not docked.
    EXPECT_FALSE(root->isDocked(&a));
    // Attribute values with markup characters do not confuse the bound.
    EXPECT_NE(layout::parseText("<MAIN><CONTENT NAME=\"a&gt;b/&gt;\"/><!-- <x><y> --></MAIN>"), nullptr);
}

TEST_F(DockingLayout, LayoutFilePanelsSaveAndLoadAndReportFailures)
{
    arrange();
    std::vector<std::pair<std::string, std::string>> warnings;
    // Collects the title and text of each warning so that they can be compared at the end.
    ComponentDock::warningHook = [&](const juce::String& t, const juce::String& m) {
        warnings.emplace_back(t.toStdString(), m.toStdString());
    };
    struct Asked
    {
        std::string title, folder;
        ui::FileChooserMode mode;
        std::list<files::FileFilter> filters;
    } asked{};
    // Both hooks capture by reference, so changing answer or confirm between calls decides what
    // the next chooser returns.
    std::string answer;
    bool confirm = true;
    // Stands in for the native dialog: it records how the chooser was set up, then returns true
    // with one path for a confirmed dialog, or false with no path for a cancelled one.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
        asked = {chooser.title, chooser.initialDirectory, mode, chooser.filters};
        if (confirm)
            chooser.results.push_back(answer);
        return confirm;
    };
    const auto start = folder.file("layouts");
    answer = folder.file("saved.zelyt").getFullPathName().toStdString();
    root->showSaveLayoutFileChooser(start);
    EXPECT_EQ(asked.title, "Save Tessiva Layout File");
    EXPECT_EQ(asked.mode, ui::FileChooserMode::saveFile);
    EXPECT_EQ(asked.folder, start.getFullPathName().toStdString());
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters.front().description, "Tessiva Layout File");
    // The extension is given without its dot.
    EXPECT_EQ(asked.filters.front().extensions, std::vector<std::string>{"zelyt"});
    ASSERT_TRUE(folder.file("saved.zelyt").existsAsFile());
    EXPECT_TRUE(warnings.empty());

    std::unique_ptr<juce::XmlElement> before(root->createStateXml());
    // A is taken out after saving, so finding it docked again shows that the file was really read.
    root->undock(&a);
    root->showLoadLayoutFileChooser(start);
    EXPECT_EQ(asked.title, "Load Tessiva Layout File");
    EXPECT_EQ(asked.mode, ui::FileChooserMode::openFile);
    EXPECT_TRUE(root->isDocked(&a));
    EXPECT_TRUE(warnings.empty());

    // A folder cannot be written, a text file is no layout, a relative answer names nothing.
    answer = folder.path().string();
    root->showSaveLayoutFileChooser(start);
    ASSERT_TRUE(folder.file("text.zelyt").replaceWithText("not a layout"));
    answer = folder.file("text.zelyt").getFullPathName().toStdString();
    root->showLoadLayoutFileChooser(start);
    answer = "relative.zelyt";
    root->showLoadLayoutFileChooser(start);
    // One failed save followed by two failed loads, in the order of the calls above.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Sorry, an error occurred :(", "Unable to save layout file"},
        {"Sorry, an error occurred :(", "Unable to load layout file"},
        {"Sorry, an error occurred :(", "Unable to load layout file"}};
    EXPECT_EQ(warnings, expected);
    // Cancelled panels do nothing.
    confirm = false;
    root->showLoadLayoutFileChooser(start);
    root->showSaveLayoutFileChooser(start);
    // The three earlier warnings are still the only ones: cancelling is not reported as a failure.
    EXPECT_EQ(warnings.size(), 3u);
    EXPECT_TRUE(root->isDocked(&a));
    // The hooks outlive this test but refer to its local variables, so they must be cleared before
    // it returns.
    ui::NativeFileChooser::showHook = nullptr;
    ComponentDock::warningHook = nullptr;
}
