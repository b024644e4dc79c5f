// The model file choice of the transcription task, in a file of its own: the
// shell's settings default links it without the recogniser.

#include "captions/speech/TranscribeTask.h"

namespace velk::editing
{
namespace
{
// The editing settings' keys (the shell's numbering).
constexpr int modelFileSetting = 17;
constexpr int languageModelSetting = 19;
} // namespace

juce::File TranscribeTask::getDefaultModelFilepath()
{
    const auto value = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    // Only an absolute path counts, as the base directory rules say.
    const juce::File dataHome = value.startsWithChar('/')
                                    ? juce::File(value)
                                    : juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                          .getChildFile(".local/share");
    return dataHome.getChildFile("Velk Digital").getChildFile("AIModels").getChildFile("ggml-tiny.en.bin");
}

juce::File TranscribeTask::chooseModelFile(const juce::File& configured, const juce::String& language, bool automatic)
{
    if (!automatic)
        return configured;
    const auto name = configured.getFileName();
    const auto base = name.containsChar('.') ? name.upToFirstOccurrenceOf(".", false, false) : name;
    const auto folder = configured.getParentDirectory();
    // The language code is a plain name: no folder parts reach the path.
    if (language.isNotEmpty() && !language.containsAnyOf("/\\") && language != "." && language != "..")
        if (const auto specific = folder.getChildFile(base + "." + language + ".bin"); specific.existsAsFile())
            return specific;
    if (const auto plain = folder.getChildFile(base + ".bin"); plain.existsAsFile())
        return plain;
    return configured;
}

juce::File TranscribeTask::modelFileFor(const PropertyContainer* settings, const juce::String& language)
{
    const auto fallback = getDefaultModelFilepath().getFullPathName().toStdString();
    const auto path = settings != nullptr ? settings->getProperty<std::string>(modelFileSetting, fallback) : fallback;
    const auto text = juce::String::fromUTF8(path.c_str());
    const juce::File configured = juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File(fallback);
    const bool automatic = settings == nullptr || settings->getProperty<bool>(languageModelSetting, true);
    return chooseModelFile(configured, language, automatic);
}
} // namespace velk::editing
