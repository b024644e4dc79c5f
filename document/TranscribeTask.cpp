#include "document/TranscribeTask.h"

namespace velk::editing
{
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
} // namespace velk::editing
