/*
 * Holds the user's choice of driver, devices, buffer size and sample rate in a property container
 * until apply() turns it into a device set-up. The constructor fills the container from the
 * current set-up and builds the rows. A change of driver or device goes into the container at once
 * and rebuilds the rows, because the later rows depend on it. Devices are stored as positions in
 * the chosen type's name lists, so readers go through getChosenType() to get names back. apply()
 * commits the rows, reconfigures device manager and engine, saves on success and then tells the
 * listeners.
 */
#include "engine/ui/AudioDeviceSettingsComponent.h"

#include "core/audio/AudioFormat.h"
#include "ui/themes/BuiltInImages.h"

#include <cmath>
#include <list>

namespace velk::audio
{
namespace
{
// An index outside the list gives an empty string, so the -1 of "No recording device" turns into
// an empty device name, which apply() tests for.
juce::String nameAt(const juce::StringArray& names, int index)
{
    return index >= 0 && index < names.size() ? names[index] : juce::String();
}

// The reverse of nameAt(): with the names {"A", "B"}, "B" gives 1 and an unlisted "C" gives -1,
// the value that also means no device.
int indexOf(const juce::StringArray& names, const juce::String& name)
{
    return names.indexOf(name);
}

std::vector<std::tuple<int, std::string>> toChoices(const std::vector<std::pair<int, juce::String>>& options)
{
    std::vector<std::tuple<int, std::string>> choices;
    for (const auto& [value, text] : options)
        choices.emplace_back(value, text.toStdString());
    return choices;
}

// The option values are channel indices, with -1 in front for no channel: two names give the
// values -1, 0 and 1. showChannelMap() stores these values in the channel maps.
std::vector<std::pair<int, juce::String>> channelOptions(const juce::StringArray& names)
{
    std::vector<std::pair<int, juce::String>> options{{-1, juce::translate("Not assigned")}};
    for (int i = 0; i < names.size(); ++i)
        options.emplace_back(i, names[i]);
    return options;
}
} // namespace

AudioDeviceSettingsComponent::AudioDeviceSettingsComponent(AudioIO& audioIO, juce::PropertiesFile* settingsFile,
                                                           UsageMode mode)
    : PropertyEditor(juce::translate("Audio device settings"), nullptr, mode), m_audioIO(audioIO),
      m_settingsFile(settingsFile), m_deviceManager(audioIO.getDeviceManager())
{
    // The base got no container (ours did not exist yet): it is watched here.
    container = &m_settings;
    m_settings.addListener(this);

    // Comes before the queries below, so that they read the type and set-up of an initialised
    // engine.
    if (!m_audioIO.isInitialized())
        m_audioIO.initialize();

    // A device that plays or records stays open; the rows then come from
    // temporary devices beside it.
    if (auto* device = m_deviceManager.getCurrentAudioDevice(); device != nullptr && !m_audioIO.isDeviceInUse())
    {
        // Type and set-up are read before closeDevice(), so that they describe the device as it
        // ran. If no device was open, or it was in use, m_closedDevice stays false and the
        // destructor restores nothing.
        m_previousType = m_deviceManager.getCurrentAudioDeviceType();
        m_previousSetup = m_audioIO.getDeviceSetup();
        m_audioIO.closeDevice();
        m_closedDevice = true;
    }

    const auto& types = m_deviceManager.getAvailableDeviceTypes();
    const auto setup = m_audioIO.getDeviceSetup();
    const juce::String current = m_deviceManager.getCurrentAudioDeviceType();
    // Turns the current type's name into its index. If none matches, the driver and device
    // settings stay unset, getChosenType() returns null and only the driver row appears.
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == current)
        {
            m_settings.setProperty(driverTypeSetting, i, false);
            // The framework requires a scan before getDeviceNames() is called on a type.
            types[i]->scanForDevices();
            m_settings.setProperty(inputDeviceSetting,
                                   indexOf(types[i]->getDeviceNames(true), setup.inputDeviceName), false);
            m_settings.setProperty(outputDeviceSetting,
                                   indexOf(types[i]->getDeviceNames(false), setup.outputDeviceName), false);
            break;
        }
    m_settings.setProperty(bufferSizeSetting, setup.bufferSize, false);
    // A rate of 0 means that the device follows the source audio. With a fixed rate of 48000 the
    // setting holds 48000.0, without one 0.0; apply() reads it back by testing for a value above
    // zero.
    m_settings.setProperty(sampleRateSetting, m_audioIO.fixedSampleRate.load() ? setup.sampleRate : 0.0, false);

