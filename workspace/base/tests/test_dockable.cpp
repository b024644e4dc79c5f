/*
 * Pins the state a DockableComponent has before it is docked anywhere, so a changed default shows
 * up here.
 */
#include "workspace/base/DockableComponent.h"

#include <gtest/gtest.h>

namespace velk
{
TEST(Dockable, NewPanelIsUndockedAndOffersTheFiveDockPositions)
{
    DockableComponent panel;
    EXPECT_EQ(panel.lastDockId, -1);
    EXPECT_EQ(panel.lastDockPosition, DockPosition::down);
    EXPECT_EQ(panel.lastResizeMode, ResizeMode::fill);
    EXPECT_TRUE(panel.dockName.isEmpty());
    const std::set<DockPosition> five { DockPosition::center, DockPosition::up, DockPosition::left,
                                        DockPosition::right, DockPosition::down };
    EXPECT_EQ(panel.allowedDockPositions, five);
    // The numeric values are pinned as well: a new enumerator placed before floating or tabbed
    // would shift them and fail here.
    EXPECT_EQ(static_cast<int>(DockPosition::floating), 5);
    EXPECT_EQ(static_cast<int>(DockType::tabbed), 3);
}
} // namespace velk
