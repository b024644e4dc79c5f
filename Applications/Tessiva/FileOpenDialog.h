#pragma once

// The dialog behind "Open..." and "Insert Audio File...": every kind of file
// the editor opens (or only audio when inserting), several at once, starting
// in the folder of the last file chosen.

#include "core/files/FileFilter.h"
#include "formats/MediaFileFormatManager.h"

#include <list>

namespace velk
{
class MainWindowContent;

// Open mode: "All Supported Files" first (every extension once, sorted), the
// formats' filters, then the editor's own documents; the selection file
// only over a wave editor. Insert mode: the formats' filters alone.
std::list<files::FileFilter> fileOpenDialogFilters(const files::MediaFileFormatManager& formats, bool insert,
                                                   bool overWaveEditor);

// Runs the dialog and opens (or inserts into the current wave editor) each
// chosen file in order; "LastAudioOpenFolder" follows the last one.
void showFileOpenDialog(MainWindowContent& content, bool insert);
} // namespace velk