    // The box is asynchronous, so apply() goes on to inform its listeners while the message is
    // still showing.
    m_errorReporter = [](const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message,
                                               juce::translate("OK"));
    };
    // A runner must be done with the dialog when it returns: showChannelMap() keeps the dialog and
    // the edited maps in local variables and acts on the result at once.
    m_dialogRunner = [](TabbedPropertyEditor& dialog) {
        return dialog.runModal(juce::translate("Edit Audio I/O Channel Map"));
    };
    updateRepresentations();
}

AudioDeviceSettingsComponent::~AudioDeviceSettingsComponent()
{
    // Members are destroyed before the base class. The listener, the rows and the base's container
    // pointer are therefore cleared here, while m_settings still exists.
    m_settings.removeListener(this);
    clearRepresentations();
    container = nullptr;

    // Not applied: what the page closed runs again as it was.
    if (m_closedDevice && !m_applied && m_deviceManager.getCurrentAudioDevice() == nullptr)
    {
        // The type is restored before the set-up, whose device names belong to that type. If a
        // device is open by now, this block is skipped and that device stays as it is.
        if (m_previousType.isNotEmpty() && m_previousType != m_deviceManager.getCurrentAudioDeviceType())
            m_deviceManager.setCurrentAudioDeviceType(m_previousType, true);
        m_audioIO.setDeviceSetup(m_previousSetup);
        m_audioIO.reinitializeDevice();
    }
}

// Returns null when the setting is missing or out of range, and callers take that as no choice.
// The device manager owns the returned type.
juce::AudioIODeviceType* AudioDeviceSettingsComponent::getChosenType() const
{
    const auto& types = m_deviceManager.getAvailableDeviceTypes();
    const int index = m_settings.getProperty<int>(driverTypeSetting, -1);
    return index >= 0 && index < types.size() ? types[index] : nullptr;
}

// The values are positions in getDeviceNames(), so the type must have been scanned beforehand.
// Only inputs have the -1 entry; a null type gives just that entry for inputs and an empty list
// for outputs.
std::vector<std::pair<int, juce::String>> AudioDeviceSettingsComponent::getDeviceOptions(juce::AudioIODeviceType* type,
                                                                                         bool inputs) const
{
    std::vector<std::pair<int, juce::String>> options;
    if (inputs)
        options.emplace_back(-1, juce::translate("No recording device"));
    if (type == nullptr)
        return options;
    const auto names = type->getDeviceNames(inputs);
    for (int i = 0; i < names.size(); ++i)
        options.emplace_back(i, names[i]);
    return options;
}

// Creates a device object for the chosen names without opening it, just to ask for its channels,
// buffer sizes and rates. The result may be null, which callers have to check. A type without
// separate inputs and outputs gets the output name for both directions.
std::unique_ptr<juce::AudioIODevice> AudioDeviceSettingsComponent::createTemporaryDevice() const
{
    auto* type = getChosenType();
    if (type == nullptr)
        return nullptr;
    const juce::String output = nameAt(type->getDeviceNames(false), m_settings.getProperty<int>(outputDeviceSetting, -1));
    const juce::String input = type->hasSeparateInputsAndOutputs()
                                   ? nameAt(type->getDeviceNames(true), m_settings.getProperty<int>(inputDeviceSetting, -1))
                                   : output;
    return std::unique_ptr<juce::AudioIODevice>(type->createDevice(output, input));
}

