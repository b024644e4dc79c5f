// Reads outside text as the stored editing settings: reading ends, values
// keep their types, and enumerations stay inside their ranges.

#include "Applications/Tessiva/BaseApplication.h"
#include "core/Localization.h"
#include "ui/widgets/TimeString.h"
#include "core/PropertiesXml.h"
#include "core/PropertyContainer.h"

#include <cstdint>
#include <cstdlib>

using namespace velk;

// Applies the parsed text to a container filled with known types, then reads it back; abort is how
// a broken rule reaches the fuzzer, and returning 0 is the normal end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The length is passed along because the fuzzer's bytes have no terminating zero.
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    auto element = PropertiesXml::parseXml(text);
    if (element == nullptr)
        return 0;
    // A container of its own, typed like the editing settings.
    PropertyContainer own;
    // The values set here give each key its type, which the checks at the end rely on. The
    // literals matter: 30 in place of 30.0 would store an int, and the test for double would
    // abort.
    own.setProperty(editing_settings::timeMode, hourMinSecMs, false);
    own.setProperty(editing_settings::maxValidationTime, 30.0, false);
    own.setProperty(editing_settings::outputVolume, 0.0f, false);
    own.setProperty(editing_settings::showTooltips, true, false);
    own.setProperty(editing_settings::lastMediaFolder, std::string("/m"), false);
    own.setProperty(editing_settings::userInterfaceLanguage, localization::English, false);
    own.setProperty(editing_settings::pluginSorting, editing_settings::formatManufacturer, false);
    own.setProperty(editing_settings::whisperModelFile, std::string("/m/ggml-tiny.en.bin"), false);
    own.setProperty(editing_settings::whisperDeviceId, 0, false);
    own.setProperty(editing_settings::useGpuWhisper, true, false);
    // Works with the application's own keys and ranges, so a setting added there also needs a
    // typed value above and a check below to be covered here.
    BaseApplication::applyStoredProperties(*element, own, BaseApplication::getEditingSettingsKeys(),
                                           BaseApplication::getEditingSettingsRanges());
    // The fallback lies inside the accepted range, so this check reports only a stored value that
    // is out of range. The bounds name the first and last enumerators allowed and must move when
    // one is added beyond them.
    const auto language = own.getProperty<localization::Language>(editing_settings::userInterfaceLanguage,
                                                                  localization::Dutch);
    const auto sorting = own.getProperty<editing_settings::PlugInMenuSorting>(editing_settings::pluginSorting,
                                                                               editing_settings::formatCategory);
    if (language < localization::English || language > localization::Dutch ||
        sorting < editing_settings::formatCategoryManufacturer || sorting > editing_settings::formatCategory)
        std::abort();
    const auto mode = own.getProperty<TimeMode>(editing_settings::timeMode, hourMinSecCommaMs);
    if (mode < hourMinSecMs || mode > hourMinSecDotMs)
        std::abort();
    // Asks the variant itself for its type, since a typed read with a fallback could hide that the
    // type had changed.
    if (!own.getVariant(editing_settings::maxValidationTime).isType<double>())
        std::abort();
    // The speech settings keep their types whatever the file holds.
    if (!own.getVariant(editing_settings::whisperModelFile).isType<std::string>()
        || !own.getVariant(editing_settings::whisperDeviceId).isType<int>()
        || !own.getVariant(editing_settings::useGpuWhisper).isType<bool>())
        std::abort();
    return 0;
}
