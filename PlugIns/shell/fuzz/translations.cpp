// Translation files are read from shared folders that anyone may write: the
// loader reads any content, and a file beyond 4 MiB is refused.

#include "PlugIns/shell/Localization.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The folder is made once and the same file is rewritten for each input.
juce::File& translationFile()
{
    static juce::File file = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-loc-XXXXXX").string();
        ::mkdtemp(pattern.data());
        return juce::File(pattern).getChildFile("Shell_de.loc");
    }();
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& file = translationFile();
    file.replaceWithData(data, size);
    velk::pluginlanguage::installTranslations(file);
    // Looks up a key that the first seed translates, so a table that loaded is also used.
    juce::translate("Gain");
    // Looks up the input's own first bytes, at most 64, so odd text also goes through the lookup.
    juce::translate(juce::String::fromUTF8(reinterpret_cast<const char*>(data), int(std::min<size_t>(size, 64))));
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const auto add = [seeds](const std::string& s) { seeds->emplace_back(s.begin(), s.end()); };
    add("language: German\ncountries: de at ch\n\n\"Gain\" = \"Verst\xc3\xa4rkung\"\n\"Reset\" = \"Zur\xc3\xbc" "cksetzen\"\n");
    // A missing closing quote, then escaped quotes and line breaks.
    add("\"unterminated = \"x\n\"\\\"\" = \"\\n\"\n");
    // Fields left empty: language, key and value.
    add("language:\n\n= \"\"\n\"a\" =\n");
}
