#pragma once

// The plug-in's side of the GUI interface: a framework component as the
// content view, built, shown and deleted on the message thread.

#include "PlugIns/Transfer/AudioSuite/AudioSuite.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk::audiosuite
{
class EffectGUI : public EffectGUIInterface
{
public:
    ~EffectGUI() override;
    Result NotificationReceived(uint32_t type, const void* data, uint32_t size) override;
    Result ParameterUpdated(const char* parameterId) override;
    Result GetCustomLabel(int32_t stringId, std::string* label) const override;
    Result SetControlHighlightInfo(const char* parameterId, bool highlighted, int32_t colour) override;
    // Message thread: builds the content view.
    virtual void CreateViewContents() = 0;

    Result CreateView() override;
    Result GetViewSize(int* width, int* height) const override;
    Result ShowView(const char* windowTitle) override;
    Result DeleteView() override;
    juce::Component* GetContentView() const { return contentView.get(); }

protected:
    void SetContentView(std::unique_ptr<juce::Component> view) { contentView = std::move(view); }

private:
    std::unique_ptr<juce::Component> contentView;
};

// The framework's message loop for a module loaded into a host that runs
// none of its own: started once on a thread of the module, when this
// process has no message manager yet.
void ensureMessageThread();
// Runs the call on the message thread and waits for it.
void onMessageThread(const std::function<void()>& call);
} // namespace velk::audiosuite
