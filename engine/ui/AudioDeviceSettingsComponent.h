#pragma once

// The settings page of the audio device: driver type, input and output
// device, buffer size, sample rate and the channel maps of the engine's
// AudioIO. Applying reconfigures the framework's device manager and the
// engine and stores the set-up under "AUDIOSETUP" in the settings file.
//
// While the page is open the device is closed, unless the engine plays or
// records: then the page works with temporary devices beside the open one.
// A page destroyed without a successful apply re-opens a device it closed,
// with the set-up it had. Message thread only.

#include "engine/AudioIO.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/properties/TabbedPropertyEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velk::audio
{
class AudioDeviceSettingsComponent : public PropertyEditor
{
public:
    // The settings-container ids.
    enum Setting
    {
        driverTypeSetting = 0,
        inputDeviceSetting = 1,
        outputDeviceSetting = 2,
        bufferSizeSetting = 3,
        sampleRateSetting = 4
    };

    // Shows an error: title and message (translated). The default is a
    // warning box with an "OK" button.
    using ErrorReporter = std::function<void(const juce::String& title, const juce::String& message)>;
    // Runs the channel-map dialog; returns TabbedPropertyEditor::confirmed or
    // cancelled. The default runs it modally.
    using DialogRunner = std::function<int(TabbedPropertyEditor& dialog)>;

    // `settingsFile` may be null (nothing is stored then).
    AudioDeviceSettingsComponent(AudioIO& audioIO, juce::PropertiesFile* settingsFile, UsageMode mode);
    ~AudioDeviceSettingsComponent() override;

    void apply() override;
    void userChangedValue(int propertyId, const Variant& value) override;

    void setErrorReporter(ErrorReporter reporter) { m_errorReporter = std::move(reporter); }
    void setDialogRunner(DialogRunner runner) { m_dialogRunner = std::move(runner); }

    PropertyContainer& getSettings() noexcept { return m_settings; }
    // True when opening the page closed the device.
    bool hasClosedDevice() const noexcept { return m_closedDevice; }

    // For the page's rows (value, text).
    std::vector<std::pair<int, juce::String>> getDeviceOptions(juce::AudioIODeviceType* type, bool inputs) const;
    // Opens the channel-map dialog on the input (true) or output tab.
    void showChannelMap(bool inputTab);

private:
    void updateRepresentations();
    std::unique_ptr<juce::AudioIODevice> createTemporaryDevice() const;
    juce::AudioIODeviceType* getChosenType() const;
    void reportError(const juce::String& message);

    AudioIO& m_audioIO;
    juce::PropertiesFile* m_settingsFile;
    juce::AudioDeviceManager& m_deviceManager;
    PropertyContainer m_settings;

    // What runs when the page closed the device, for a page that is not applied.
    bool m_closedDevice = false;
    bool m_applied = false;
    juce::String m_previousType;
    juce::AudioDeviceManager::AudioDeviceSetup m_previousSetup;

    ErrorReporter m_errorReporter;
    DialogRunner m_dialogRunner;
};
} // namespace velk::audio
