#pragma once

// The Transfer plug-in's GUI object: the host's labels for its two buttons,
// the window, and the processor's notices passed on to it.

#include "PlugIns/Transfer/AudioSuite/EffectGUI.h"

#include <memory>

namespace velk
{
class TransferViewComponent;

class TransferUI : public audiosuite::EffectGUI
{
public:
    // The factory of the description.
    static void* Create();

    TransferUI();
    ~TransferUI() override;

    audiosuite::Result NotificationReceived(uint32_t type, const void* data, uint32_t size) override;
    audiosuite::Result ParameterUpdated(const char* parameterId) override;
    audiosuite::Result GetCustomLabel(int32_t stringId, std::string* label) const override;
    audiosuite::Result SetControlHighlightInfo(const char* parameterId, bool highlighted, int32_t colour) override;
    // Message thread.
    void CreateViewContents() override;

    TransferViewComponent* getView() const;

private:
    // Lets a posted update find out that the GUI is gone.
    std::shared_ptr<TransferUI*> alive;
};
} // namespace velk
