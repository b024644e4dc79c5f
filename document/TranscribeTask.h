#pragma once

// Speech transcription into captions. For now the one place that names the
// default speech-recognition model file: the editing settings' default and
// the model folder that the speech recognition settings list both come from
// it.

#include <juce_core/juce_core.h>

namespace velk::editing
{
class TranscribeTask
{
public:
    // "ggml-tiny.en.bin" in "Velk Digital/AIModels" under the user's data
    // folder ($XDG_DATA_HOME when it is an absolute path, else
    // ~/.local/share).
    static juce::File getDefaultModelFilepath();
};
} // namespace velk::editing
