#pragma once

// A row or a column of panels separated by splitters that the user drags.
// Sizes are floating-point preferred sizes, scaled to the space available and
// clamped to the pane's bounds; a fill panel takes what the others leave.

#include "workspace/base/DockableComponent.h"

#include <climits>
#include <list>
#include <vector>

namespace velk
{

class SplitPane : public DockableComponent
{
public:
    enum class SplitType : int
    {
        horizontal = 0, // stacked top to bottom
        vertical = 1    // side by side
    };

    enum ColourIds
    {
        splitterColourId = 0x2001300
    };

    struct PanelData
    {
        juce::Component* component = nullptr; // not owned
        ResizeMode resizeMode = ResizeMode::proportional;
        float preferredSize = 0.0f;
        float size = 0.0f; // from the last validation
    };

    struct SplitterArea
    {
        juce::Rectangle<int> area;
        PanelData* before = nullptr;
        PanelData* after = nullptr; // null for the trailing splitter of a pane sized to its content
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void panelClosed(SplitPane*, juce::Component*) {}
        virtual void panelResized(SplitPane*, juce::Component*, int, int) {}
        virtual void panelOrderChanged(SplitPane*, int, int) {}
    };

    explicit SplitPane(SplitType type);
    ~SplitPane() override;

    // Inserts before the panel at the index; a negative index counts from the
    // end (-1 appends).
    void insertPanel(int index, juce::Component* component, ResizeMode mode, float size);
    void validatePanelSizes();
    void updateLayout();

    // The entry of a component, null when it is no panel here.
    PanelData* findPanel(juce::Component* component);
    // Takes a panel's entry out (the component stays a child); true when found.
    bool removePanel(juce::Component* component);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    SplitType splitType;
    bool sizeToContent = false;
    int extraLength = 0;
    bool locked = false;
    std::vector<SplitterArea> splitterAreas;
    std::list<PanelData> panels;
    juce::ListenerList<Listener> listeners;
    int splitterThickness = 4;
    int minimumPanelSize = 24;
    int maximumPanelSize = INT_MAX;
    SplitterArea* draggedSplitter = nullptr;

private:
    float clamp(float v) const;
    int length() const;
};

} // namespace velk
