#pragma once

// The plug-in formats hosted on this platform (VST3 and LV2) and what the
// framework's LV2 host leaves out: it reads neither LV2_PATH nor the search
// path a scan is given (it always lists every plug-in it has loaded), and it
// asks for every LV2 plug-in to be validated again at every scan.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>
#include <vector>

namespace velk::audio::hosting
{
// "VST3" and "LV2", the names of the hosted formats.
extern const char* const vst3FormatName;
extern const char* const lv2FormatName;

// LV2_PATH (folders separated by ':') when set and not empty, else ~/.lv2,
// /usr/local/lib/lv2 and /usr/lib/lv2.
juce::FileSearchPath getLv2SearchPath();

// The default VST3 folders: ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3.
juce::FileSearchPath getVst3SearchPath();

// The framework's LV2 host makes an LV2 plug-in's name, maker and category
// one character per byte, so UTF-8 beyond ASCII comes out as Latin-1 ("Î¼"
// for "μ"). Reads such a text back as the UTF-8 it was; a text with a
// character above 0xFF, or whose bytes are not UTF-8, stays as it is.
juce::String lv2TextAsUtf8(const juce::String& text);
// The description's name, descriptive name, maker and category through
// lv2TextAsUtf8.
void repairLv2Texts(juce::PluginDescription& description);

// Adds the VST3 and LV2 formats and loads the bundles of `lv2Path` into the
// LV2 format, so that plug-ins there can be instantiated.
void addPlatformFormats(juce::AudioPluginFormatManager& manager,
                        const juce::FileSearchPath& lv2Path = getLv2SearchPath());

// Adds only the hosted format of that name ("VST3" or "LV2", the LV2 one with
// the bundles of `lv2Path`); false, adding nothing, for another name.
bool addPlatformFormat(juce::AudioPluginFormatManager& manager, const std::string& formatName,
                       const juce::FileSearchPath& lv2Path = getLv2SearchPath());

// Loads the LV2 bundles under the folders into an LV2 format of the manager
// (no plug-in code is loaded, only the bundles' descriptions).
void loadLv2Bundles(juce::AudioPluginFormatManager& manager, const juce::FileSearchPath& lv2Path);

// The plug-ins of an LV2 format whose bundles lie in the folders, in the
// format's order; loads the folders into the format first.
juce::StringArray findLv2Plugins(juce::AudioPluginFormat& lv2Format, const juce::FileSearchPath& folders);

// The unit text of an LV2 plug-in's port (the framework's LV2 host gives
// none): the symbol of a standard LV2 unit or the one the plug-in gives its
// own unit; empty for none. Read from the plug-in's description on the LV2
// path once per plug-in and process; any thread.
std::string lv2PortUnit(const std::string& pluginUri, const std::string& portSymbol);

// The LV2 plug-ins whose bundles lie in the given folders, read from the
// bundles' descriptions without loading any plug-in code.
class Lv2Catalogue
{
public:
    explicit Lv2Catalogue(const juce::FileSearchPath& folders);

    // Plug-in URIs in the order the folders list them.
    const std::vector<std::string>& getPluginUris() const noexcept { return m_uris; }
    bool contains(const std::string& uri) const { return m_bundles.count(uri) != 0; }
    // The bundle folder of a plug-in; empty when unknown.
    juce::File getBundle(const std::string& uri) const;
    // The newest modification time of the files directly in the plug-in's
    // bundle (its description and binaries); 0 when unknown.
    juce::Time getBundleTime(const std::string& uri) const;

private:
    std::vector<std::string> m_uris;
    std::map<std::string, juce::File> m_bundles;
};
} // namespace velk::audio::hosting
