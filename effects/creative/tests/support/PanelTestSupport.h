#pragma once

// Shared pieces of the panel tests: letting posted messages run, and the
// panel's children by component name.

#include "ui/tests/support/PanelLayoutChecks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

namespace velk::audio::paneltest
{
inline void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(60);
}

inline juce::Component* child(juce::Component& panel, const juce::String& name)
{
    for (auto* c : panel.getChildren())
        if (c->getName() == name)
            return c;
    return nullptr;
}

// The named child as a T; throws when there is none of that kind.
template <typename T = juce::Component>
T& childOf(juce::Component& panel, const juce::String& name)
{
    auto* c = dynamic_cast<T*>(child(panel, name));
    if (c == nullptr)
        throw std::runtime_error(("no child " + name).toStdString());
    return *c;
}
} // namespace velk::audio::paneltest
