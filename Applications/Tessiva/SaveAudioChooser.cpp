// The save panel for audio files with its encoder options.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/SaveAudioChooser.h"
#include "core/PropertyContainer.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

namespace velk
{
using widgets::tr;
// Empty unless a test sets it. Its return value is treated like that of the real dialog: 1 takes
// the edited settings over, anything else does not.
SaveAudioChooser::SettingsDialog SaveAudioChooser::settingsDialogHook;

namespace
{
// Both ends belong to the range, which makes 96 ids. Only settings within it pass between a format
// and the caller's container.
constexpr int firstEncoderSetting = 0x1000;
constexpr int lastEncoderSetting = 0x105f;

std::set<int> encoderSettingIds(const files::BaseMediaFileFormat& format)
{
    std::set<int> ids;
    for (const auto& [id, key] : format.getSettingsKeyList())
        if (id >= firstEncoderSetting && id <= lastEncoderSetting)
            ids.insert(id);
    return ids;
}
} // namespace

// The index counts only formats that can save. With a load-only format first and two saving ones
// after it, index 1 gives the third entry. The count has to follow the order of the filter list
// given to the panel, since the index comes from there. An index out of range gives null.
std::shared_ptr<files::BaseMediaFileFormat>
SaveAudioChooser::savingFormat(const files::MediaFileFormatManager& formats, int typeIndex)
{
    int count = 0;
    for (const auto& format : formats.getFileFormats())
        if (format != nullptr && format->canSave() && count++ == typeIndex)
            return format;
    return nullptr;
}

std::shared_ptr<files::BaseMediaFileFormat>
SaveAudioChooser::formatOfName(const files::MediaFileFormatManager& formats, const juce::File& file)
{
    // JUCE returns the extension with its dot: "take.wav" gives ".wav", which becomes "wav" here.
    // A name without an extension matches no format.
    const auto extension = file.getFileExtension().trimCharactersAtStart(".").toStdString();
    if (extension.empty())
        return nullptr;
    // When several formats support the extension, the first in the manager's order wins.
    for (const auto& format : formats.getFileFormats())
        if (format != nullptr && format->canSave() && format->getFileFilter().supportsExtension(extension))
            return format;
    return nullptr;
}

// The result tells whether the format has any options, not whether the page was confirmed. With
// openPage false it only answers that question.
bool SaveAudioChooser::showOptions(const files::MediaFileFormatManager& formats, int typeIndex,
                                   const audio::AudioFormat& audioFormat, PropertyContainer* settings, bool openPage,
                                   juce::Component* focus)
{
    const auto format = savingFormat(formats, typeIndex);
    if (format == nullptr)
        return false;
    const auto ids = encoderSettingIds(*format);
    auto& own = format->getSettings();
    // The caller's values go in before the rows are requested and the page opens, so both start
    // from them. Without a container the format's own values stand.
    if (settings != nullptr)
        own.copyPropertiesFrom(*settings, ids, PropertyContainer::Overwrite);
    const auto rows = format->getEncoderSettingsRepresentations(audioFormat);
    if (openPage)
    {
        const auto title = juce::String::fromUTF8(format->getName().c_str()) + tr(" Settings");
        const int result = settingsDialogHook ? settingsDialogHook(title, own, rows)
                                              : PropertyEditor::showModalDialog(title, &own, focus, rows, nullptr);
        // Only a confirmed page reaches the caller's container.
        if (result == 1 && settings != nullptr)
            for (const auto& [id, value] : own.getValues())
                if (id >= firstEncoderSetting && id <= lastEncoderSetting)
                    settings->setProperty(id, value, true);
    }
    return !rows.empty();
}

// file and format are written only on success; after false both hold what the caller passed in.
bool BaseApplication::showSaveAudioFileChooser(juce::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                                               const audio::AudioFormat& audioFormat, PropertyContainer* settings)
{
    ui::NativeFileChooser chooser(tr("Save Audio File").toStdString(),
                                  files::File(file.getFullPathName().toStdString()), formats.getSaveFileFilterList());
    if (userSettings != nullptr)
        chooser.initialDirectory = userSettings->getValue("LastAudioSaveFolder").toStdString();
    const auto audio = audioFormat;
    // The filter index is read at each call, so the options follow the file type selected at that
    // moment.
    chooser.extraButtons.emplace_back(
        tr("Options...").toStdString(), [this, audio, settings](ui::NativeFileChooser* panel, bool openPage) {
            return SaveAudioChooser::showOptions(formats, panel->selectedFilterIndex, audio, settings, openPage,
                                                 mainWindowComponent);
        });
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return false;

    const juce::File chosen(juce::String::fromUTF8(chooser.results.front().c_str()));
    // The typed extension wins when it names a format that can save.
    auto chosenFormat = SaveAudioChooser::formatOfName(formats, chosen);
    // A name like "take", without an extension, ends up here and gets the format of the selected
    // filter.
    if (chosenFormat == nullptr)
        chosenFormat = SaveAudioChooser::savingFormat(formats, chooser.selectedFilterIndex);
    if (chosenFormat == nullptr)
    {
        reportError(tr("No audio file format can save #FILE#.").replace("#FILE#", chosen.getFileName()));
        return false;
    }
    file = chosen;
    format = chosenFormat;
    // Reached only with a usable choice, so a cancelled or refused save leaves the remembered
    // folder alone.
    if (userSettings != nullptr)
        userSettings->setValue("LastAudioSaveFolder", chosen.getParentDirectory().getFullPathName());
    return true;
}
} // namespace velk
