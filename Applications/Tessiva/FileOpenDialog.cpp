/*
 * Builds the filter list for the system's file chooser, runs the chooser and passes each chosen
 * path on. Whether the active view is a wave editor is settled once, before the dialog opens; it
 * decides both whether selection files are offered and whether a chosen file is inserted.
 */
#include "Applications/Tessiva/FileOpenDialog.h"

#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <set>

namespace velk
{
using widgets::tr;

std::list<files::FileFilter> fileOpenDialogFilters(const files::MediaFileFormatManager& formats, bool insert,
                                                   bool overWaveEditor)
{
    auto filters = formats.getLoadFileFilterList();
    // Inserting returns before the combined entry is built, so this list has no "All Supported
    // Files".
    if (insert)
        return filters;
    const auto add = [&filters](const char* description, const char* extension) {
        filters.emplace_back(tr(description).toStdString(), extension);
    };
    add("Multitrack Session Files", "session");
    add("CD Project Files", "cdp");
    add("Processing Chain File", "chain");
    add("Tessiva Processor State File", "tvstate");
    if (overWaveEditor)
        add("Tessiva Selection File", "tvsel");
    // The set drops repeats and sorts: "wav" named by two filters appears once. It is gathered
    // before the combined filter goes in front, so it covers each filter added above.
    std::set<std::string> all;
    for (const auto& filter : filters)
        all.insert(filter.extensions.begin(), filter.extensions.end());
    filters.emplace_front(tr("All Supported Files").toStdString(), std::vector<std::string>(all.begin(), all.end()));
    return filters;
}

void showFileOpenDialog(MainWindowContent& content, bool insert)
{
    auto* application = getApp();
    if (application == nullptr)
        return;
    auto& parts = getDocumentParts();
    auto* view = content.getActiveView();
    // Without an active view, or with the isWaveEditor hook unset, this is false and the hook is
    // not called.
    const bool overWaveEditor = view != nullptr && parts.isWaveEditor.isFilled() && parts.isWaveEditor(view);

    ui::NativeFileChooser chooser(tr(insert ? "Insert File" : "Open File").toStdString(), files::File(),
                                  fileOpenDialogFilters(application->formats, insert, overWaveEditor));
    chooser.allowsMultipleSelection = true;
    auto* settings = application->getUserSettings();
    if (settings != nullptr)
        chooser.initialDirectory = settings->getValue("LastAudioOpenFolder").toStdString();
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr))
        return;

    for (const auto& path : chooser.results)
    {
        const juce::File file(juce::String::fromUTF8(path.c_str()));
        if (!insert)
            content.loadFile(file);
        else if (overWaveEditor)
        {
            // The view is not null here, since overWaveEditor is true only with one. The recent
            // list is updated by hand on this path.
            parts.insertFile(view, file);
            application->recentFiles.addFile(file);
        }
        if (settings != nullptr)
            settings->setValue("LastAudioOpenFolder", file.getParentDirectory().getFullPathName());
    }
}
} // namespace velk
