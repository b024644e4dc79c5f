/*
 * Lets a new panel offer the center and all four sides for docking; floating is left out.
 */
#include "workspace/base/DockableComponent.h"

namespace velk
{

DockableComponent::DockableComponent()
    : allowedDockPositions { DockPosition::center, DockPosition::up, DockPosition::left, DockPosition::right,
                             DockPosition::down }
{
}

DockableComponent::~DockableComponent() = default;

} // namespace velk
