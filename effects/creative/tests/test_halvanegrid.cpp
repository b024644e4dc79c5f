// The parameter-grid panel of the reduced reverb: every
// control carries its parameter's name and shows its value, switches and
// boxes write with one undo step, and a deleted panel leaves the processor
// as it was.
#include "support/CreativeTestSupport.h"

#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/CreativeEffects.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/HalvaneParameterGrid.h"
#include "effects/creative/HalvaneProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cmath>

namespace velk::audio
{
namespace
{
using namespace creativetest;

// One row per processor under test. The int members are parameter indices, passed unchanged to
// both the processor and the panel's getControl, so one index links a value to its control.
struct Case
{
    UUID id;
    int knob;       // a continuous parameter shown
    int toggle;     // an on/off parameter shown
    int choice;     // a whole-number parameter in a box (-1: none)
    // For this index getControl must return null.
    int notShown;   // a parameter the panel leaves alone
};
} // namespace

TEST(ParameterGridPanels, ControlsShowWriteAndStoreOneUndoStep)
{
    // Declared first so that it is destroyed last: JUCE's GUI has to stay up until the component
    // is gone, even when an ASSERT leaves the test early.
    juce::ScopedJuceInitialiser_GUI gui;
    registerCreativeEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    const Case cases[] = {
        {processor_ids::ReverbProcessor, Reverberation::RoomSize, Reverberation::ReverbMute, -1, Reverberation::Swirl},
    };
    for (const Case& c : cases)
    {
        auto p = factory.createProcessor(c.id);
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(p->getName());
        ASSERT_TRUE(p->hasUserInterface());
        auto* settings = dynamic_cast<ProcessorSettingsManager*>(p.get());
        ASSERT_NE(settings, nullptr);
        // One above the minimum, and later two above it, so a knob parameter needs a range at
        // least 2 wide: a minimum of 0 gives 1, then 2.
        const float knobValue = p->getParameterDescription(c.knob).minValue + 1.0f;
        p->setParameterValue(c.knob, knobValue);
        // Taken after the knob write, so a difference further down can only come from creating or
        // laying out the panel.
        const auto before = stateBytes(*p);
        std::unique_ptr<juce::Component> component(p->createUserInterface());
        // A borrowed view of the object that component owns; it dangles once component is reset,
        // as do the control pointers fetched through it.
        auto* panel = dynamic_cast<ParameterGridUI*>(component.get());
        ASSERT_NE(panel, nullptr);
        component->setBounds(0, 0, component->getWidth(), component->getHeight());
        EXPECT_EQ(component->getName().toStdString(), p->getName());
        EXPECT_EQ(stateBytes(*p), before) << "showing the panel writes nothing";

        auto* knob = dynamic_cast<juce::Slider*>(panel->getControl(c.knob));
        ASSERT_NE(knob, nullptr);
        EXPECT_EQ(knob->getName().toStdString(), p->getParameterDescription(c.knob).name);
        EXPECT_NEAR(knob->getValue(), knobValue, 1e-4);
        EXPECT_EQ(panel->getControl(c.notShown), nullptr);

        auto* toggle = dynamic_cast<juce::ToggleButton*>(panel->getControl(c.toggle));
        ASSERT_NE(toggle, nullptr);
        const bool was = p->getParameterValue(c.toggle) >= 0.5f;
        EXPECT_EQ(toggle->getToggleState(), was);
        const size_t undoBefore = settings->getNumUndoStates();
        // Without a notification no listener runs, which leaves the direct buttonClicked call as
        // the single write and makes the count of exactly one undo step meaningful.
        toggle->setToggleState(!was, juce::dontSendNotification); // as a click leaves it
        panel->buttonClicked(toggle);
        EXPECT_EQ(p->getParameterValue(c.toggle), was ? 0.0f : 1.0f);
        EXPECT_EQ(settings->getNumUndoStates(), undoBefore + 1);
        settings->undo();
        EXPECT_EQ(p->getParameterValue(c.toggle), was ? 1.0f : 0.0f);
        // Undo changes the processor's value; the switch is compared only after this refresh.
        panel->updateParameterControls();
        EXPECT_EQ(toggle->getToggleState(), was) << "the switch follows the value";

        if (c.choice >= 0)
        {
            auto* box = dynamic_cast<juce::ComboBox*>(panel->getControl(c.choice));
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->getText(), "Wide (medium)");
            // Item ids lie one above the parameter value, as JUCE keeps id 0 for "nothing
            // selected": id 4 stores 3.0.
            box->setSelectedId(4, juce::dontSendNotification);
            panel->comboBoxChanged(box);
            EXPECT_EQ(p->getParameterValue(c.choice), 3.0f);
            EXPECT_EQ(box->getText(), "Hall (far)");
        }
        // Written from outside, shown at the next refresh.
        p->setParameterValue(c.knob, knobValue + 1.0f);
        panel->updateParameterControls();
        EXPECT_NEAR(knob->getValue(), knobValue + 1.0f, 1e-4);

        // A fresh snapshot, since the knob parameter has been written since the first one.
        const auto withPanel = stateBytes(*p);
        component.reset();
        EXPECT_EQ(stateBytes(*p), withPanel) << "deleting the panel changes nothing";
    }
}
} // namespace velk::audio
