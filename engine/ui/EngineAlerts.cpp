/*
 * Routes each warning either to the hook, which runs synchronously in the caller, or to a JUCE
 * message box; a set hook suppresses the box entirely.
 */
#include "engine/ui/EngineAlerts.h"

#include "core/Localization.h"

namespace velk::audio
{
std::function<void(const juce::String&, const juce::String&)> warningAlertHook;

void showWarningAlert(const juce::String& title, const juce::String& message)
{
    if (warningAlertHook)
    {
        warningAlertHook(title, message);
        return;
    }
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message,
                                           juce::String(localization::translate("OK")));
}
} // namespace velk::audio
