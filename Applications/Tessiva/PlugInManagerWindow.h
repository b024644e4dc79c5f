#pragma once

// The plug-in manager as the main window shows it: in a floating window over
// the dock, over the application's formats, known plug-ins and settings
// file, with the validation time limit of the editing settings. Open
// document views that listen for changes hear of every change of the
// plug-in list while they exist.

#include "engine/ui/PlugInManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class BaseDocumentView;

class PlugInManagerPanel : public juce::Component, private juce::ChangeListener, private juce::ComponentListener
{
public:
    PlugInManagerPanel(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                       juce::PropertiesFile* settingsFile, const std::vector<BaseDocumentView*>& views);
    ~PlugInManagerPanel() override;

    audio::PlugInManager& getManager() { return *manager; }
    void resized() override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void componentVisibilityChanged(juce::Component&) override;

    std::unique_ptr<audio::PlugInManager> manager;
    // Views that went meanwhile are skipped.
    std::vector<juce::Component::SafePointer<juce::Component>> listeningViews;
};

// Shows a new manager over the component; the window owns it.
PlugInManagerPanel* showPlugInManager(juce::Component* over, const std::vector<BaseDocumentView*>& views);
} // namespace velk
