#pragma once

// Ids of the commands the main window's content answers for, and the
// editor's table of commands.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::commands
{
constexpr int newRecording = 0x10000;
constexpr int newMultitrackSession = 0x10001;
constexpr int newCdProject = 0x10002;
constexpr int open = 0x10003;
constexpr int insertAudioFile = 0x10004;
constexpr int importCdTracks = 0x10007;
constexpr int save = 0x10008;
constexpr int batchProcessor = 0x1000d;
constexpr int cleaningWizard = 0x1000e;
constexpr int close = 0x1000f;
constexpr int quit = 0x10010;
constexpr int preferences = 0x1003c;
constexpr int showLevelMeter = 0x10041;
constexpr int showSpectrumAnalyzer = 0x10042;
constexpr int showCorrelationMeter = 0x10043;
constexpr int showLoudnessMeter = 0x10044;
constexpr int showTimeDisplay = 0x10045;
constexpr int showFileBrowser = 0x1004a;
constexpr int showLabelList = 0x1004b;
constexpr int showRegionList = 0x1004c;
constexpr int showProcessingChain = 0x1004d;
constexpr int defaultLayout = 0x1004e;
constexpr int pluginManager = 0x1008b;
constexpr int showHelp = 0x10091;
constexpr int about = 0x10092;
constexpr int saveLayout = 0x100a6;
constexpr int loadLayout = 0x100a7;
constexpr int showEditHistory = 0x100a8;
constexpr int closeAll = 0x100b0;
constexpr int loadWorkspace = 0x100b5;
constexpr int saveWorkspace = 0x100b6;
constexpr int nextDocument = 0x100da;
constexpr int previousDocument = 0x100db;
constexpr int showCaptionEditor = 0x100dd;
constexpr int focusCaptionEditor = 0x100e4;

// Made at run time, 256 of each.
constexpr int recentFileBase = 0x30000;
constexpr int factoryLayoutBase = 0x30100;
constexpr int userLayoutBase = 0x30200;
constexpr int dynamicRangeSize = 0x100;
} // namespace velk::commands

#include <string>
#include <vector>

namespace velk::commandtable
{
struct Key
{
    int code = 0;
    int modifiers = 0;
};

// One command of the table, texts untranslated.
struct Entry
{
    int id;
    std::string name;
    const char* category;
    std::vector<Key> keys; // none, one or two
    std::string image;     // empty: no icon
    std::string description;
};

// The thirteen categories, in the order they are translated.
extern const char* const categories[13];
// Every command in registration order.
const std::vector<Entry>& entries();
// The drawable of an image name of the table; null for none.
std::unique_ptr<juce::Drawable> createIcon(const std::string& image);
} // namespace velk::commandtable

namespace velk
{
class CommandSet;
// Fills the set with every command of the table, texts translated; the
// About entry names the program.
void buildShellCommands(CommandSet& set, const juce::String& productName = "Tessiva");
} // namespace velk
