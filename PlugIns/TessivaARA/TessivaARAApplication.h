#pragma once

// The editor's application object inside a host: made on demand by the first
// user, started without a splash screen or an audio device (the host plays),
// and gone once the last main view and document controller have let it go.
// It never quits the host and attaches effect windows to the main view.

#include "Applications/Tessiva/BaseApplication.h"

namespace velk::ara
{
class ARAMainView;

class TessivaARAApplication : public BaseApplication
{
public:
    TessivaARAApplication();
    ~TessivaARAApplication() override;

    bool onStartUp(bool showSplash, bool setUpAudio) override;
    // Saves the settings; then, with no main view alive, deletes the object.
    void onClose() override;
    void requestQuit() override {}
    bool sendAudioClipToMaster(std::shared_ptr<audio::AudioClip>) override { return false; }
    void updateCommandBar() override;
    void createEditorFromClip(std::shared_ptr<audio::AudioClip>, const juce::String&) override {}
    // Opens the effect's window over the registered main view, closing the
    // one it had, with the effect's and its panel's last settings.
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool loadLastSettings) override;
    DockableChainEditor* getProcessingChainEditor() const override;

    // The registered main view: the last made of those alive, or none.
    ARAMainView* getMainView() const;
    // A view registers when it is made and unregisters when it goes; the
    // registration passes to the last made view still alive.
    void registerView(ARAMainView* view);
    void unregisterView(ARAMainView* view);
    int getNumViews() const noexcept { return static_cast<int>(views.size()); }

private:
    std::vector<ARAMainView*> views; // in the order they were made
};

// The one application object of the process; null when there is none.
extern TessivaARAApplication* g_araApp;

// The application object, made and started when there is none.
TessivaARAApplication* getApp();
} // namespace velk::ara
