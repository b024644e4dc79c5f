#pragma once

// A panel that the dock tree can arrange. The dock tree reads the name and the
// allowed positions and writes where the panel was last docked; the panel
// belongs to whoever made it.

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace velk
{

// Stored as plain integers in layout files.
enum class DockPosition : int
{
    center = 0,
    up = 1,
    left = 2,
    right = 3,
    down = 4,
    floating = 5
};

enum class DockType : int
{
    single = 0,
    horizontalSplit = 1, // child docks stacked top to bottom
    verticalSplit = 2,   // child docks side by side
    tabbed = 3
};

enum class ResizeMode : int
{
    proportional = 0, // keeps its preferred size, scaled down when space is short
    fill = 1          // takes what the proportional panels leave
};

class DockableComponent : public juce::Component
{
public:
    DockableComponent();
    ~DockableComponent() override;

    // Untranslated identifier in the dock registry and in layouts; the
    // component name is the translated title shown to the user.
    juce::String dockName;
    int lastDockId = -1; // -1: never docked
    ResizeMode lastResizeMode = ResizeMode::fill;
    DockPosition lastDockPosition = DockPosition::down;
    // Positions offered to a panel dragged over this one.
    std::set<DockPosition> allowedDockPositions;
};

} // namespace velk
