#pragma once

// The editor's one file dialog: open and save panels with the file types
// offered, and on the save panel a row with "Save as type:", a pop-up of the
// types that switches the extension of the name, and optional extra buttons.
// Made on the stack, shown once with show(), read afterwards. Editor only:
// show() runs a modal loop.

#include "core/files/File.h"
#include "core/files/FileFilter.h"

#include <functional>
#include <list>
#include <string>
#include <tuple>
#include <vector>

namespace velk::ui
{
enum class FileChooserMode : int
{
    openFile = 0,          // several files only with allowsMultipleSelection
    openMultipleFiles = 1,
    saveFile = 2,
    openFolder = 3 // one folder: the selected one, else the one shown
};

class NativeFileChooser
{
public:
    // An extra button of the save panel: its text and the action run (with
    // the chooser and true) while the panel stays open; the result is unused.
    using ExtraButton = std::tuple<std::string, std::function<bool(NativeFileChooser*, bool)>>;

    NativeFileChooser(std::string title, const velk::files::File& initialFile, const velk::files::FileFilter& filter);
    // selectedFilterIndex: the first filter supporting the initial file's
    // extension (the text after the path's last "."), else 0.
    NativeFileChooser(std::string title, const velk::files::File& initialFile, std::list<velk::files::FileFilter> filters);

    // Runs the dialog modally and returns when it closes: true when confirmed,
    // with the chosen paths appended to results (exactly as the file system
    // names them); false when cancelled, results untouched. parentWindow is
    // not used. Message thread only. Saving over an existing file asks first.
    bool show(FileChooserMode mode, void* parentWindow);
    // The same without a modal loop (inside a host): the dialog stays open
    // and done runs with the answer once it closes. The chooser must live
    // until then; the hook answers at once.
    void showAsync(FileChooserMode mode, std::function<void(bool confirmed)> done);

    // Tests answer show() here instead of the dialog.
    using ShowHook = std::function<bool(NativeFileChooser& chooser, FileChooserMode mode)>;
    static ShowHook showHook;

    // "Wave Audio Files (*.wav;*.bwf)".
    static std::string filterTitle(const velk::files::FileFilter& filter);
    // The name without its extension, "." and the filter's first extension;
    // the name itself when the filter lists none.
    static std::string nameForFilter(const std::string& name, const velk::files::FileFilter& filter);
    // The extensions the dialog lists for the mode: every filter's for an open
    // panel, the selected filter's for a save panel (all files when the index
    // is out of range). Empty: every file.
    std::vector<std::string> allowedExtensions(FileChooserMode mode) const;
    // The name a save panel writes for a typed name: kept when one of the
    // filters lists its extension (the typed type wins), else with the
    // selected filter's first extension appended.
    std::string savedName(const std::string& typed) const;

    bool allowsMultipleSelection = false;
    int selectedFilterIndex = 0;
    std::string title;
    std::string initialDirectory;
    std::list<velk::files::FileFilter> filters;
    std::list<std::string> results;
    velk::files::File initialFile;
    std::list<ExtraButton> extraButtons;
};
} // namespace velk::ui
