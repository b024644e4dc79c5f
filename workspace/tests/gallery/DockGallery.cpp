// velk-dockgallery: a small docked workspace in a window, for tests that drive
// it with real input and photograph it.
//
//   velk-dockgallery --title T [--scene workspace|split] [--theme dark|none]
//                    [--sizes p300,f0,p200] [--size WxH] [--documents N] [--tabbed 1]
//
// workspace: a root dock (1000 x 700 unless --size says otherwise) whose base
// content is a document tab pane holding Song (modified), Take and Mix, with
// panels A (300 wide, right of the documents), B (right of everything) and C
// (under the documents). F1, F2 and F3 toggle A, B and C as their show
// commands do; --tabbed 1 puts C in a tab beside B instead; --documents adds N more documents "Doc 1" ... after Mix. F5 saves the arrangement to $VELK_DOCK_LAYOUT and F6 loads it.
// split: one vertical split pane of the given panel sizes (p proportional,
// f fill) filling the window.
//
// Whenever what it shows changes it prints one line (checked every 50 ms,
// and before the answer to the marker key)
//   state|floating=N|alpha=A,...|closebuttons=X Y W H,...|buttons=NAME X Y W H,...|PANEL=X Y W H|...|tabs=TITLE X W,...|layout=XML
// with screen bounds ("hidden" when a panel does not show).

