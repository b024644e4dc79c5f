#pragma once

// The docking layout as read from outside (settings, workspace and layout
// files): the text is parsed through the guarded parser with its nesting
// bounded, and the MAIN element is read into a plain description before any
// component is made, so bad input can only yield a smaller description.

#include "workspace/base/DockableComponent.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace velk::layout
{

// Deeper nesting and more nodes than any arrangement a screen can show.
constexpr int maximumDepth = 32;
constexpr int maximumNodes = 4096;
// Sizes are kept within what a display can have.
constexpr int maximumExtent = 1 << 16;
// Layout files are small; larger ones are refused unread.
constexpr juce::int64 maximumFileSize = 4 * 1024 * 1024;

struct Node
{
    enum class Kind
    {
        content,
        tabs,
        horizontalSplit,
        verticalSplit
    };

    Kind kind = Kind::content;
    juce::String name;                  // content: the panel's dock name
    ResizeMode resizeMode = ResizeMode::proportional;
    int width = 0, height = 0;
    std::optional<int> selectedIndex;   // tabs
    std::vector<juce::String> tabNames; // tabs: the names of the tabs in order
    std::vector<Node> children;         // splits
};

struct FloatingWindow
{
    juce::String name;
    juce::String position; // the window state string
};

struct Description
{
    std::optional<Node> root; // empty when the first child is no node
    std::vector<FloatingWindow> floating;
};

// Parses outside XML text: null when it is malformed or nested deeper than
// the bound allows (the framework's parser recurses once per level).
std::unique_ptr<juce::XmlElement> parseText(const juce::String& text);

// One node element, or nothing for an unknown tag. Children beyond the
// bounds of depth and count are left out.
std::optional<Node> readNode(const juce::XmlElement& element, int depth, int& nodesLeft);

// A MAIN element (tag exactly MAIN), else nothing.
std::optional<Description> readMain(const juce::XmlElement& element);

// The first child of the document element whose tag is MAIN, case ignored.
juce::XmlElement* findMain(juce::XmlElement& document);

} // namespace velk::layout
