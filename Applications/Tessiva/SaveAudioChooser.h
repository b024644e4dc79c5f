#pragma once

// The parts of the audio save panel that tests reach: which format a type or
// a typed name stands for, and the "Options..." step.

#include "formats/MediaFileFormatManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <list>
#include <memory>

namespace velk
{
class BasePropertyRepresentation;
class PropertyContainer;

namespace SaveAudioChooser
{
// The type index-th format that can save; null past the last.
std::shared_ptr<files::BaseMediaFileFormat> savingFormat(const files::MediaFileFormatManager& formats,
                                                         int typeIndex);
// The first format that can save and lists the name's extension; null when none.
std::shared_ptr<files::BaseMediaFileFormat> formatOfName(const files::MediaFileFormatManager& formats,
                                                         const juce::File& file);
// "Options...": the caller's encoder settings into the format, then (with
// openPage) its settings page, whose "OK" copies them back to the caller.
// Whether the format has encoder settings for the audio.
bool showOptions(const files::MediaFileFormatManager& formats, int typeIndex, const audio::AudioFormat& audioFormat,
                 PropertyContainer* settings, bool openPage, juce::Component* focus);

// Tests answer the settings page here (1 OK, 2 Cancel) instead of the dialog.
using SettingsDialog = std::function<int(const juce::String& title, PropertyContainer& settings,
                                         const std::list<std::shared_ptr<BasePropertyRepresentation>>& rows)>;
extern SettingsDialog settingsDialogHook;
} // namespace SaveAudioChooser
} // namespace velk
