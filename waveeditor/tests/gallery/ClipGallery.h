#pragma once
// What the clip editor galleries share: the dark window behind the editor
// and the opening of the sound file they show.

#include "formats/MediaFileFormatManager.h"
#include "ui/tests/support/GalleryApplication.h"
#include "waveeditor/tests/support/ClipFileIO.h"

#include <memory>
#include <string>

namespace velk::clipgallery
{
inline const juce::Colour windowColour(0xFF16161C);

// The clip of the file, or null after a line "cannot open PATH: WHY".
inline std::shared_ptr<audio::AudioClip> openClip(const std::string& path, files::MediaFileFormatManager& formats)
{
    std::string error;
    auto clip = clipfileio::openClip(path, formats, error);
    if (clip == nullptr)
        uitest::say("cannot open " + juce::String(path) + ": " + juce::String(error));
    return clip;
}
} // namespace velk::clipgallery
