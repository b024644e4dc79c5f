/*
 * Picks the speech model file for a language and words the message about it. modelFileFor reads
 * the settings and passes them to chooseModelFile, which looks only at its arguments and the disk.
 * speechRecognitionProblem checks the file chosen that way.
 */
#include "captions/SpeechModels.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "document/TranscribeTask.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk::captions
{
using widgets::tr;

juce::File chooseModelFile(const juce::File& configured, const juce::String& language, bool automatic)
{
    if (!automatic)
        return configured;
    const auto name = configured.getFileName();
    // Cutting at the first dot also removes a language part: "ggml-base.en.bin" with language "de"
    // tries "ggml-base.de.bin", then "ggml-base.bin", then the configured file itself.
    const auto base = name.containsChar('.') ? name.upToFirstOccurrenceOf(".", false, false) : name;
    const auto folder = configured.getParentDirectory();
    // The language code is a plain name: no folder parts reach the path.
    if (language.isNotEmpty() && !language.containsAnyOf("/\\") && language != "." && language != "..")
        if (const auto specific = folder.getChildFile(base + "." + language + ".bin"); specific.existsAsFile())
            return specific;
    if (const auto plain = folder.getChildFile(base + ".bin"); plain.existsAsFile())
        return plain;
    // Returned without an existence test, so callers must check the file.
    return configured;
}

juce::File modelFileFor(const juce::String& language)
{
    const auto settings = BaseApplication::getEditingSettings();
    const auto fallback = editing::TranscribeTask::getDefaultModelFilepath().getFullPathName().toStdString();
    const auto path = settings != nullptr
                          ? settings->getProperty<std::string>(editing_settings::whisperModelFile, fallback)
                          : fallback;
    const auto text = juce::String::fromUTF8(path.c_str());
    // A relative or empty path gives the default model, as juce::File expects absolute paths.
    const juce::File configured = juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File(fallback);
    // This setting decides here whether the search by language runs; it is on by default.
    const bool automatic = settings == nullptr || settings->getProperty<bool>(editing_settings::useGpuWhisper, true);
    return chooseModelFile(configured, language, automatic);
}

juce::String speechRecognitionProblem(const juce::String& language)
{
    const auto model = modelFileFor(language);
    // The message names the file chosen for the language, which can differ from the configured
    // one.
    if (!model.existsAsFile() || !model.hasReadAccess())
        return tr("Unable to load model from the file #FILENAME#.").replace("#FILENAME#", model.getFileName());
    return tr("Speech recognition is not built yet.");
}
} // namespace velk::captions
