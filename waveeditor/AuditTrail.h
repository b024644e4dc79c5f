#pragma once

// What was done to a clip, as files: an HTML report of every undoable step
// with its selection and effect settings, and beside it one selection file
// (".tvsel") per step and one processor state file (".tvstate") per step
// that applied an effect. Message thread only.
//
// Every file is written to a temporary sibling first and renamed over its
// target once complete, so a failed export never leaves a half-written or
// missing report behind.

#include "core/audio/AudioFormat.h"
#include "document/ClipCommand.h"
#include "document/Selection.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace velk::audio
{
class AudioClip;
}

namespace velk
{
class AuditTrail
{
public:
    // Writes the report of the clip's undo steps (oldest first) to
    // reportFile and the step files beside it. False with the reason when the
    // report or a step file could not be written; the report already there
    // then stays as it was.
    static bool exportAuditLog(const std::shared_ptr<audio::AudioClip>& clip, const juce::File& reportFile,
                               juce::String& error);

    // One selection file for the selection, its channels named after the
    // speakers of format. False with the reason when it cannot be written.
    static bool exportSelectionFile(const juce::File& file, const Selection& selection,
                                    const audio::AudioFormat& format, juce::String& error);
    // The selection file's XML tree.
    static std::unique_ptr<juce::XmlElement> createSelectionXml(const Selection& selection,
                                                                const audio::AudioFormat& format);

    // A processor state file: "UBRF" and one object list holding the
    // processor's type identifier and its saved state.
    static bool exportProcessorState(const juce::File& file, const audio::ProcessorStateData& data,
                                     juce::String& error);

    // baseName + extension in the folder of file, or, when that path exists,
    // baseName + " (n)" + extension for the smallest free n from 2.
    static juce::File getUniqueSiblingFile(const juce::File& file, const juce::String& baseName,
                                           const juce::String& extension);

    // The report's escaping: & < > " ' as character references.
    static juce::String escapeHtml(const juce::String& text);
    // An href for a file name: every byte but letters, digits and "-._~"
    // percent-encoded.
    static juce::String percentEncode(const juce::String& text);
};
} // namespace velk
