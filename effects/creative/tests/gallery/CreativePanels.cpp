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
// the number of settings undo steps changes; "menu N" when the N-th pop-up
// menu shows, then "menuitem I X Y W H" for each of its items in order
// (screen coordinates).

#include "GalleryApplication.h"
#include "effects/creative/CreativeEffects.h"
#include "engine/ProcessorFactory.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
using namespace velk;
using namespace velk::audio;

using uitest::say;

using Reporter = uitest::ParameterReporter;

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
        // A pop-up menu is the modal window whose children are its items.
        juce::Component* modal = juce::Component::getCurrentlyModalComponent();
        if (modal != nullptr && modal != lastModal && modal->isShowing() && modal->getNumChildComponents() > 0)
        {
            say("menu " + juce::String(++menus));
            int i = 0;
            for (auto* item : modal->getChildren())
            {
                const auto r = item->getScreenBounds();
                say("menuitem " + juce::String(i++) + " " + juce::String(r.getX()) + " " + juce::String(r.getY()) +
                    " " + juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
            }
        }
        if (modal == nullptr || modal->getNumChildComponents() > 0)
            lastModal = modal;
    }

    std::shared_ptr<BaseAudioProcessor> processor;
    ProcessorSettingsManager* settings;
    std::unique_ptr<juce::Component> panel;
    Reporter reporter;
    size_t lastUndo = 0;
    juce::Component* lastModal = nullptr;
    int menus = 0;
};

class Application : public uitest::GalleryApplication
{
public:
    Application() : GalleryApplication("velk-creativepanels") {}

protected:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto effect = arguments.get("--effect", "Fade");
        registerCreativeEffects();
        EngineProcessorFactory factory(nullptr, nullptr);
        for (const auto& id : getCreativeEffectIds())
            if (auto p = factory.createProcessor(id); p != nullptr && juce::String(p->getName()) == effect)
                processor = p;
        if (processor == nullptr || !processor->hasUserInterface())
        {
            say("no panel for " + effect);
            return nullptr;
        }
        processor->setFormat(AudioFormat(2, 48000), AudioFormat(2, 48000));
        return std::make_unique<Scene>(processor);
    }
    void announce(juce::Component& scene) override
    {
        auto& s = static_cast<Scene&>(scene);
        s.announce(s.getPanel());
    }
    void release() override { processor = nullptr; }

private:
    std::shared_ptr<BaseAudioProcessor> processor;
};
} // namespace

START_JUCE_APPLICATION(Application)