// Builds the rows from the general to the specific: driver types, then the devices of the chosen
// type, then the sizes and rates of the chosen device. It stops early when there is no type or no
// device, and the rows added up to then remain.
void AudioDeviceSettingsComponent::updateRepresentations()
{
    // The rows may be rebuilt from inside one of their own controls'
    // callbacks: the old rows live on until the message loop is back.
    auto oldRows = std::make_shared<std::vector<std::shared_ptr<BasePropertyUiElement>>>(getRows());
    clearRepresentations();
    // Without a message manager there is no loop to post to, and the old rows go when this
    // function returns.
    if (!oldRows->empty() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync([oldRows]() mutable { oldRows->clear(); });

    const auto& types = m_deviceManager.getAvailableDeviceTypes();
    std::vector<std::tuple<int, std::string>> typeChoices;
    for (int i = 0; i < types.size(); ++i)
        typeChoices.emplace_back(i, types[i]->getTypeName().toStdString());
    addRepresentation(std::make_shared<MultipleChoiceRepresentation<int>>(
        driverTypeSetting, juce::translate("Driver type").toStdString(), typeChoices));

    auto* type = getChosenType();
    if (type == nullptr)
        return;
    // The name lists used below, also by createTemporaryDevice(), come from the latest scan, so a
    // type that was just picked has to be scanned first.
    type->scanForDevices();

    // The button's callback holds a SafePointer because replaced rows are released later from the
    // message loop and can outlast the page; a click then does nothing.
    auto channelButton = [this](bool inputTab) {
        juce::Component::SafePointer<AudioDeviceSettingsComponent> self(this);
        const auto icon = images::getSvg("Shuffle");
        return std::make_shared<ButtonRepresentation>(
            icon.data(), int(icon.size()),
            [self, inputTab] {
                if (self != nullptr)
                    self->showChannelMap(inputTab);
            },
            std::string(), std::string());
    };
    // A type with combined devices has one row, stored under the output id; apply() copies its
    // name to the input. Its single button opens the output tab, and the input tab is still there
    // in the same dialog.
    if (type->hasSeparateInputsAndOutputs())
    {
        addRepresentation(std::make_shared<MultipleChoiceRepresentation<int>>(
            inputDeviceSetting, juce::translate("Input device").toStdString(), toChoices(getDeviceOptions(type, true))));
        addRepresentation(channelButton(true));
        addRepresentation(std::make_shared<MultipleChoiceRepresentation<int>>(
            outputDeviceSetting, juce::translate("Output device").toStdString(),
            toChoices(getDeviceOptions(type, false))));
        addRepresentation(channelButton(false));
    }
    else
    {
        addRepresentation(std::make_shared<MultipleChoiceRepresentation<int>>(
            outputDeviceSetting, juce::translate("Input / output device").toStdString(),
            toChoices(getDeviceOptions(type, false))));
        addRepresentation(channelButton(false));
    }

    // No Linux device type has a control panel, so no such button is made.
    auto device = createTemporaryDevice();
    if (device == nullptr)
        return;
    // With no sizes reported there is no row, and bufferSizeSetting keeps the value it has.
    const auto sizes = device->getAvailableBufferSizes();
    if (!sizes.isEmpty())
    {
        std::list<std::string> texts;
        for (int size : sizes)
            texts.push_back(std::to_string(size));
        addRepresentation(std::make_shared<TextEditorRepresentation>(
            bufferSizeSetting, juce::translate("Buffer size").toStdString(), texts));
    }
    const auto rates = device->getAvailableSampleRates();
    if (!rates.isEmpty())
    {
        std::list<std::string> texts{juce::translate("Adapt sample rate to source audio").toStdString()};
        // Rounded to whole numbers so that 44100.0 reads "44100" and not "44100.000000".
        for (double rate : rates)
            texts.push_back(std::to_string((long long)std::llround(rate)));
        addRepresentation(std::make_shared<TextEditorRepresentation>(
            sampleRateSetting, juce::translate("Sample rate").toStdString(), texts));
    }
}

// The driver and device settings are written without waiting for apply(), since
// updateRepresentations() reads them from the container. Buffer size and sample rate affect no
// other row and get only the base's handling.
void AudioDeviceSettingsComponent::userChangedValue(int propertyId, const Variant& value)
{
    PropertyEditor::userChangedValue(propertyId, value);
    if (propertyId == driverTypeSetting || propertyId == inputDeviceSetting || propertyId == outputDeviceSetting)
    {
        m_settings.setProperty(propertyId, value, true);
        updateRepresentations();
    }
}

void AudioDeviceSettingsComponent::showChannelMap(bool inputTab)
{
    auto device = createTemporaryDevice();
    if (device == nullptr)
        return;
    auto inputNames = device->getInputChannelNames();
    // A device that names no channels is offered as stereo, so the choices are not left with "Not
    // assigned" alone.
    if (inputNames.isEmpty())
        inputNames = {juce::translate("Input channel 1"), juce::translate("Input channel 2")};
    auto outputNames = device->getOutputChannelNames();
    if (outputNames.isEmpty())
        outputNames = {juce::translate("Output channel 1"), juce::translate("Output channel 2")};
    // Only the names were needed; the device is released before the dialog runs, which can take
    // long.
    device.reset();

    // The dialog edits copies, so cancelling leaves the engine's maps as they were.
    PropertyContainer inputMap(m_audioIO.getInputChannelMap());
    PropertyContainer outputMap(m_audioIO.getOutputChannelMap());
    AudioIO::validateChannelMap(inputMap, inputNames.size());
    AudioIO::validateChannelMap(outputMap, outputNames.size());
    const auto speakers = AudioIO::getDefaultSpeakers();
    // An index beyond the device's channels has no matching choice and becomes -1. With two
    // channels, a stored 5 is reset, while 1 stays.
    for (auto speaker : speakers)
    {
        const int id = int(speaker);
        if (inputMap.getProperty<int>(id, -1) >= inputNames.size())
            inputMap.setProperty(id, -1, false);
        if (outputMap.getProperty<int>(id, -1) >= outputNames.size())
            outputMap.setProperty(id, -1, false);
    }

    const auto inputChoices = toChoices(channelOptions(inputNames));
    const auto outputChoices = toChoices(channelOptions(outputNames));
    // The input page has one row more than the output page: the mono input, stored under
    // SpeakerId::M.
    std::list<std::shared_ptr<BasePropertyRepresentation>> inputRows{
        std::make_shared<MultipleChoiceRepresentation<int>>(int(SpeakerId::M), juce::translate("Mono input").toStdString(),
                                                            inputChoices)};
    std::list<std::shared_ptr<BasePropertyRepresentation>> outputRows;
    for (auto speaker : speakers)
    {
        const std::string label = SpeakerDescription(speaker).name;
        inputRows.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(int(speaker), label, inputChoices));
        outputRows.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(int(speaker), label, outputChoices));
    }

    // Declared after the two maps, so it is destroyed before them; its pages hold pointers to
    // both.
    TabbedPropertyEditor dialog;
    dialog.setName(juce::translate("Edit Audio I/O Channel Map"));
    dialog.setOpaque(true);
    dialog.addPage(juce::translate("Input channel map"), &inputMap, inputRows);
    dialog.addPage(juce::translate("Output channel map"), &outputMap, outputRows);
    dialog.getTabs().setCurrentTabIndex(inputTab ? 0 : 1);
    // Hidden because the engine's maps are written only after the dialog has returned `confirmed`.
    dialog.getApplyButton().setVisible(false);
    dialog.setAlwaysOnTop(true);
    dialog.setSize(640, 480);
    if (m_dialogRunner(dialog) != TabbedPropertyEditor::confirmed)
        return;
    for (const auto& [id, value] : inputMap.getValues())
        m_audioIO.getInputChannelMap().setProperty(id, value, true);
    for (const auto& [id, value] : outputMap.getValues())
        m_audioIO.getOutputChannelMap().setProperty(id, value, true);
}

