#pragma once

// The presets of a hosted plug-in in the apply window: the plug-in's own
// programs, and preset files in its format's file type. VST3 presets are
// ".vstpreset" files; LV2 presets are preset bundles ("N.preset.lv2" with a
// manifest.ttl and "N.ttl") that every LV2 host finds, loaded back from the
// ".ttl". ".fxp" and ".aupreset" need formats this platform cannot host, so
// they always fail. Message thread only.

#include "core/files/FileFilter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

namespace velk::audio
{
class ApplyProcessorComponent;
class JuceProcessorWrapper;

namespace presets
{
// Menu item ids: the program with index i has the id i + firstProgramId.
constexpr int loadPresetFileId = 1;
constexpr int savePresetFileId = 2;
constexpr int firstProgramId = 3;

// Preset files above this size are refused without being read.
constexpr std::int64_t maximumPresetFileSize = std::int64_t(64) << 20;

// The file filter of a plug-in format kind (none for other kinds).
std::list<files::FileFilter> getPresetFileFilters(int pluginFormatKind);

// Reads or writes the preset bytes through a VST3 instance's own preset
// support; the other plug-in formats leave it untouched.
class PresetStorageVisitor : public juce::ExtensionsVisitor
{
public:
    PresetStorageVisitor(juce::MemoryBlock& block, bool save) : data(&block), saving(save) {}
    void visitVST3Client(const VST3Client& client) override;

    bool succeeded = false;
    juce::MemoryBlock* data;
    bool saving;
};

// The 48-byte header of a VST3 preset file: "VST3", an int32 version, the
// component's class id as 32 ASCII hex digits and the int64 offset of the
// chunk list ("List", int32 count, then id, int64 offset and int64 size per
// chunk; little-endian).
constexpr std::size_t vst3PresetHeaderSize = 48;

// The class id of a preset's header; empty when the bytes have no header.
std::string vst3PresetClassId(const void* data, std::size_t size);

// True when the bytes are a whole VST3 preset: the header, the class id
// (when expected is not empty, compared without case), a chunk list inside
// the bytes with a sane count, and every chunk inside the bytes.
bool isValidVst3Preset(const void* data, std::size_t size, const std::string& expectedClassId);

// The deepest nesting of blank nodes ('[') and lists ('(') in Turtle text,
// brackets inside strings, IRIs and comments not counted. Unbalanced closing
// brackets count as nothing.
std::size_t turtleNestingDepth(const char* text);

// Nesting beyond this is refused before the host library reads the text (its
// reader recurses once per level); saved states nest a few levels at most.
constexpr std::size_t maximumTurtleNesting = 64;

// The plug-in URI of the LV2 preset in the Turtle text, read by the LV2 host
// library; empty when the text holds no preset it can read, or one nested
// deeper than maximumTurtleNesting.
std::string lv2PresetPluginUri(const char* text);

// The presets menu of the plug-in: load, save, and the "Plug-in presets"
// sub-menu with every named program.
juce::PopupMenu createPresetsMenu(JuceProcessorWrapper& plugin);

// Loads or saves the preset file of the plug-in; false on any failure (the
// caller reports it). Nothing is read from files above the size limit, and
// a ".vstpreset" reaches the plug-in only when it passes the check above.
// Saving writes a temporary file and renames it over the target, so a
// failed save keeps the old file. For an LV2 plug-in `file` names the
// preset: its folder receives the bundle, its name without extension is the
// preset's name.
bool loadPresetFile(JuceProcessorWrapper& plugin, const juce::File& file);
bool savePresetFile(JuceProcessorWrapper& plugin, const juce::File& file);

// Where a saved LV2 preset's bundle lies.
juce::File lv2PresetBundle(const juce::File& file);

// ~/.lv2, where the LV2 save panel starts.
juce::File lv2UserFolder();

// Acts on a choice of the presets menu for the window's plug-in: a program,
// or the open or save panel and the file; failures end in a warning box.
void choosePresetsMenuItem(ApplyProcessorComponent& window, int itemId);

// Shows the presets menu below the button (asynchronously; the choice goes
// to choosePresetsMenuItem while the window still exists).
void showPresetsMenu(ApplyProcessorComponent& window, juce::Component& button);

// Tests receive the menu and its chooser here instead of a menu on screen.
extern std::function<void(const juce::PopupMenu& menu, std::function<void(int)> choose)> presetsMenuHook;
} // namespace presets
} // namespace velk::audio
