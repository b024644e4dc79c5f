// Outside text offered as a docking layout (a layout file, a workspace file,
// the settings): reading and building it must never crash, hang or allocate
// without bound, and what is built must be a consistent tree in which no
// panel is placed twice.
#include "workspace/ComponentDock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
// A dockable panel with a fixed starting size, so that building a layout has real dimensions to
// work with.
struct Panel : velk::DockableComponent
{
    explicit Panel(const juce::String& name)
    {
        dockName = name;
        setName(name);
        setSize(100, 80);
    }
};

// The dock and panels shared by all inputs. Building them once keeps a run fast, but whatever an
// input changes has to be put back before the next one.
struct World
{
    World()
    {
        // No display: the tree is built from components only, never windows.
        ::setenv("DISPLAY", ":65535", 0);
        // Creates the message manager before any component exists, on the thread that will run the
        // inputs.
        juce::MessageManager::getInstance();
        root = std::make_unique<velk::ComponentDock>(nullptr, nullptr, velk::DockType::single, velk::ResizeMode::fill);
        root->setSize(1000, 700);
        root->setContent(&documents);
        for (const char* name : {"A", "B", "C", "Processing Chain"})
        {
            panels.push_back(std::make_unique<Panel>(name));
            // The dock finds panels by name through this map and gets plain pointers; the panels
            // vector owns them.
            root->dockables[name] = panels.back().get();
        }
    }
    Panel documents{""};
    std::vector<std::unique_ptr<Panel>> panels;
    std::unique_ptr<velk::ComponentDock> root;
};

World& world()
{
    // Allocated once and never deleted, so no component is torn down during static destruction,
    // when JUCE's own globals may be gone.
    static World* w = new World();
    return *w;
}

// Walks the dock tree and counts in seen how often each panel is shown. A single dock counts its
// content, a tabbed one the component of each tab, and any other must have a split pane.
void check(velk::ComponentDock* dock, std::map<juce::Component*, int>& seen, int depth)
{
    // Depth starts at 0 for the built root; one level beyond the reader's limit is still accepted,
    // anything deeper ends the run.
    if (depth > velk::layout::maximumDepth + 1)
        std::abort();
    if (dock->dockType == velk::DockType::single)
        ++seen[dock->content];
    else if (auto* tabs = dock->getTabPane())
        for (const auto& t : tabs->tabs)
            ++seen[t.component];
    else if (dock->getSplitPane() == nullptr)
        std::abort(); // a split dock that shows no split pane
    for (auto* child : dock->childDocks())
        check(child, seen, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& w = world();
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), int(size));
    auto document = velk::layout::parseText(text);
    if (document == nullptr)
        return 0;
    // Accepts a bare MAIN element as well as one nested in another document. The pointer leads
    // into document, which therefore has to stay alive until the tree is built.
    juce::XmlElement* main = document->hasTagName("MAIN") ? document.get() : velk::layout::findMain(*document);
    if (main == nullptr)
        return 0;
    const auto description = velk::layout::readMain(*main);
    // Nothing is built unless the reader accepted the text and found a root node in it.
    if (description && description->root)
    {
        // The dock tree of the first node; floating windows need a display.
        std::unique_ptr<velk::ComponentDock> built(w.root->dockXmlNode(main->getFirstChildElement()));
        if (built != nullptr)
        {
            std::map<juce::Component*, int> seen;
            check(built.get(), seen, 0);
            // A count of 2 means one panel sits in two places of the tree, for example in two
            // tabs.
            for (const auto& [panel, count] : seen)
                if (count != 1)
                    std::abort();
            // The panels outlive the input, so A gets back the size its constructor gave it.
            w.root->dockables["A"]->setSize(100, 80);
        }
        // Puts the documents panel back into the root dock while built still exists, so the next
        // input starts from the same content.
        w.root->setContent(&w.documents);
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    // Copies the text without its terminating zero, as strlen does not count it.
    auto add = [seeds](const char* t) { seeds->emplace_back(t, t + std::strlen(t)); };
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<WORKSPACE-LAYOUT>\r\n  <MAIN>\r\n"
        "    <VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"700\">\r\n"
        "      <CONTENT NAME=\"A\" RESIZE-MODE=\"0\" WIDTH=\"300\" HEIGHT=\"700\"/>\r\n"
        "      <HORIZONTAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"696\" HEIGHT=\"700\">\r\n"
        "        <CONTENT NAME=\"\" RESIZE-MODE=\"1\" WIDTH=\"696\" HEIGHT=\"500\"/>\r\n"
        "        <TABS SELECTEDINDEX=\"1\" RESIZE-MODE=\"0\" WIDTH=\"696\" HEIGHT=\"196\">\r\n"
        "          <CONTENT NAME=\"B\"/>\r\n          <CONTENT NAME=\"C\"/>\r\n        </TABS>\r\n"
        "      </HORIZONTAL-SPLIT>\r\n    </VERTICAL-SPLIT>\r\n"
        "    <FLOATING NAME=\"Processing Chain\" POSITION=\"10 10 300 200\"/>\r\n  </MAIN>\r\n</WORKSPACE-LAYOUT>\r\n");
    // Names A twice and selects tab 5 where at most indexes 0 and 1 can exist.
    add("<MAIN><TABS SELECTEDINDEX=\"5\"><CONTENT NAME=\"A\"/><CONTENT NAME=\"A\"/></TABS></MAIN>");
    // The root is not MAIN, so the search for a nested one runs, here with a lower-case tag, a
    // negative width and a height too large for an int.
    add("<X><main><CONTENT NAME=\"B\" WIDTH=\"-5\" HEIGHT=\"99999999999\"/></main></X>");
}
