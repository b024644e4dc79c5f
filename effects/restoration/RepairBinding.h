#pragma once

// What the click, dialogue click, clip restoration and hum removal bindings
// share: an algorithm joined to the settings manager (presets, A/B settings,
// settings undo), the identifier of the effect and its panel.

#include "core/UUID.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
// Effect derives from RepairBinding<Algorithm, Effect, Panel> and defines
// the static m_uuid; the panel is made for the effect.
template <typename Algorithm, typename Effect, typename Panel>
class RepairBinding : public Algorithm, public velk::ProcessorSettingsManager
{
public:
    RepairBinding() { initializePresetHandling(this); }

    UUID getUniqueIdentifier() const override { return Effect::m_uuid; }
    bool hasUserInterface() const override { return true; }
    // A new panel; the caller owns it.
    juce::Component* createUserInterface() override { return new Panel(static_cast<Effect*>(this)); }
};
} // namespace velk::audio
