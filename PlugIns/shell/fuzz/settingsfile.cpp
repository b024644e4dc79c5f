// The suite's settings file is shared by every plug-in of the suite and may
// be damaged: a plug-in reads any content of it, applies what converts of
// its "PROCESSOR-SETTINGS" and "UI-SETTINGS" and skips the rest.

#include "PlugIns/shell/ProcessorWrapper.h"
#include "PlugIns/shell/tests/products/ShellTestEffect.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace
{
// Set up once, on the first call, which must come before any wrapper is made: it points the XDG
// folders at a fresh temporary one, so the run does not touch the user's settings. The file name
// is what applicationNameFor makes of "Shell Suite".
juce::File& settingsFile()
{
    static juce::File file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-settings-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
        if (::mkdtemp(pattern.data()) != nullptr)
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                ::setenv(name, pattern.c_str(), 1);
        return juce::File(pattern).getChildFile("Velk Digital/ShellSuite.prop");
    }();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& file = settingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData(data, size);
    // Effect and wrapper are new for each input, so nothing applied from one file carries over
    // into the next.
    auto effect = std::make_shared<velk::shelltest::ShellTestEffect>("Shell Test A");
    velk::ProcessorWrapper wrapper(effect, "Shell Suite", "Shell Test A", 0x56735461, "1.2.3", -1,
                                   velk::ProcessorWrapper::stereoBuses());
    std::unique_ptr<juce::Component> panel(effect->createUserInterface());
    wrapper.reloadUiProperties(panel.get());
    // The stored width and height come from the input, so this checks that reloading kept them
    // within the panel's limit.
    if (panel->getWidth() > velk::audio::ProcessorUI::maximumStoredSize ||
        panel->getHeight() > velk::audio::ProcessorUI::maximumStoredSize)
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const auto add = [seeds](const std::string& s) { seeds->emplace_back(s.begin(), s.end()); };
    // A well-formed file with both entries; the keys match the effect's name "Shell Test A" with
    // its spaces turned into dashes.
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"UI-Language\" val=\"de\"/>\n"
        "  <VALUE name=\"Shell-Test-A-Processor-Settings\">\n    <PROCESSOR-SETTINGS>\n"
        "      <DisplayMode val=\"2\"/>\n    </PROCESSOR-SETTINGS>\n  </VALUE>\n"
        "  <VALUE name=\"Shell-Test-A-Settings\">\n    <UI-SETTINGS>\n      <Width val=\"600\"/>\n"
        "      <Height val=\"360\"/>\n      <EnableTooltips val=\"1\"/>\n      <UIScaling val=\"150\"/>\n"
        "    </UI-SETTINGS>\n  </VALUE>\n</PROPERTIES>\n");
    // Values that parse as XML but not as sensible settings: a width beyond 32 bits, a negative
    // height and a scaling that is no number.
    add("<PROPERTIES><VALUE name=\"Shell-Test-A-Settings\"><UI-SETTINGS><Width val=\"99999999999\"/>"
        "<Height val=\"-5\"/><UIScaling val=\"x\"/></UI-SETTINGS></VALUE></PROPERTIES>");
    add("<PROPERTIES><VALUE name=\"Shell-Test-A-Processor-Settings\" val=\"not xml\"/></PROPERTIES>");
    add("<PROPERTIES><VALUE");
}