#include "GalleryApplication.h"
#include "workspace/ComponentDock.h"
#include "workspace/DocumentTabPane.h"
#include "workspace/FloatingDockWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace
{
using namespace velk;

using uitest::say;

juce::String boundsText(juce::Component& c)
{
    if (!c.isShowing())
        return "hidden";
    const auto r = c.getScreenBounds();
    return juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
           + juce::String(r.getHeight());
}

struct Panel : DockableComponent
{
    Panel(const juce::String& name, juce::Colour c, int w, int h) : colour(c)
    {
        dockName = name;
        setName(name);
        setSize(w, h);
        setWantsKeyboardFocus(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
    void mouseDown(const juce::MouseEvent&) override { grabKeyboardFocus(); }
    juce::Colour colour;
};

struct Document : BaseDocumentView
{
    Document(const juce::String& name, bool isModified, juce::Colour c) : modified(isModified), colour(c)
    {
        setName(name);
        setWantsKeyboardFocus(true);
    }
    bool isContentModified() override { return modified; }
    bool saveToDefault() override
    {
        say("save " + getName());
        modified = false;
        if (documentContainer != nullptr)
            documentContainer->documentNameUpdated();
        return true;
    }
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
    void mouseDown(const juce::MouseEvent&) override { grabKeyboardFocus(); }
    bool modified;
    juce::Colour colour;
};

// The main window's content in small: the root of the tree, deciding about
// closing document tabs.
class Workspace : public ComponentDock, private juce::Timer, public juce::KeyListener
{
public:
    Workspace(juce::Rectangle<int> size, int extraDocuments, bool tabbed)
        : ComponentDock(nullptr, nullptr, DockType::single, ResizeMode::fill)
    {
        for (int i = 1; i <= extraDocuments; ++i)
            extra.push_back(std::make_unique<Document>("Doc " + juce::String(i), false, juce::Colour(0xff303030)));
        setSize(size.getWidth(), size.getHeight());
        documents.setSize(size.getWidth(), size.getHeight());
        documents.allowedDockPositions.erase(DockPosition::center);
        documents.listeners.push_back(&closer);
        setContent(&documents);
        std::vector<Document*> all{&song, &take, &mix};
        for (auto& d : extra)
            all.push_back(d.get());
        for (auto* d : all)
        {
            documents.addTab(d);
            d->documentContainer = &documents;
        }
        documents.setSelectedTab(&song);
        auto* dockB = dock(DockPosition::right, &b, ResizeMode::proportional);
        auto* docs = dynamic_cast<ComponentDock*>(documents.getParentComponent());
        if (tabbed)
            dockB->dock(DockPosition::center, &c, ResizeMode::proportional);
        else
            docs->dock(DockPosition::down, &c, ResizeMode::proportional);
        docs = dynamic_cast<ComponentDock*>(documents.getParentComponent());
        docs->dock(DockPosition::right, &a, ResizeMode::proportional);
        startTimer(50);
    }
    ~Workspace() override
    {
        stopTimer();
        // The tree goes before the panels it shows.
        undockAll();
        documents.listeners.clear();
    }

private:
    struct Closer : TabPane::Listener
    {
        bool queryTabClose(TabPane*, juce::Component* c) override
        {
            auto* view = dynamic_cast<BaseDocumentView*>(c);
            const bool ok = view == nullptr || view->queryClose();
            say(juce::String("query-close ") + c->getName() + (ok ? " yes" : " no"));
            return ok;
        }
        void tabClosed(TabPane*, juce::Component* c) override { say("closed " + c->getName()); }
    };

public:
    // Keys reach the window from wherever the focus is.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        const std::pair<int, Panel*> toggles[] = {{juce::KeyPress::F1Key, &a}, {juce::KeyPress::F2Key, &b}, {juce::KeyPress::F3Key, &c}};
        for (const auto& [code, panel] : toggles)
            if (key.getKeyCode() == code)
            {
                toggleDockState(panel, "", DockPosition::floating);
                return true;
            }
        const auto file = juce::File(juce::SystemStats::getEnvironmentVariable("VELK_DOCK_LAYOUT", ""));
        if (key.getKeyCode() == juce::KeyPress::F5Key)
            say(saveLayoutFile(file) ? "saved" : "save failed");
        else if (key.getKeyCode() == juce::KeyPress::F6Key)
            say(loadLayoutFile(file) ? "loaded" : "load failed");
        else
            return false;
        return true;
    }

    // Prints the state line when it changed since the last one.
    void printState()
    {
        juce::String s = "state|floating=" + juce::String(static_cast<int>(floatingWindows.size())) + "|alpha=";
        juce::StringArray alphas, buttons, tabs, closers;
        for (auto* w : floatingWindows)
        {
            alphas.add(juce::String(w->getAlpha(), 2));
            if (auto* close = w->getCloseButton())
                closers.add(boundsText(*close));
        }
        for (auto* w : dockButtons)
            buttons.add(w->getName() + (w->getToggleState() ? "* " : " ") + boundsText(*w));
        for (const auto& t : documents.tabs)
            tabs.add(documents.getTabTitle(t.component) + " " + juce::String(juce::roundToInt(t.bounds.getX())) + " "
                     + juce::String(t.bounds.getWidth(), 2) + (t.component == documents.selectedTab ? " selected" : ""));
        s << alphas.joinIntoString(",") << "|closebuttons=" << closers.joinIntoString(",") << "|buttons=" << buttons.joinIntoString(",");
        for (auto* p : {&a, &b, &c})
            s << "|" << p->getName() << "=" << boundsText(*p);
        s << "|documents=" << boundsText(documents) << "|tabs=" << tabs.joinIntoString(",");
        // The tabs of B's pane, in screen coordinates, when B is a tab.
        juce::StringArray panelTabs;
        for (auto* p : {&b, &c})
            if (auto* pane = dynamic_cast<TabPane*>(p->getParentComponent()); pane != nullptr && panelTabs.isEmpty())
                for (const auto& t : pane->tabs)
                {
                    const auto r = pane->localAreaToGlobal(t.bounds.toNearestInt());
                    panelTabs.add(t.component->getName() + " " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " "
                                  + juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
                }
        s << "|paneltabs=" << panelTabs.joinIntoString(",");
        std::unique_ptr<juce::XmlElement> xml(createStateXml());
        for (auto* f : xml->getChildWithTagNameIterator("FLOATING"))
            f->removeAttribute("POSITION");
        s << "|layout=" << xml->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
        if (s != last)
        {
            last = s;
            say(s);
        }
    }

private:
    void timerCallback() override { printState(); }

    Closer closer;
    DocumentTabPane documents;
    Document song{"Song", true, juce::Colour(0xff203040)}, take{"Take", false, juce::Colour(0xff204030)},
        mix{"Mix", false, juce::Colour(0xff403020)};
    std::vector<std::unique_ptr<Document>> extra;
    Panel a{"A", juce::Colour(0xff602020), 300, 700}, b{"B", juce::Colour(0xff206020), 250, 700},
        c{"C", juce::Colour(0xff202060), 600, 150};
    juce::String last;
};

class SplitScene : public juce::Component
{
public:
    explicit SplitScene(const juce::String& sizes) : pane(SplitPane::SplitType::vertical)
    {
        addAndMakeVisible(pane);
        const juce::Colour colours[] = {juce::Colour(0xffc04040), juce::Colour(0xff40c040), juce::Colour(0xff4040c0)};
        for (const auto& token : juce::StringArray::fromTokens(sizes, ",", ""))
        {
            auto panel = std::make_unique<Panel>("P" + juce::String(panels.size()), colours[panels.size() % 3], 10, 10);
            pane.insertPanel(-1, panel.get(), token.startsWith("f") ? ResizeMode::fill : ResizeMode::proportional,
                             token.substring(1).getFloatValue());
            panels.push_back(std::move(panel));
        }
    }
    void resized() override
    {
        pane.setBounds(getLocalBounds());
        juce::StringArray parts;
        for (const auto& p : pane.panels)
            parts.add(p.component->getName() + "=" + p.component->getBounds().toString());
        say("split|" + parts.joinIntoString("|"));
    }
    SplitPane pane;
    std::vector<std::unique_ptr<Panel>> panels;
};

class Gallery : public velk::uitest::GalleryApplication
{
public:
    Gallery() : GalleryApplication("velk-dockgallery") {}

private:
    bool wantsTheme(const velk::uitest::GalleryArguments& arguments) override
    {
        return arguments.get("--theme", "dark") == "dark";
    }

    std::unique_ptr<juce::Component> createScene(const velk::uitest::GalleryArguments& arguments) override
    {
        const auto size = arguments.getSize("--size", {1000, 700});
        std::unique_ptr<juce::Component> content;
        if (arguments.get("--scene", "workspace") == "split")
            content = std::make_unique<SplitScene>(arguments.get("--sizes", "p300,p700"));
        else
            content = std::make_unique<Workspace>(juce::Rectangle<int>(size.x, size.y),
                                                  arguments.getInt("--documents", 0),
                                                  arguments.get("--tabbed") == "1");
        content->setSize(size.x, size.y);
        return content;
    }

    void prepareWindow(velk::uitest::TestWindow& window, juce::Component& scene) override
    {
        auto* workspace = dynamic_cast<Workspace*>(&scene);
        if (workspace == nullptr)
            return;
        window.addKeyListener(workspace);
        markers = std::make_unique<velk::uitest::MarkerKeys>(
            [shown = juce::Component::SafePointer<Workspace>(workspace)] {
                if (shown != nullptr)
                    shown->printState();
            });
        window.addKeyListener(markers.get());
    }

    void release() override { markers = nullptr; }

    std::unique_ptr<velk::uitest::MarkerKeys> markers;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
