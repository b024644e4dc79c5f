#pragma once

// The window shown while the editor starts: its picture, the version, the
// copyright line and a status line. The command message 4096 hides it.

#include "engine/PluginScanner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk
{
class ApplicationSplashScreen : public juce::Component, public audio::PlugInScanner::Listener
{
public:
    static constexpr int hideMessage = 4096;

    ApplicationSplashScreen(const juce::String& copyright, const juce::String& version);
    ~ApplicationSplashScreen() override;

    // On the desktop as an undecorated temporary window centred on the
    // screen, in front without the focus.
    void showCentred();

    juce::Label& getStatusLabel() { return statusLabel; }
    juce::Label& getCopyrightLabel() { return copyrightLabel; }
    juce::Label& getVersionLabel() { return versionLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage(int commandId) override;
    // A scanner calls these on its worker; the status line and the window
    // change on the message thread.
    void plugInDiscovered(const std::string& descriptiveName) override;
    void scanCompleted(const std::vector<std::string>& failedNames) override;

    // A scanner that reports here; none during a normal start. It is stopped
    // before the rest of the splash goes.
    std::unique_ptr<audio::PlugInScanner> scanner;

private:
    // Reports posted by a scanner's worker reach the splash through this,
    // which outlives it and forgets it when it goes.
    struct Relay
    {
        ApplicationSplashScreen* splash = nullptr;
    };
    void post(std::function<void(ApplicationSplashScreen&)> change);

    std::shared_ptr<Relay> relay = std::make_shared<Relay>(Relay{this});
    juce::Label copyrightLabel{"copyrightLabel"};
    juce::Label statusLabel{"m_statusLabel"};
    juce::Label versionLabel{"versionLabel"};
    std::unique_ptr<juce::Drawable> picture;
};
} // namespace velk
