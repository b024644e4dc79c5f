#pragma once

// Which speech model file a transcription uses: editing setting 17 names the
// configured file; with setting 19 on, a model of the same base name for the
// language ("ggml-base.de.bin"), else the plain base model ("ggml-base.bin"),
// in the configured file's folder, is taken when it exists.

#include <juce_core/juce_core.h>

namespace velk::captions
{
juce::File chooseModelFile(const juce::File& configured, const juce::String& language, bool automatic);
// The choice from the editing settings (their defaults without them).
juce::File modelFileFor(const juce::String& language);
// Empty when speech recognition could run with the language's model, else
// the message to show: "Unable to load model from the file #FILENAME#." for a
// missing or unreadable model, and otherwise that the recogniser is not
// built.
juce::String speechRecognitionProblem(const juce::String& language);
} // namespace velk::captions
