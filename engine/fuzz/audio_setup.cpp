// The stored audio set-up and editing settings as they come from a settings
// file: any text, parsed as XML, read into fresh channel maps and settings.

#include "core/PropertiesXml.h"
#include "engine/AudioIO.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Maps IDs 1 to 21 to channels 0 to 20, one less than the ID.
void fillDefaults(velk::PropertyContainer& map)
{
    for (int id = 1; id <= 21; ++id)
        map.setProperty(id, id - 1, false);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), int(size));
    std::unique_ptr<juce::XmlElement> element = velk::PropertiesXml::parseXml(text);
    if (element == nullptr)
        return 0;

    velk::PropertyContainer input, output;
    fillDefaults(input);
    fillDefaults(output);
    bool fixed = false;
    int bufferSize = 0;
    juce::XmlElement* device =
        velk::audio::AudioIO::readStoredSetup(element.get(), input, output, fixed, bufferSize);
    // A returned device element must carry "0" here; a missing attribute reads as empty text and
    // traps too.
    if (device != nullptr && device->getStringAttribute("audioDeviceInChans") != "0")
        __builtin_trap();
    // -1 is the lowest buffer size accepted; anything below it traps.
    if (bufferSize < -1)
        __builtin_trap();
    velk::audio::AudioIO::validateChannelMap(input, 2);
    // With two channels only values below 2 may remain. fillDefaults puts 2 at ID 3, so even a map
    // the text left alone has something to correct.
    if (input.getProperty<int>(2, 0) >= 2 || input.getProperty<int>(3, 1) >= 2 || input.getProperty<int>(1, 0) >= 2)
        __builtin_trap();

    bool always = false;
    float gain = 0.0f;
    velk::audio::AudioIO::readEditingSettings(element.get(), always, gain);
    // Number text can stand for infinity or NaN, or overflow a float; none of these may come out
    // as the gain.
    if (!std::isfinite(gain))
        __builtin_trap();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    // One sample for each reader. In the first, input ID 2 asks for channel 5, which is out of
    // range for the two-channel check.
    const std::string samples[] = {
        "<AUDIO-IO><INPUT-CHANNELMAP><PROPERTY ID=\"2\" VALUE=\"5\"/></INPUT-CHANNELMAP>"
        "<OUTPUT-CHANNELMAP><PROPERTY ID=\"4\" VALUE=\"1\"/></OUTPUT-CHANNELMAP>"
        "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioDeviceBufferSize=\"256\" "
        "audioFixedSampleRate=\"1\"/></AUDIO-IO>",
        "<EDITINGSETTINGS><PROPERTY ID=\"11\" VALUE=\"1\"/><PROPERTY ID=\"12\" VALUE=\"-3.5\"/></EDITINGSETTINGS>",
    };
    for (const auto& sample : samples)
        seeds->emplace_back(sample.begin(), sample.end());
}