// An empty reporter function silences errors.
void AudioDeviceSettingsComponent::reportError(const juce::String& message)
{
    if (m_errorReporter)
        m_errorReporter(juce::translate("Sorry, an error occurred :("), message);
}

// Runs in a fixed order: rows, driver type, device, routing, engine, file. A failure skips the
// steps after it, but the engine still receives the set-up that is in force and the listeners are
// still called. Without a chosen type nothing is reconfigured and no error is shown.
void AudioDeviceSettingsComponent::apply()
{
    // Moves the pending edits of the rows into m_settings, from which the code below reads.
    for (const auto& row : getRows())
        row->apply();

    const auto& types = m_deviceManager.getAvailableDeviceTypes();
    for (auto* t : types)
        t->scanForDevices();
    auto* type = getChosenType();
    bool ok = type != nullptr;
    // The type is switched before the set-up is applied, because the device names are looked up
    // within the current type.
    if (type != nullptr && type->getTypeName() != m_deviceManager.getCurrentAudioDeviceType())
        m_deviceManager.setCurrentAudioDeviceType(type->getTypeName(), true);

    if (ok)
    {
        // Starts from the engine's set-up, so fields that the page does not show carry over.
        auto setup = m_audioIO.getDeviceSetup();
        setup.outputDeviceName = nameAt(type->getDeviceNames(false), m_settings.getProperty<int>(outputDeviceSetting, -1));
        if (type->hasSeparateInputsAndOutputs())
        {
            const int input = m_settings.getProperty<int>(inputDeviceSetting, -1);
            setup.inputDeviceName = nameAt(type->getDeviceNames(true), input);
            // An empty name alone is not enough: while useDefaultInputChannels is set, the device
            // manager ignores the channel mask and picks default inputs.
            if (setup.inputDeviceName.isEmpty())
            {
                setup.inputChannels.clear();
                setup.useDefaultInputChannels = false;
            }
        }
        else
            setup.inputDeviceName = setup.outputDeviceName;
        setup.bufferSize = m_settings.getProperty<int>(bufferSizeSetting, setup.bufferSize);
        // With 0 the rate in the set-up stays as it was and only the flag is cleared; with 48000
        // the flag is set and the set-up takes 48000.
        const double rate = m_settings.getProperty<double>(sampleRateSetting, 0.0);
        m_audioIO.fixedSampleRate.store(rate > 0.0);
        if (rate > 0.0)
            setup.sampleRate = rate;
        // The engine has the new set-up before the device opens. If opening fails, the end of this
        // function replaces it with the one in force.
        m_audioIO.setDeviceSetup(setup);

        // Returns an empty string on success, otherwise the error text.
        const juce::String error = m_deviceManager.setAudioDeviceSetup(setup, true);
        if (error.isNotEmpty())
        {
            reportError(error);
            ok = false;
        }
        else
        {
            m_audioIO.updateChannelRouting();
            if (!m_audioIO.reinitializeDevice())
            {
                reportError(juce::String::fromUTF8(m_audioIO.getLastError().c_str()));
                ok = false;
            }
        }
    }

    if (ok)
    {
        // Set only after success; it keeps the destructor from bringing the old device back.
        m_applied = true;
        if (m_settingsFile != nullptr)
        {
            auto xml = m_audioIO.createSetupXml();
            m_settingsFile->setValue("AUDIOSETUP", xml.get());
            m_settingsFile->saveIfNeeded();
        }
    }

    // What runs now, whatever the outcome.
    auto actual = m_deviceManager.getAudioDeviceSetup();
    // After success the engine's buffer size is kept over the one the device manager reports;
    // after a failure the manager's set-up is taken whole.
    if (ok)
        actual.bufferSize = m_audioIO.getDeviceSetup().bufferSize;
    m_audioIO.setDeviceSetup(actual);
    // Copied because a listener may add or remove listeners during the call. Listeners also hear
    // of an apply that failed.
    const auto copy = listeners;
    for (auto* l : copy)
        l->onApply(this, &m_settings);
}
} // namespace velk::audio
