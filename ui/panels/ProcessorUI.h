#pragma once

// The base of every effect panel. It listens to one processor (not owned,
// must outlive the panel) and follows its parameters, settings and format.
//
// Notifications may come from any thread, the audio thread included: they
// only write atomics (a pending flag per parameter index, one flag for
// settings changes, one for format changes) and never allocate, lock or
// post. A timer on the message thread delivers them: one
// updateParameterControl per changed index with the processor's current
// value, one updateParameterControls per burst of settings or format
// changes. Changes sent with the panel itself as sender are dropped at once.
//
// The panel is not itself registered with the processor: a member of the
// base is, from the base's construction to its destruction, and it touches
// only the base's flags. So no announcement reaches the parts of a panel
// still being built or already half destroyed. formatChanged runs on the
// message thread, at delivery, with the formats then in force (read under the
// processing lock); its base version asks for the full refresh.
//
// Own settings in the panel's property container: 4096 width, 4097 height,
// 4098 show tooltips, 4099 interface language, 4100 interface scaling (%);
// ids from 8192 are forwarded to the processor. Scaling applies to this
// panel alone (its transform), within 50 .. 200 %.

#include "core/PropertyContainer.h"
#include "core/Localization.h"
#include "core/audio/BaseAudioProcessor.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/properties/PropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace velk::audio
{
class ProcessorUI : public juce::Component,
                    public velk::PropertyContainer,
                    public BaseAudioProcessor::Listener,
                    private juce::Timer
{
public:
    enum PropertyIds
    {
        widthProperty = 4096,
        heightProperty = 4097,
        tooltipsProperty = 4098,
        languageProperty = 4099,
        scalingProperty = 4100,
        processorPropertiesStart = 8192
    };
    enum MenuIds
    {
        savePresetId = 8208,
        loadPresetId = 8209,
        copyPresetId = 8210,
        pastePresetId = 8211,
        firstPresetId = 8448
    };
    static constexpr int deliveryIntervalMs = 15;
    static constexpr int minimumScaling = 50, maximumScaling = 200;
    // Largest width or height a stored size may give.
    static constexpr int maximumStoredSize = 16384;

    explicit ProcessorUI(BaseAudioProcessor* processor);
    ~ProcessorUI() override;

    // Listener side (any thread; atomics only), as the registered member
    // calls it; formatChanged is called on the message thread (see above).
    void parameterChanged(int index, float value, const void* sender) override;
    void settingsChanged() override;
    void formatChanged(const AudioFormat& input, const AudioFormat& output) override;

    // Every concrete panel refreshes all of its controls from the processor.
    virtual void updateParameterControls() = 0;
    virtual void updateParameterControl(int index, float value);

    // In plug-in mode: the interface settings (language, tooltips).
    virtual void getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list);
    virtual void getPersistentProperties(std::vector<std::pair<int, std::string>>& list);
    // The preferences page inside the panel, below the header band.
    void showPreferences();
    PropertyEditor* getPreferencesPage() const { return preferencesPage.get(); }
    void onPropertyChanged(int id, const Variant& value) override;
    virtual int getControlParameterIndex(juce::Component* component);
    virtual void setAutomationHighlight(int index, bool on, const juce::Colour& colour);
    virtual void paintBackground(juce::Graphics& g, int width, int height);

    void resized() override;

    BaseAudioProcessor* getProcessor() const { return processor; }
    ProcessorSettingsManager* getSettingsManager() const { return dynamic_cast<ProcessorSettingsManager*>(processor); }
    bool isPlugIn() const { return plugInMode; }
    void enablePlugInMode();
    bool hasTooltipWindow() const { return tooltipWindow != nullptr; }
    double getCurrentSampleRate() const;
    float getScaling() const;

    // Preset menu.
    void updatePresetMenu();
    // Shows the menu asynchronously; the chosen entry goes to handlePresetMenuResult.
    void showPresetMenu(juce::Component* target, int minimumWidth);
    void handlePresetMenuResult(int result);
    const juce::PopupMenu& getPresetMenu() const { return presetMenu; }
    static void loadPresetEntries(juce::PopupMenu& menu, const juce::ValueTree& node);
    // An empty path asks with a file chooser (asynchronously).
    void loadPresetFile(const juce::String& path);
    bool savePresetFile(const juce::String& path);
    void copyPresetToClipboard();
    bool pastePresetFromClipboard();

    // Delivers pending notifications now (the timer does it on its own).
    void deliverPendingChanges();
    void setDefaultSize(int width, int height) { defaultSize = { width, height }; }

protected:
    bool resizable = true;
    bool offersTooltipOption = true;

    std::vector<localization::Language> languages { localization::English, localization::German,
                                                    localization::French,  localization::Spanish,
                                                    localization::Italian, localization::Japanese };

private:
    class ResizeGripMouseListener : public juce::MouseListener
    {
    public:
        explicit ResizeGripMouseListener(ProcessorUI& p) : panel(p) {}
        void mouseDoubleClick(const juce::MouseEvent&) override;

    private:
        ProcessorUI& panel;
    };

    // What the processor calls: the base's flags only, never the panel's
    // virtual functions.
    class Announcements : public BaseAudioProcessor::Listener
    {
    public:
        explicit Announcements(ProcessorUI& p) : panel(p) {}
        void parameterChanged(int index, float, const void* sender) override { panel.recordParameter(index, sender); }
        void settingsChanged() override { panel.everythingPending.store(true, std::memory_order_release); }
        void formatChanged(const AudioFormat& input, const AudioFormat&) override;

    private:
        ProcessorUI& panel;
    };

    void recordParameter(int index, const void* sender);
    void timerCallback() override;
    bool matchesParameter(const juce::Component& component, int index) const;

    ResizeGripMouseListener gripListener { *this };
    bool tooltipWindowEnabled = false;
    BaseAudioProcessor* processor;
    std::map<int, juce::Colour> highlightColours;
    juce::PopupMenu presetMenu;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    bool plugInMode = false;
    std::unique_ptr<PropertyEditor> preferencesPage;
    juce::Point<int> defaultSize;
    bool laidOut = false;
    juce::ComponentBoundsConstrainer constrainer;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;
    std::unique_ptr<juce::FileChooser> chooser;

    // Pending notifications, written by any thread.
    int pendingCapacity = 0;
    std::unique_ptr<std::atomic<bool>[]> pendingParameters;
    std::atomic<bool> anyParameterPending { false };
    std::atomic<bool> everythingPending { false };
    std::atomic<bool> formatPending { false };
    std::atomic<double> inputRate { 0.0 };
    Announcements announcements { *this };
};
} // namespace velk::audio
