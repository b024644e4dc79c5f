#pragma once

// The running editor with a clip view as its current tab: the view's
// commands, the apply windows the program opens for it and the floating
// windows it shows.

#include "waveeditor/tests/support/ClipViewWindowSupport.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/tests/support/SoxClipFiles.h"

#include <functional>
#include <string>
#include <algorithm>
#include <vector>

namespace velk::clipeffectstest
{
template <typename T>
void collect(juce::Component& component, std::vector<T*>& found)
{
    if (auto* hit = dynamic_cast<T*>(&component))
        found.push_back(hit);
    for (auto* child : component.getChildren())
        collect(*child, found);
}

// Every component of the type on the desktop's visible windows. Polled while
// keys are typed, so it asks the X server nothing: a window's isShowing()
// reads a property from the server, and the round trip moves typed keys into
// the client's queue where the framework, which waits on the socket, never
// sees them.
template <typename T>
std::vector<T*> onDesktop()
{
    std::vector<T*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* top = desktop.getComponent(i); top != nullptr && top->isVisible() && top->getPeer() != nullptr)
            collect(*top, found);
    return found;
}

// Pixels of the two pictures that differ.
inline int changedPixels(const juce::Image& a, const juce::Image& b)
{
    int changed = 0;
    for (int y = 0; y < std::min(a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min(a.getWidth(), b.getWidth()); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++changed;
    return changed;
}

inline bool pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + juce::uint32(milliseconds);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        uitest::pump(20);
    }
    return true;
}

class ClipEffectsTest : public clipviewwindow::RunningClipView
{
protected:
    void SetUp() override
    {
        formats.registerDefaultFileFormats();
        clipviewwindow::RunningClipView::SetUp();
    }

    // Another view, of this clip, active in the main window's document tabs.
    ClipDocumentView& openView(std::shared_ptr<audio::AudioClip> clip, const juce::String& name)
    {
        auto* view = new ClipDocumentView(name, std::move(clip));
        content().addDocument(view);
        pumpUntil([&] { return view->getEditor().getContentLength() == view->getClip()->getLength(); }, 5000);
        uitest::pump(50);
        return *view;
    }

    bool perform(ClipDocumentView& view, int commandId)
    {
        return view.getCommands() != nullptr
               && view.getCommands()->perform(juce::ApplicationCommandTarget::InvocationInfo(commandId));
    }

    // The one apply window on screen (null, with a failure, otherwise).
    audio::ApplyProcessorComponent* waitForApplyWindow()
    {
        pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().size() == 1; }, 15000);
        const auto windows = onDesktop<audio::ApplyProcessorComponent>();
        EXPECT_EQ(windows.size(), 1u) << "apply windows on screen";
        return windows.size() == 1 ? windows[0] : nullptr;
    }

    // Closes the floating window around the component as its close button does.
    static void closeWindowOf(juce::Component& component)
    {
        if (auto* window = component.findParentComponentOfClass<FloatingDesktopWindow>())
            window->userTriedToCloseWindow();
    }

    files::MediaFileFormatManager formats;
};
} // namespace velk::clipeffectstest
