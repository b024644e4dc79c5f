/*
 * Creates the single application object on demand, tracks the open main views and routes
 * application requests to the newest one. getApp makes and starts the object, registerView and
 * unregisterView keep the list, and command updates, the chain editor and effect windows use its
 * last entry. onClose runs the base class's closing first and deletes the object only when no view
 * is registered.
 */
#include "PlugIns/TessivaARA/TessivaARAApplication.h"

#include "Applications/Tessiva/LastSettings.h"
#include "PlugIns/TessivaARA/ARAMainView.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>

namespace velk::ara
{
TessivaARAApplication* g_araApp = nullptr;

TessivaARAApplication* getApp()
{
    if (g_araApp == nullptr)
    {
        auto* made = new TessivaARAApplication();
        // Set before onStartUp, so a getApp call made during start-up returns this object instead
        // of making another.
        g_araApp = made;
        made->onStartUp(false, false);
    }
    return g_araApp;
}

TessivaARAApplication::TessivaARAApplication()
{
    productName = "Tessiva";
    versionText = "7.7.0";
    isPluginEdition = true;
    addHostedPluginFormats = false;
    BaseApplication::pluginInstance = this;
}

TessivaARAApplication::~TessivaARAApplication()
{
    if (BaseApplication::pluginInstance == this)
        BaseApplication::pluginInstance = nullptr;
    if (g_araApp == this)
        g_araApp = nullptr;
}

bool TessivaARAApplication::onStartUp(bool, bool)
{
    // No splash inside a host, and no audio device: the host plays.
    return BaseApplication::onStartUp(false, false);
}

void TessivaARAApplication::onClose()
{
    BaseApplication::onClose();
    // A view still open keeps using the object.
    if (views.empty())
    {
        // Cleared before the delete, so the next getApp call makes a new object. No member may be
        // touched after the delete.
        if (g_araApp == this)
            g_araApp = nullptr;
        delete this;
    }
}

ARAMainView* TessivaARAApplication::getMainView() const
{
    return views.empty() ? nullptr : views.back();
}

void TessivaARAApplication::registerView(ARAMainView* view)
{
    if (std::find(views.begin(), views.end(), view) == views.end())
        views.push_back(view);
    mainWindowComponent = getMainView();
}

void TessivaARAApplication::unregisterView(ARAMainView* view)
{
    // With views A and B registered in that order, removing B makes A the main view, while
    // removing A leaves B in place.
    std::erase(views, view);
    mainWindowComponent = getMainView();
}

void TessivaARAApplication::updateCommandBar()
{
    if (auto* view = getMainView())
        view->updateCommandbar();
}

DockableChainEditor* TessivaARAApplication::getProcessingChainEditor() const
{
    auto* view = getMainView();
    return view != nullptr ? &view->getChainEditor() : nullptr;
}

void TessivaARAApplication::showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor,
                                            bool loadLastSettings)
{
    auto* view = getMainView();
    if (view == nullptr || processor == nullptr)
        return;
    view->closeApplyWindow();
    const auto folder = BaseApplication::getLastSettingsFolder();
    // Settings are loaded before the window is built around the processor. The panel state below
    // is restored whatever loadLastSettings says.
    if (loadLastSettings)
        lastsettings::loadLastSettings(*processor, folder);
    auto window = std::make_unique<audio::ApplyProcessorComponent>(processor, true);
    lastsettings::restorePanelState(*window, *processor, folder);
    FloatingDesktopWindow::showWindow(window.get(), view, juce::String::fromUTF8(processor->getName().c_str()), false);
    window->setTarget(view);
    // Ownership moves to the view last; until then the local pointer keeps the shown window alive.
    view->takeApplyWindow(std::move(window));
}
} // namespace velk::ara
