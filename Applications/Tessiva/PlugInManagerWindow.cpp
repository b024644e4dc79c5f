/*
 * Puts the engine's plug-in manager into a component that a floating window can hold.
 * showPlugInManager() builds the panel from the application's objects and hands it to the window.
 * From then on the panel listens to the manager in two ways: change messages go on to the document
 * views it kept, and hiding the manager hides the panel.
 */
#include "Applications/Tessiva/PlugInManagerWindow.h"

#include "Applications/Tessiva/TessivaApplication.h"
#include "Applications/Tessiva/documentview/BaseDocumentView.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>

namespace velk
{
PlugInManagerPanel::PlugInManagerPanel(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known,
                                       juce::PropertiesFile* settingsFile,
                                       const std::vector<BaseDocumentView*>& views)
    : manager(std::make_unique<audio::PlugInManager>(formats, known, settingsFile, nullptr))
{
    // The scanner reads its limit on its own thread: it gets a copy of the
    // setting as it stands now.
    auto limit = std::make_shared<PropertyContainer>();
    // Without a stored limit the scanner's default number of seconds is used. A limit changed in
    // the preferences later reaches only a panel built after that.
    limit->setProperty(audio::PlugInScanner::maxValidationTimeSetting,
                       editing::properties::_gPropertiesContainer.getProperty<double>(
                           editing_settings::maxValidationTime, audio::PlugInScanner::defaultTimeLimitSeconds),
                       false);
    manager->getScanner().setEditingSettings(limit);

    // A null entry or a view that is no change listener fails the cast and is dropped. A view
    // passed twice is kept once, or it would hear of each change twice.
    for (auto* view : views)
        if (dynamic_cast<juce::ChangeListener*>(view) != nullptr
            && std::none_of(listeningViews.begin(), listeningViews.end(),
                            [view](const auto& kept) { return kept.getComponent() == view; }))
            listeningViews.emplace_back(view);
    manager->addChangeListener(this);
    manager->addComponentListener(this);
    addAndMakeVisible(*manager);
    // This leads to resized(), so the manager must exist by now.
    setSize(manager->getWidth(), manager->getHeight());
}

PlugInManagerPanel::~PlugInManagerPanel()
{
    // The manager is a member and still alive here; it goes after this body.
    manager->removeComponentListener(this);
    manager->removeChangeListener(this);
}

void PlugInManagerPanel::resized()
{
    manager->setBounds(getLocalBounds());
}

void PlugInManagerPanel::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // The list holds plain components, so the cast is repeated. A deleted view reads as null, and
    // the cast passes that on.
    for (auto& view : listeningViews)
        if (auto* listener = dynamic_cast<juce::ChangeListener*>(view.getComponent()))
            listener->changeListenerCallback(source);
}

void PlugInManagerPanel::componentVisibilityChanged(juce::Component& component)
{
    // Its Close button hides the manager: the window goes with it.
    if (&component == manager.get() && !manager->isVisible())
        setVisible(false);
}

PlugInManagerPanel* showPlugInManager(juce::Component* over, const std::vector<BaseDocumentView*>& views)
{
    // Without an application there are no formats or known plug-ins to show, so callers must
    // expect null.
    auto* application = getApp();
    if (application == nullptr)
        return nullptr;
    auto* panel = new PlugInManagerPanel(application->pluginFormats, application->knownPlugins,
                                         application->getUserSettings(), views);
    FloatingDesktopWindow::showWindow(panel, over, widgets::tr("Plug-in Manager"), true);
    return panel;
}
} // namespace velk
