// velk-enginewindows: one engine window in a test window, for tests that
// drive it with real input and photograph it.
//
//   velk-enginewindows --scene chain|chainload|chaineffect|apply|applybutton|applyplugin --size WxH --rows N --title T
//
// chain: a chain editor over N gain members named by their factors; prints
//        "order A B C" (the factors) whenever the order changes and "menu
//        ITEM|ITEM" for every menu it shows. chainload: the same, opening the
//        load panel at once ("panel closed" when it returned).
// chaineffect: the chain effect's panel over N gain members; prints "order
//        ..." as chain does.
// apply: an apply window (the window's content, target attached) over a 400 x
//        150 panel; prints
//        what its target receives. applybutton: the panel holds a button
//        that takes the focus. applyplugin: the same over the test VST3.

#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/ChainProcessor.h"
#include "engine/ui/tests/support/EngineUiTestSupport.h"
#include "ui/tests/support/GalleryApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

class PrintingTarget : public ApplyProcessorComponent::TargetListener
{
public:
    void applyProcessor(juce::Component*, std::shared_ptr<BaseAudioProcessor>) override { say("apply"); }
    void previewProcessor(juce::Component*, std::shared_ptr<BaseAudioProcessor>, bool bypass) override
    {
        say(bypass ? "preview bypassed" : "preview");
    }
    void stopPreviewProcessor(juce::Component*, std::shared_ptr<BaseAudioProcessor>, bool leaving) override
    {
        say(leaving ? "stop leaving" : "stop");
    }
    void bypassModeChanged(juce::Component*, std::shared_ptr<BaseAudioProcessor>, bool bypass) override
    {
        say(bypass ? "bypass on" : "bypass off");
    }
};

// A chain of N gain members (factors 0 .. N-1) that prints "order A B C" (the
// factors, other members by name) whenever its order changes.
template <typename Chain>
class ReportingChain : private juce::Timer
{
public:
    template <typename... Args>
    ReportingChain(int rows, Args&&... args) : chain(std::make_shared<Chain>(std::forward<Args>(args)...))
    {
        for (int i = 0; i < rows; ++i)
            chain->addProcessor(i, std::make_shared<enginetest::GainProcessor>(float(i)));
        startTimer(20);
    }
    std::shared_ptr<Chain> chain;

private:
    void timerCallback() override
    {
        juce::StringArray factors;
        for (int i = 0; i < chain->getNumOfProcessors(); ++i)
        {
            auto member = chain->getProcessor(i);
            if (auto* gain = dynamic_cast<enginetest::GainProcessor*>(member.get()))
                factors.add(juce::String(int(gain->factor)));
            else
                factors.add(juce::String(member->getName()).replaceCharacter(' ', '_'));
        }
        const juce::String order = "order " + factors.joinIntoString(" ");
        if (order != last)
            say(last = order);
    }
    juce::String last;
};

class ChainScene : public juce::Component
{
public:
    ChainScene(int rows, bool openLoadPanel) : members(rows)
    {
        editor = std::make_unique<ChainEditor>(&host.formats, &host.known, members.chain);
        editor->setName("chainEditor");
        addAndMakeVisible(*editor);
        ChainEditor::menuHook = [](const juce::PopupMenu& menu, std::function<void(int)> choose) {
            juce::StringArray items;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                items.add(it.getItem().isSeparator ? juce::String("-") : it.getItem().text);
            say("menu " + items.joinIntoString("|"));
            juce::PopupMenu shown(menu);
            shown.showMenuAsync(juce::PopupMenu::Options().withMousePosition(), std::move(choose));
        };
        // The real open panel, over a chain without a factory link.
        if (openLoadPanel)
            juce::Timer::callAfterDelay(300, [safe = juce::Component::SafePointer<ChainEditor>(editor.get())] {
                if (safe != nullptr)
                    safe->showLoadFileChooser();
                say("panel closed");
            });
    }
    ~ChainScene() override { ChainEditor::menuHook = nullptr; }
    void resized() override { editor->setBounds(getLocalBounds()); }

private:
    enginetest::PlugInHost& host = enginetest::host();
    ReportingChain<CompositeAudioProcessor> members;
    std::unique_ptr<ChainEditor> editor;
};

class ChainEffectScene : public juce::Component
{
public:
    explicit ChainEffectScene(int rows) : members(rows, &host.formats, &host.known)
    {
        panel.reset(members.chain->createUserInterface());
        addAndMakeVisible(*panel);
        setSize(panel->getWidth(), panel->getHeight());
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

private:
    enginetest::PlugInHost& host = enginetest::host();
    ReportingChain<ChainProcessor> members;
    std::unique_ptr<juce::Component> panel;
};

PrintingTarget& printingTarget()
{
    static PrintingTarget target;
    return target;
}

std::unique_ptr<juce::Component> makeApplyWindow(std::shared_ptr<BaseAudioProcessor> processor)
{
    auto window = std::make_unique<ApplyProcessorComponent>(std::move(processor), true);
    window->setTarget(&printingTarget());
    return window;
}

class EngineWindows : public uitest::GalleryApplication, private juce::FocusChangeListener
{
public:
    EngineWindows() : GalleryApplication("velk-enginewindows") {}

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto scene = arguments.get("--scene", "chain");
        const int rows = arguments.getInt("--rows", 3);
        if (scene == "chain" || scene == "chainload")
        {
            auto content = std::make_unique<ChainScene>(rows, scene == "chainload");
            const auto size = arguments.getSize("--size", {400, 300});
            content->setSize(size.x, size.y);
            return content;
        }
        if (scene == "chaineffect")
            return std::make_unique<ChainEffectScene>(rows);
        if (scene == "apply" || scene == "applybutton")
        {
            auto processor = std::make_shared<enginetest::PanelProcessor>(0, 400, 150);
            processor->withFocusableButton = scene == "applybutton";
            return makeApplyWindow(processor);
        }
        if (scene == "applyplugin")
        {
            auto& h = enginetest::host();
            auto factory = std::make_shared<JuceProcessorFactory>(&h.known, &h.formats);
            return makeApplyWindow(std::make_shared<JuceProcessorWrapper>(factory, h.gain));
        }
        return refuse("unknown scene " + scene);
    }

    // Listens once the window shows, as the tests expect no focus line before.
    void announce(juce::Component& scene) override
    {
        window = scene.getTopLevelComponent();
        window->addKeyListener(&keyLog);
        juce::Desktop::getInstance().addFocusChangeListener(this);
    }

    void globalFocusChanged(juce::Component* focused) override
    {
        if (focused != nullptr)
            say("focus " + (focused->getName().isNotEmpty() ? focused->getName() : juce::String("unnamed")));
    }

    void stop() override
    {
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        if (window != nullptr)
            window->removeKeyListener(&keyLog);
    }

    // Keys that reach the window itself (none do while a child uses them).
    struct KeyLog : juce::KeyListener
    {
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override
        {
            say("key " + key.getTextDescription());
            return false;
        }
    } keyLog;
    juce::Component::SafePointer<juce::Component> window;
};
} // namespace

START_JUCE_APPLICATION(EngineWindows)
