/*
 * Connects the plug-in's window to the host: Create makes the object, CreateViewContents supplies
 * its view, and notifications from the processor end up as notices in that view. Notifications are
 * posted without waiting, so one may run after the object is gone; the shared alive pointer lets
 * it find that out.
 */
#include "PlugIns/Transfer/Source/TransferUI.h"

#include "PlugIns/Transfer/Source/TransferViewComponent.h"

namespace velk
{
void* TransferUI::Create()
{
    audiosuite::ensureMessageThread();
    // The void pointer loses its type, so it must carry the EffectGUI address that a cast back to
    // EffectGUI expects.
    return static_cast<audiosuite::EffectGUI*>(new TransferUI());
}

TransferUI::TransferUI() : alive(std::make_shared<TransferUI*>(this)) {}

TransferUI::~TransferUI()
{
    *alive = nullptr;
}

TransferViewComponent* TransferUI::getView() const
{
    return dynamic_cast<TransferViewComponent*>(GetContentView());
}

audiosuite::Result TransferUI::NotificationReceived(uint32_t type, const void*, uint32_t)
{
    // Any host thread: the label changes on the message thread only.
    juce::MessageManager::callAsync([weak = std::weak_ptr<TransferUI*>(alive), type] {
        const auto self = weak.lock();
        if (self == nullptr || *self == nullptr)
            return;
        // A notice that arrives while no view exists is dropped.
        if (auto* view = (*self)->getView())
            view->showNotice(type);
    });
    return audiosuite::success;
}

audiosuite::Result TransferUI::ParameterUpdated(const char*)
{
    return audiosuite::success;
}

audiosuite::Result TransferUI::GetCustomLabel(int32_t stringId, std::string* label) const
{
    if (label == nullptr)
        return audiosuite::errorNullObject;
    if (stringId == audiosuite::analyzeButtonLabel)
        *label = "Transfer";
    else if (stringId == audiosuite::renderButtonLabel)
        *label = "Render";
    else
        return EffectGUI::GetCustomLabel(stringId, label);
    return audiosuite::success;
}

audiosuite::Result TransferUI::SetControlHighlightInfo(const char*, bool, int32_t)
{
    return audiosuite::success;
}

void TransferUI::CreateViewContents()
{
    auto view = std::make_unique<TransferViewComponent>();
    view->setVisible(true);
    SetContentView(std::move(view));
}
} // namespace velk
