// Reads outside text as the speech model catalogue: reading ends, and every
// listed model file lies directly in the model folder (or is the folder).

#include "Applications/Tessiva/SpeechRecognitionSettings.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Need not exist, since the checks below compare paths only.
    static const juce::File folder("/nonexistent/Velk Digital/AIModels");
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const auto models = ASRSettingsComponent::parseCatalogue(text, folder);
    // An entry takes at least one byte of text, so more models than bytes cannot come from the
    // input.
    if (models.size() > size)
        std::abort();
    for (const auto& model : models)
    {
        if (model.file != folder && model.file.getParentDirectory() != folder)
            std::abort();
        // Catches a name that holds a path: a/b.bin would give a file called b.bin.
        if (model.fileName.isNotEmpty() && model.file.getFileName() != model.fileName)
            std::abort();
        // The space in the address shows that it stays one argument and is not split into a third.
        const auto arguments = ASRSettingsComponent::installerArguments(model.fileName, "https://a.invalid/x y");
        if (arguments.size() != 2 || arguments[0] != "-aimodel=" + model.fileName)
            std::abort();
    }
    return 0;
}

// Starting inputs: plain names, names that lead out of the folder or below it, wrong types, and
// roots or lists of the wrong kind.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const auto add = [&](const std::string& s) { seeds->emplace_back(s.begin(), s.end()); };
    add(R"({"models": [{"name": "Tiny", "fileName": "ggml-tiny.en.bin"}, {"name": "Base", "fileName": "ggml-base.bin"}]})");
    add(R"({"models": [{"name": "Up", "fileName": "../x.bin"}, {"name": "Deep", "fileName": "a/b.bin"}, {"fileName": ""}]})");
    add(R"({"models": [{"name": 3, "fileName": {"x": 1}}, 7, null]})");
    add(R"({"models": "no list"})");
    add(R"([{"name": "array root"}])");
    // The raw string keeps both backslashes, which JSON reads as a single one.
    add(R"({"models": [{"name": "Spaced", "fileName": "ggml large v3.bin"}, {"name": "Win", "fileName": "a\\b.bin"}]})");
}
