// Outside text offered as a preset (a file or the clipboard): reading it must
// never crash, hang or allocate without bound, and what it sets must stay
// within the processor's parameters and custom data.
#include "core/audio/ProcessorState.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// A small processor for presets to act on: two parameters with different ranges and one block of
// custom data whose content and length come from the preset. It keeps the blob as plain bytes and
// does not interpret them.
class FuzzProcessor : public velk::audio::BaseAudioProcessor, public velk::audio::BaseCustomData
{
public:
    FuzzProcessor()
    {
        m_amount.initialize("Amount", "%", 0.0f, 100.0f, 50.0f, 2);
        m_mode.initialize("Mode", "", 0.0f, 3.0f, 1.0f, 0);
        // Slot 1 stays empty on purpose of the slot numbers below, so a preset can also name an id
        // that lies between two valid ones and has no parameter behind it.
        setParameterSlot(0, &m_amount);
        setParameterSlot(2, &m_mode);
    }
    std::string getName() const override { return "Fuzz: Presets"; }
    velk::UUID getUniqueIdentifier() const override
    {
        // The byte values count up, which makes the order visible in the text form: the first
        // three groups are written with their bytes reversed. The hand-written seed below relies
        // on that to name this processor.
        return velk::UUID::fromBytes({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    }
    void getCustomDataElements(std::vector<velk::audio::ProcessorDataElement>& elements) override
    {
        elements.emplace_back("Blob", blob.data(), int32_t(blob.size()));
    }
    void setCustomDataElements(const std::vector<velk::audio::ProcessorDataElement>& elements) override
    {
        // Clearing first means that a list without a "Blob" element leaves the blob empty instead
        // of keeping the bytes of an earlier preset. If the name occurs twice, the last one wins.
        blob.clear();
        for (const auto& e : elements)
            if (e.name == "Blob")
                blob = e.getBytes();
    }

    velk::audio::TypedProcessorParameter<float> m_amount;
    velk::audio::TypedProcessorParameter<float> m_mode;
    std::vector<uint8_t> blob;
};

// The base order matters: the processor and its parameters are fully built before the settings
// manager, and the constructor body then hands the finished processor to the manager.
class Bound : public FuzzProcessor, public velk::ProcessorSettingsManager
{
public:
    Bound() { initializePresetHandling(this); }
};

// The user preset folder goes to a temporary folder, removed at exit.
std::filesystem::path& configFolder()
{
    // Created on the first call, and empty until processor() has made the folder;
    // removeConfigFolder() takes empty as nothing to remove.
    static std::filesystem::path folder;
    return folder;
}

void removeConfigFolder()
{
    // The overload with an error code does not report a failed removal by throwing. An exception
    // leaving an exit handler would end the process through std::terminate.
    std::error_code ignored;
    if (!configFolder().empty())
        std::filesystem::remove_all(configFolder(), ignored);
}

Bound& processor()
{
    // The lambda runs once, on the first call. Fuzz inputs and seeds share this one instance, so
    // parameter values and the blob carry over from one input to the next. The object is
    // deliberately not deleted: no destructor of it runs at exit, when other statics may already
    // be gone.
    static Bound* instance = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-presets-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own buffer, so from here on the
        // pattern is the name of the created folder. The environment variable has to be set before
        // Bound is constructed, so that a lookup made during construction already finds the
        // temporary folder.
        if (::mkdtemp(pattern.data()) != nullptr)
        {
            configFolder() = pattern;
            ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
            // Registered after configFolder() has built its static path. Exit handlers and static
            // destructors run in reverse order, so the handler still finds the path alive.
            std::atexit(removeConfigFolder);
        }
        return new Bound();
    }();
    return *instance;
}
} // namespace

// Runs once per input. Whether the preset is accepted or refused does not matter; the checks after
// it must hold in both cases.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& p = processor();
    // The fuzzer's bytes have no terminating zero, so the length has to be passed along.
    const juce::String text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), int(size));
    p.loadPresetText(text);
    // These are the two slots filled in the constructor of FuzzProcessor; a parameter added there
    // needs its index here to be checked.
    for (int i : { 0, 2 })
    {
        float lo = 0, hi = 0;
        p.getParameterRange(i, lo, hi);
        const float v = p.getParameterValue(i);
        // Written as a negated "inside the range" because each comparison with NaN is false: a NaN
        // value therefore ends in abort() too, while "v < lo || v > hi" would let it through. The
        // abort is what the fuzzer records as a finding.
        if (!(v >= lo && v <= hi))
            std::abort();
    }
    // Both decoders also get the raw text directly, since few mutated inputs are well-formed XML
    // with the attributes that would lead to them. Their results are not checked; what counts is
    // that they return.
    juce::MemoryBlock block;
    velk::ProcessorSettingsManager::decodeBinaryData(text, block);
    velk::UUID id;
    velk::ProcessorSettingsManager::identifierFromText(text, id);
    return 0;
}

