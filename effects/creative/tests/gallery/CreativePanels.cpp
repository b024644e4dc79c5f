// velk-creativepanels: one effect panel of this library on a real binding in
// a window, for the window tests that drive it with xdotool.
//
//   velk-creativepanels --effect NAME --title T
//
// NAME is the binding's display name (Fade, Normalize, Dither, Spindra,
// Modulate, Harmonize, Echo, Plurivo, "Ravozaz 2"). Printed, one line each:
// "control NAME X Y W H" for every named control of the panel (window
// coordinates), "handle EDITOR ID X Y" for every handle of a curve editor
// (window coordinates of its centre), then "ready";
// "value I V" for every parameter change the processor hears; "undo N" when
// the number of settings undo steps changes.

#include "core/AsyncNotifications.h"
#include "GuiTestSupport.h"
#include "effects/creative/CreativeEffects.h"
#include "engine/ProcessorFactory.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
using namespace velk;
using namespace velk::audio;

void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

class Reporter : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int index, float value, const void*) override
    {
        say("value " + juce::String(index) + " " + juce::String(value, 4));
    }
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
};

class Scene : public juce::Component, private juce::Timer
{
public:
    explicit Scene(std::shared_ptr<BaseAudioProcessor> p)
        : processor(std::move(p)), settings(dynamic_cast<ProcessorSettingsManager*>(processor.get())),
          panel(processor->createUserInterface())
    {
        addAndMakeVisible(*panel);
        setSize(panel->getWidth(), panel->getHeight());
        processor->addListener(&reporter);
        startTimer(50);
    }
    ~Scene() override
    {
        stopTimer();
        processor->removeListener(&reporter);
        panel = nullptr;
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

    void announce(juce::Component& parent)
    {
        for (auto* c : parent.getChildren())
        {
            if (c->getName().isNotEmpty() && c->getName() != "header")
            {
                const auto r = getLocalArea(c, c->getLocalBounds());
                say("control " + c->getName() + " " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " " +
                    juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
            }
            if (auto* editor = dynamic_cast<CurveEditor*>(c))
                for (juce::HashMap<int, CurveEditor::Handle>::Iterator i(editor->handles); i.next();)
                {
                    const auto at = getLocalPoint(editor, editor->toPixels(i.getValue().x, i.getValue().y));
                    say("handle " + editor->getName() + " " + juce::String(i.getKey()) + " " +
                        juce::String(juce::roundToInt(at.x)) + " " + juce::String(juce::roundToInt(at.y)));
                }
        }
    }
    juce::Component& getPanel() { return *panel; }

private:
    void timerCallback() override
    {
        const size_t undo = settings != nullptr ? settings->getNumUndoStates() : 0;
        if (undo != lastUndo)
            say("undo " + juce::String(int(undo)));
        lastUndo = undo;
    }

    std::shared_ptr<BaseAudioProcessor> processor;
    ProcessorSettingsManager* settings;
    std::unique_ptr<juce::Component> panel;
    Reporter reporter;
    size_t lastUndo = 0;
};

class Application : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-creativepanels"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-creativepanels", effect = "Fade";
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--title")
                title = args[i + 1];
            if (args[i] == "--effect")
                effect = args[i + 1];
        }
        registerCreativeEffects();
        EngineProcessorFactory factory(nullptr, nullptr);
        for (const auto& id : getCreativeEffectIds())
            if (auto p = factory.createProcessor(id); p != nullptr && juce::String(p->getName()) == effect)
                processor = p;
        if (processor == nullptr || !processor->hasUserInterface())
        {
            say("no panel for " + effect);
            velk::stopMessageLoop();
            return;
        }
        processor->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        auto content = std::make_unique<Scene>(processor);
        auto* scene = content.get();
        window = std::make_unique<uitest::TestWindow>(title);
        window->setContentOwned(content.release(), true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        scene->announce(scene->getPanel());
        say("ready");
    }

    void shutdown() override
    {
        window = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme = nullptr;
        processor = nullptr;
    }

    void systemRequestedQuit() override { velk::stopMessageLoop(); }

private:
    std::shared_ptr<BaseAudioProcessor> processor;
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(Application)
