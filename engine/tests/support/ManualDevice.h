/*
 * Gives JUCE a device type with one device, "manual", for tests that drive audio by hand. The
 * settings given to the type are copied into each device it creates, which answers rate, block
 * size and latency queries from them. A device goes through open, start, stop and close, and tells
 * the callback only when it starts and stops. The XML helper names that type and device, for a
 * set-up that picks them.
 */
#pragma once

// A two-in, two-out audio device that calls nobody by itself: whoever holds
// it is the device thread and calls the engine's callback. Its rate, block
// size and reported latencies are fixed when its type is made.

#include <juce_audio_devices/juce_audio_devices.h>

namespace velk::testsupport
{
struct ManualDeviceSettings
{
    double rate = 48000.0;
    int blockSize = 128;
    // Both latencies are in samples and are only reported; nothing here delays audio to match
    // them.
    int inputLatency = 0;
    int outputLatency = 0;
};

class ManualDevice : public juce::AudioIODevice
{
public:
    explicit ManualDevice(const juce::String& typeName, ManualDeviceSettings settings)
        : juce::AudioIODevice("manual", typeName), m_settings(settings)
    {
    }
    ~ManualDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {"out 1", "out 2"}; }
    juce::StringArray getInputChannelNames() override { return {"in 1", "in 2"}; }
    juce::Array<double> getAvailableSampleRates() override { return {m_settings.rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {m_settings.blockSize}; }
    int getDefaultBufferSize() override { return m_settings.blockSize; }
    // The requested rate and block size are ignored in favour of the settings, and the empty
    // string is JUCE's sign of success.
    juce::String open(const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        m_activeInputs = inputs;
        m_activeOutputs = outputs;
        m_open = true;
        return {};
    }
    void close() override
    {
        // Stopping comes first, so the callback hears of the stop while isOpen() is still true.
        stop();
        m_open = false;
    }
    bool isOpen() override { return m_open; }
    void start(juce::AudioIODeviceCallback* callback) override
    {
        // Starting again with the current callback does nothing, so it is not prepared twice.
        if (callback != nullptr && callback != m_current)
        {
            callback->audioDeviceAboutToStart(this);
            m_current = callback;
        }
    }
    void stop() override
    {
        if (auto* old = m_current)
        {
            // Cleared before the call, so isPlaying() is already false inside audioDeviceStopped()
            // and a nested stop() does nothing.
            m_current = nullptr;
            old->audioDeviceStopped();
        }
    }
    bool isPlaying() override { return m_current != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return m_settings.blockSize; }
    double getCurrentSampleRate() override { return m_settings.rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return m_activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return m_activeInputs; }
    int getOutputLatencyInSamples() override { return m_settings.outputLatency; }
    int getInputLatencyInSamples() override { return m_settings.inputLatency; }

private:
    ManualDeviceSettings m_settings;
    juce::AudioIODeviceCallback* m_current = nullptr;
    juce::BigInteger m_activeInputs, m_activeOutputs;
    bool m_open = false;
};

class ManualDeviceType : public juce::AudioIODeviceType
{
public:
    explicit ManualDeviceType(const juce::String& name, ManualDeviceSettings settings = {})
        : juce::AudioIODeviceType(name), m_settings(settings)
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {"manual"}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    // An existing device is index 0, the only entry in getDeviceNames(); null gives -1.
    int getIndexOfDevice(juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String&, const juce::String&) override
    {
        // Both names are ignored, and the caller owns the new device.
        return new ManualDevice(getTypeName(), m_settings);
    }

private:
    ManualDeviceSettings m_settings;
};

// The "AUDIOSETUP" element that selects the manual device of a type.
inline std::unique_ptr<juce::XmlElement> manualDeviceSetup(const juce::String& typeName)
{
    auto root = std::make_unique<juce::XmlElement>("AUDIO-IO");
    // The root owns this child, so the raw pointer is only borrowed.
    auto* device = root->createNewChildElement("DEVICESETUP");
    device->setAttribute("deviceType", typeName);
    device->setAttribute("audioOutputDeviceName", "manual");
    device->setAttribute("audioInputDeviceName", "manual");
    return root;
}
} // namespace velk::testsupport