// Supplies the starting corpus: whole presets which the fuzzer can mutate, as it would hardly
// arrive at valid XML with a matching identifier from random bytes.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto add = [seeds](const juce::String& s) {
        const char* t = s.toRawUTF8();
        // Copies the bytes without the terminating zero, so a seed has the same form as any other
        // input.
        seeds->emplace_back(t, t + std::strlen(t));
    };
    auto& p = processor();
    // The first seed is written by the manager itself, with a filled blob and an amount of 12.5
    // instead of the default 50, so it shows the format as the code saves it. The shared processor
    // keeps these values afterwards.
    p.blob = { 1, 2, 3, 4, 5 };
    p.setParameterValue(0, 12.5f);
    add(velk::ProcessorSettingsManager::presetToText(*p.createPresetXml("Seed")));
    // Carries the processor's own identifier, so its values get past the identity check. 1e300 is
    // above the mode's maximum of 3 and beyond what a float can hold, the second id does not fit
    // in 32 bits, and the blob announces 2,000,000,000 bytes but brings two characters, which must
    // not lead to an allocation of the announced size.
    add("<Preset><ParameterSettings processor-id=\"03020100-0504-0706-08090a0b0c0d0e0f\">"
        "<Parameter id=\"2\" value=\"1e300\"/><Parameter id=\"99999999999\" value=\"1\"/>"
        "</ParameterSettings><CustomData><Blob binaryData=\"2000000000.AA\"/></CustomData></Preset>");
    // Well-formed XML with another root element, a processing instruction and bare text, where a
    // reader may expect elements with attributes.
    add("<S><?x?>text</S>");
    // A preset of the reduced noise reduction with its profile as custom data.
    add(R"(<Preset><ParameterSettings processor-id="e520f0f9-7495-46ca-be928738cbbee030" preset-name="Seed"><Parameter id="0" unit="dB" value="0.0" name="Reduction"/><Parameter id="1" unit="%" value="30.0" name="Soft-Knee"/><Parameter id="2" unit="dB" value="-48.0" name="Maximum Attenuation"/><Parameter id="3" unit="ms" value="100.0" name="Reaction Time"/><Parameter id="4" unit="" value="1.0" name="Noise Profile Mode"/><Parameter id="5" unit="" value="0.0" name="Estimation Mode"/><Parameter id="6" unit="s" value="1.0" name="Adaptation Time"/><Parameter id="7" unit="" value="0.0" name="MS Mode"/><Parameter id="8" unit="" value="0.0" name="Solo Noise"/><Parameter id="9" unit="" value="0.0" name="Emphasis"/><Parameter id="10" unit="Hz" value="100.0" name="Low Shelf Frequency"/><Parameter id="11" unit="dB" value="0.0" name="Low Shelf Gain"/><Parameter id="12" unit="dB/oct." value="12.0" name="Low Shelf Slope"/><Parameter id="13" unit="Hz" value="500.0" name="Low Mid Frequency"/><Parameter id="14" unit="dB" value="0.0" name="Low Mid Gain"/><Parameter id="15" unit="Oct." value="1.0" name="Low Mid Bandwidth"/><Parameter id="16" unit="Hz" value="2000.0" name="High Mid Frequency"/><Parameter id="17" unit="dB" value="0.0" name="High Mid Gain"/><Parameter id="18" unit="Oct." value="1.0" name="High Mid Bandwidth"/><Parameter id="19" unit="Hz" value="8000.0" name="High Shelf Frequency"/><Parameter id="20" unit="dB" value="0.0" name="High Shelf Gain"/><Parameter id="21" unit="dB/oct." value="12.0" name="High Shelf Slope"/></ParameterSettings><CustomData><NoiseMagnitudes binaryData="532........P+BT.....AB...Xe.UsymqM1NGNTg6jcjBtikp42NkwAe6H82DtyBmG3Ndbyf6LxSLtSSoY3NmpWg6be1DtisQt1Nf4kg63b3KtClsi3NnUFh6PySNtCz7WzNpB7M6raLBtSdZP2NeHwW67BS.ti.LY2NzP3X63mb8siyq20N7WRb63TB5siPD12NfVZa6vkOQsSZYR0NS4cg6DFQWtSSia3NjukY6DstusC3kq2NmZfc6nCyItSIMU3NSzch6vesCti.0h3NNVOg6ffqMtikbw4Nq3Ba6PWt1sSjAz3NOQ2b6ncX8syGSX2N5qpZ67Qw5sy1.o2NNOqf6vdMwsCApL2NnMua6rweqsi3Ci3NBTog6vWnWty3yq3NBO3f6Pf+9syJrG3NVCrX6XBYssSyLl3N58Nh6LO7ksiaFE3NduWi6HaTOtSavQ2NVHxZ6.f0Ysi9yc1NTQgW6T5BysyXcG1NAnOa6XJSrsSGYN1NiHWU6zjPmsioAo4NBQ4j6X4GDty1ez2Nfd0d6X12AtSnHr2Nlo6d6.asetSY2k3NnD2a6H4mlsif+i2N.tif6v8.Hty9dQ3Nlotf6P+yksCo1G1ND7Ob6T2n2syciU3Nw0Kb6LquCtiRbf3Ni4Ic6nM8AtCXP.3NmCra6D1PcsCClR2NEIDf6bSohsy3PU1Nn15T6j1Kdsy.zF2NaWHX6."/></CustomData></Preset>)");

    // Presets of the equalizers and the de-esser (refused here as another
    // effect's): the reduced equalizer's with its hidden pairs 73 and 74, and a
    // full equalizer's with phase mode and latency.
    auto effectPreset = [&add](const velk::UUID& id, int count, float phase, float latency) {
        juce::String text = "<Preset><ParameterSettings processor-id=\""
                            + velk::ProcessorSettingsManager::identifierToText(id) + "\">";
        for (int i = 0; i < count; ++i)
        {
            // Indices 73 and 74 take the two arguments, the others cycle through 0 to 8, so index
            // 10 gets 1. With a count of 73 or less the two arguments have no effect, which is why
            // the short presets pass zeros.
            const float value = i == 73 ? phase : i == 74 ? latency : float(i % 9);
            text << "<Parameter id=\"" << i << "\" value=\"" << value << "\"/>";
        }
        add(text + "</ParameterSettings></Preset>");
    };
    const velk::UUID equalizer(0x608FC51B, 0x3A3C, 0x4AEF, {0xB4, 0xA3, 0x35, 0x1E, 0xA9, 0xC3, 0x68, 0xEE});
    const velk::UUID reduced(0xCCE74AF8, 0x71DA, 0x41CA, {0x80, 0x08, 0xCD, 0x3E, 0xF9, 0x06, 0x51, 0x0D});
    const velk::UUID deEsser(0x4B9DD36C, 0x2D65, 0x4C12, {0xA6, 0x95, 0x52, 0x57, 0x93, 0x60, 0xCB, 0xFC});
    effectPreset(reduced, 115, 0.0f, 0.0f);
    effectPreset(equalizer, 115, 2.0f, 40.0f);
    effectPreset(deEsser, 9, 0.0f, 0.0f);
    // The remix's and the reference canceller's 20 parameters (other effects' here too).
    effectPreset(velk::UUID(0x1F509287, 0x6259, 0x4389, {0xAE, 0xA4, 0x0E, 0x4F, 0xF2, 0xF3, 0xF2, 0x16}), 20, 0.0f, 0.0f);
    effectPreset(velk::UUID(0x286C2565, 0x051D, 0x4F7E, {0x8B, 0x0D, 0x7D, 0xAB, 0xA1, 0xD7, 0x96, 0xCB}), 20, 0.0f, 0.0f);
    // The other eight of the wave editor's further effects (refused here too):
    // the volume curve with its "AutomationCurve" element of one point, pitch
    // correction with its tuning and a semitone curve, then the time stretch,
    // the signal generator, the transpose, the phase rotation, Doderedo and
    // recover with their parameter counts.
    auto withElement = [&add](const velk::UUID& id, int count, const char* element, const std::vector<uint8_t>& bytes) {
        juce::String text = "<Preset><ParameterSettings processor-id=\""
                            + velk::ProcessorSettingsManager::identifierToText(id) + "\">";
        for (int i = 0; i < count; ++i)
            text << "<Parameter id=\"" << i << "\" value=\"" << (440.0f + float(i)) << "\"/>";
        text << "</ParameterSettings><CustomData>";
        // JUCE's text form of a memory block is its size, a dot and then the encoded bytes.
        // Without an element name the custom data stays empty.
        if (element != nullptr)
            text << "<" << element << " binaryData=\"" << juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding()
                 << "\"/>";
        add(text + "</CustomData></Preset>");
    };
    // A 4-byte count followed by one point of 20 bytes: the position as a double at offset 4, the
    // gain as a float at offset 12, and zeros in bytes 16 to 23. Setting the first byte to 1 gives
    // a count of 1 in little-endian order.
    std::vector<uint8_t> point(4 + 20, 0);
    point[0] = 1;
    const double at = 0.5;
    const float gain = 0.25f;
    // Copied bytewise because offset 4 need not be aligned for a double.
    std::memcpy(&point[4], &at, 8);
    std::memcpy(&point[12], &gain, 4);
    withElement(velk::UUID(0xDDE708A9, 0x9570, 0x4D22, {0x87, 0xA0, 0xC6, 0x41, 0x1B, 0x90, 0x40, 0x32}), 0,
                "AutomationCurve", point);
    // The same element name with another layout: a count of 2 and then two floats, 4 + 2 * 4 = 12
    // bytes in total, without positions.
    std::vector<uint8_t> semitones(4 + 2 * 4, 0);
    semitones[0] = 2;
    const float deviations[2] = {0.5f, -0.25f};
    std::memcpy(&semitones[4], deviations, sizeof deviations);
    // The single parameter gets the first value of the series, 440.
    withElement(velk::UUID(0xE902EC4F, 0x5342, 0x46FA, {0x9F, 0xA1, 0xCA, 0x71, 0xF5, 0x74, 0xA4, 0xCF}), 1,
                "AutomationCurve", semitones);
    effectPreset(velk::UUID(0x60E4A2DE, 0x8906, 0x47B3, {0xB8, 0xD6, 0x04, 0x7D, 0x60, 0x43, 0xB9, 0xDD}), 1, 0.0f, 0.0f);
    effectPreset(velk::UUID(0x673B9F98, 0xC796, 0x4425, {0x86, 0xB7, 0x96, 0x9C, 0xC1, 0x1D, 0x08, 0x21}), 5, 0.0f, 0.0f);
    effectPreset(velk::UUID(0xA624C278, 0xEA4C, 0x469E, {0xB1, 0x92, 0x91, 0x02, 0x82, 0xD2, 0xCC, 0xED}), 6, 0.0f, 0.0f);
    effectPreset(velk::UUID(0xA39085D7, 0xC693, 0x4AA1, {0xB6, 0xE9, 0x85, 0xB3, 0xE5, 0x58, 0xF6, 0x58}), 12, 0.0f, 0.0f);
    effectPreset(velk::UUID(0x8ABE7F99, 0x1772, 0x45C5, {0xA6, 0x26, 0x4E, 0x90, 0xF2, 0x7C, 0x6A, 0xC2}), 12, 0.0f, 0.0f);
    // The smallest form of a preset: neither parameters nor a custom data element, just the
    // identifier.
    withElement(velk::UUID(0xE1B60937, 0x41EA, 0x4009, {0x8E, 0x6B, 0x36, 0x50, 0x05, 0xC5, 0x42, 0x3E}), 0, nullptr, {});
    // Presets of the compressor, the limiter and the multiband compressor
    // (refused here: another processor); the last with crossovers out of
    // order and values out of range.
    add("<Preset><ParameterSettings processor-id=\"a1e5bafe-b0ee-4ac0-940509bfff86ab90\">"
        "<Parameter id=\"0\" value=\"-30\"/><Parameter id=\"1\" value=\"4\"/>"
        "<Parameter id=\"11\" value=\"3\"/></ParameterSettings><CustomData/></Preset>");
    // "nan" stands in the text itself, so a reader that accepts the word gets a value that no
    // comparison with a range can sort out.
    add("<Preset><ParameterSettings processor-id=\"328e1182-ba46-447d-8ebe2c5f209aaee6\">"
        "<Parameter id=\"0\" value=\"40\"/><Parameter id=\"7\" value=\"2.6\"/>"
        "<Parameter id=\"8\" value=\"nan\"/></ParameterSettings><CustomData/></Preset>");
    add("<Preset><ParameterSettings processor-id=\"6501ce9b-0e7e-49c4-867abe2c5ac32e37\">"
        "<Parameter id=\"24\" value=\"8000\"/><Parameter id=\"25\" value=\"1000\"/>"
        "<Parameter id=\"26\" value=\"3000\"/><Parameter id=\"27\" value=\"1e9\"/>"
        "<Parameter id=\"46\" value=\"-inf\"/></ParameterSettings><CustomData/></Preset>");
}
