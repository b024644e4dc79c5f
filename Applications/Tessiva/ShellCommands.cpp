/*
 * Turns a hand-written table of shell commands into CommandDescription objects and adds them to a
 * CommandSet. BaseApplication::buildCommandSet hands its set and product name to
 * buildShellCommands, which walks the rows from entries(), translates their texts, makes their
 * icons and attaches their default keys. The table is built once, on first use, and shared from
 * then on, while descriptions and icons are made anew on each call. Rows refer to categories and
 * images by text, so a changed name has to be changed on both sides.
 */
#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellCommands.h"

#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <map>

namespace velk
{
using widgets::tr;
namespace commandtable
{
// buildShellCommands translates each of these once and then looks a row's category up among them.
// The lookup goes by content, so the strings must equal the constants F to CD below letter for
// letter. A row with a category that is not listed here is still added, but with an empty category
// text, because the map creates the missing entry. The size is written out: a fourteenth name does
// not compile until the 13 is raised.
const char* const categories[13] = {"File",    "Edit",        "View",     "Audio",    "Tools",
                                     "Volume",  "Effects",     "Enhancement", "Plug-Ins", "Analysis",
                                     "Help",    "Multitrack sessions", "CD projects"};

namespace
{
// Modifier flags are single bits, joined with | in the key column, so O | C and C | O mean the
// same and 0 means no modifier. JUCE compares modifiers exactly: {'c', C} for Copy does not fire
// on the {'c', S | C} of Crop.
constexpr int C = juce::ModifierKeys::commandModifier; // Cmd
// Outside macOS, JUCE gives commandModifier and ctrlModifier the same value, so K and C are then
// one and the same flag. Before giving a row a key with K, look for a row with the same key and C
// as well: {'f', K | S} would equal {'f', S | C} on Linux.
constexpr int K = juce::ModifierKeys::ctrlModifier;    // Ctrl
constexpr int O = juce::ModifierKeys::altModifier;     // Opt
constexpr int S = juce::ModifierKeys::shiftModifier;
// JUCE declares its key codes as static const members whose values differ by platform and are set
// in its own sources, so they can't be constexpr here as the modifiers are. These copies are
// filled when this file's globals are initialised. The table reads them on the first call of
// entries(), so that call must not come from another file's static initialiser, which may run
// earlier and find zeros.
const int home = juce::KeyPress::homeKey;
const int end = juce::KeyPress::endKey;
const int left = juce::KeyPress::leftKey;
const int right = juce::KeyPress::rightKey;
const int up = juce::KeyPress::upKey;
const int down = juce::KeyPress::downKey;
const int tab = juce::KeyPress::tabKey;
const int space = juce::KeyPress::spaceKey;
const int enter = juce::KeyPress::returnKey;
const int del = juce::KeyPress::deleteKey;
const int f1 = juce::KeyPress::F1Key;
const int f12 = juce::KeyPress::F12Key;
// The number pad keys have codes of their own, apart from the characters '+' and '-'. A command
// meant to answer to both places lists both keys, as the rows for the next and previous label do.
const int padPlus = juce::KeyPress::numberPadAdd;
const int padMinus = juce::KeyPress::numberPadSubtract;

// Short names for the category column, which keep the rows narrow. Each repeats one string of the
// categories array, and nothing checks at compile time that the two agree. A new category needs an
// entry in both places.
const char* const F = "File";
const char* const E = "Edit";
const char* const V = "View";
const char* const A = "Audio";
const char* const T = "Tools";
const char* const VO = "Volume";
const char* const EF = "Effects";
const char* const EN = "Enhancement";
const char* const P = "Plug-Ins";
const char* const AN = "Analysis";
const char* const H = "Help";
const char* const M = "Multitrack sessions";
const char* const CD = "CD projects";

// Images of the table that the built-in set lacks.
const std::map<std::string, const char*> ownImages = {
    {"Undo", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M5 2 L1 6 L5 10 V7.5 C9 7.5 12 8.5 14 13 C13.5 8 10.5 4.5 5 4.5 Z" fill="#000"/></svg>)svg"},
    {"Redo", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M11 2 L15 6 L11 10 V7.5 C7 7.5 4 8.5 2 13 C2.5 8 5.5 4.5 11 4.5 Z" fill="#000"/></svg>)svg"},
    {"Record", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96"><circle cx="48" cy="48" r="34" fill="#000"/></svg>)svg"},
};

// Builds the whole table by value: first the fixed rows, then ten generated rows for the channel
// toggles. It is called just once, from entries(), so the cost of copying all these strings is
// paid a single time. Rows added by the loop come last and are therefore also the last to reach
// the CommandSet.
std::vector<Entry> makeEntries()
{
    // The columns are id, name, category, default keys, image name and description. Ids are
    // written by hand and do not follow the order of the rows: 0x100DC stands between 0x10006 and
    // 0x10007. No id occurs twice, and a new row needs one that is neither in this list nor in the
    // range of the loop below. Empty braces mean no default key, and an empty image means no icon.
    // An empty name marks the About entry, 0x10092, whose text is put together later from the
    // product name.
    std::vector<Entry> rows = {
        {0x10000, "New Recording...", F, {{'n', C}}, "NewFile", "Creates a new empty recording"},
        {0x10001, "New Multitrack Session...", F, {{'n', O | C}}, "", "Creates a new multitrack session"},
        {0x10002, "New CD Project...", F, {}, "", "Creates a new audio CD project"},
        {0x10003, "Open...", F, {{'o', C}}, "OpenFile", "Opens one or more files"},
        {0x10004, "Insert Audio File...", F, {}, "", "Inserts an audio file at the cursor position"},
        {0x10005, "Import Audio File...", F, {}, "Import", "Imports an audio file to the project"},
        {0x10006, "Export Audio File...", F, {}, "Import", "Exports an audio file from the project"},
        {0x100DC, "Export Selection as Audio File...", F, {}, "", "Exports the selected time range as an audio file"},
        {0x10007, "Import Tracks from Audio CD...", F, {}, "", "Imports tracks from an audio CD"},
        {0x100B2, "Import Stems from File...", F, {}, "", "Imports and separates an audio file into stems"},
        {0x10008, "Save", F, {{'s', C}}, "Floppy", "Saves the current document"},
        {0x10009, "Save As...", F, {{f12, 0}}, "Floppy", "Saves the current document under a new name"},
        {0x1000A, "Save Selection As...", F, {{f12, S}}, "", "Saves the content of the selection to file"},
        {0x1000B, "Save Regions to Files...", F, {{f12, O}}, "",
         "Saves the content within the region markers to separate files"},
        {0x100B5, "Load Workspace...", F, {{'l', O | C}}, "", "Loads the current workspace state from a file"},
        {0x100B6, "Save Workspace...", F, {{'s', O | C}}, "", "Saves the current workspace state to file"},
        {0x100E8, "Export Audit Trail...", F, {}, "",
         "Exports an audit trail that contains all editing steps and settings to file."},
        {0x100F1, "Export Captions or Transcription...", F, {}, "", "Exports a captions file or transcription."},
        {0x100F2, "Export Selection File...", F, {}, "", "Exports a file that contains the current selection."},
        {0x1000C, "Edit Properties...", F, {}, "", "Opens a dialog box with the file properties"},
        {0x1000D, "Batch Processor...", F, {}, "", "Opens a new batch processor"},
        {0x1000E, "Cleaning Wizard...", F, {}, "", "Opens a new cleaning wizard for guided audio restoration"},
        {0x1000F, "Close", F, {{'w', C}}, "", "Closes the current document"},
        {0x100B0, "Close All Files", F, {}, "", "Closes all currently open files"},
        {0x10010, "Quit", F, {{'q', C}}, "", "Quits the application"},
        {0x10011, "Undo", E, {{'z', C}}, "Undo", "Undoes the last change"},
        {0x10012, "Redo", E, {{'y', C}}, "Redo", "Redoes the last undone change"},
        {0x10013, "Cut", E, {{'x', C}}, "Cut", "Moves the selection to the clipboard"},
        {0x10014, "Copy", E, {{'c', C}}, "Copy", "Copies the selection to the clipboard"},
        {0x10015, "Paste", E, {{'v', C}}, "Paste", "Inserts the clipboard content at the cursor position"},
        {0x10016, "Overwrite Paste", E, {{'v', O | C}}, "Paste",
         "Overwrites the selection with the content from the clipboard"},
        {0x10017, "Mix Paste", E, {{'v', S | C}}, "", "Mixes the selection content with the clipboard content"},
        {0x10018, "Delete", E, {{del, 0}}, "Delete", "Deletes the selection"},
        {0x10019, "Crop", E, {{'c', S | C}}, "Crop", "Deletes everything but the selection"},
        {0x100B9, "Create Clip from Selection", E, {{'s', O}}, "",
         "Creates a new clip editor window with the contents from the selection"},
        {0x1001A, "Automatic Splice De-click", E, {{'d', S | C}}, "",
         "Enables or disables automatic de-click at splice points when editing"},
        {0x100E3, "Automatically Expand to Zero Crossings", E, {{'e', S | C}}, "",
         "Enables or disables automatic expansion of the selected time range to the nearest zero crossings"},
        {0x1001B, "Insert Silence...", T, {{'s', S | C}}, "Crop", "Inserts silence at the cursor position"},
        {0x100B7, "Remove Silence Automatically...", E, {}, "", "Automatically removes silent regions from selection"},
        {0x100B8, "Crop Automatically...", E, {}, "",
         "Automatically removes silence at the beginning and the end of the clip"},
        {0x1003D, "Convert Sample Format...", T, {}, "",
         "Convert the sample format (sample rate, channel count, etc.) of the audio recording"},
        {0x1003E, "Dither...", T, {}, "", "Opens the dither tools for optimal conversion to lower resolutions"},
        {0x100DE, "Rotate Phase...", T, {{'r', S | C}}, "",
         "Opens the phase rotation tool for fixed or adaptive phase rotation"},
        {0x100F3, "Processing Chain...", T, {}, "", "Opens a new processing chain"},
        {0x100DF, "Invert Phase", T, {{'i', S | C}}, "", "Inverts the phase of the selection"},
        {0x1001C, "Insert from Signal Generator...", T, {}, "", "Inserts a generated signal at the cursor position"},
        {0x1001D, "Add Region Marker", E, {{'r', 0}}, "", "Adds a region marker surrounding the selection"},
        {0x1001E, "Add Sampler Loop...", E, {{'o', 0}}, "", "Adds a sampler loop surrounding the selection"},
        {0x1001F, "Add Label", E, {{'l', 0}}, "", "Adds a label at the current cursor position"},
        {0x10020, "Add Track Split", E, {}, "", "Adds a track split at the current position"},
        {0x10021, "Move Cursor to Begin", E, {{home, 0}, {enter, 0}}, "Back",
         "Moves the cursor position to the beginning of the recording"},
        {0x10022, "Move Cursor to End", E, {{end, 0}}, "Forward", "Moves the cursor position to the end of the recording"},
        {0x10023, "Move Cursor to Selection Begin", E, {{left, O}}, "", "Moves the cursor to the beginning of the selection"},
        {0x10024, "Move Cursor to Selection End", E, {{right, O}}, "", "Moves the cursor to the end of the selection"},
        {0x10025, "Move Cursor to Next Label", E, {{'+', 0}, {padPlus, 0}}, "", "Moves the cursor to the next label"},
        {0x10026, "Move Cursor to Previous Label", E, {{'-', 0}, {padMinus, 0}}, "",
         "Moves the cursor to the previous label"},
        {0x100EB, "Move Cursor to Next Transient", E, {{tab, 0}}, "", "Moves the cursor to the next transient"},
        {0x100EC, "Move Cursor to Previous Transient", E, {{tab, K}}, "", "Moves the cursor to the previous transient"},
        {0x100ED, "Adjust the selection Next Transient", E, {{tab, S}}, "",
         "Extends the selection to the next transient"},
        {0x100EE, "Adjust the selection to Previous Transient", E, {{tab, K | S}}, "",
         "Extends the selection to the previous transient"},
        {0x100BA, "Move Cursor Leftwards", E, {{left, 0}}, "", "Moves the cursor position backwards in time"},
        {0x100BB, "Move Cursor Rightwards", E, {{right, 0}}, "", "Moves the cursor position forwards in time"},
        {0x100BE, "Jump Cursor Leftwards", E, {{left, C}}, "", "Jumps the cursor position backwards in time"},
        {0x100BF, "Jump Cursor Rightwards", E, {{right, C}}, "", "Jumps the cursor position forwards in time"},
        {0x100BC, "Move Cursor to the Previous Zero Crossing", E, {{',', 0}}, "",
         "Moves the cursor position backwards in time to the nearest zero crossing"},
        {0x100BD, "Move Cursor to the Next Zero Crossing", E, {{'.', 0}}, "",
         "Moves the cursor position forwards in time to the nearest zero crossing"},
        {0x100C0, "Adjust Selection Leftwards", E, {{left, S}}, "", "Moves the selection edge backwards in time"},
        {0x100C1, "Adjust Selection Rightwards", E, {{right, S}}, "", "Moves the selection edge forwards in time"},
        {0x100C2, "Jump Adjust Selection Leftwards", E, {{left, S | C}}, "", "Jumps the selection edge backwards in time"},
        {0x100C3, "Jump Adjust Selection Rightwards", E, {{right, S | C}}, "", "Jumps the selection edge forwards in time"},
        {0x100C4, "Adjust Selection to Beginning", E, {{home, S}}, "", "Extends the selection to the beginning"},
        {0x100C5, "Adjust Selection to End", E, {{end, S}}, "", "Extends the selection to the end"},
        {0x10027, "De-select all", E, {{'d', C}}, "", "Removes selection so that nothing is selected"},
        {0x10028, "Select All", E, {{'a', C}}, "", "Selects the whole recording"},
        {0x1002B, "Select View", E, {}, "", "Selects the current view"},
        {0x1002C, "Shift Octave Up", E, {{'*', O}}, "", "Shifts a time frequency selection one octave up"},
        {0x1002D, "Shift Octave Down", E, {{'/', O}}, "", "Shifts a time frequency selection one octave down"},
        {0x1002F, "Decrease Number of Harmonics", E, {{down, O}}, "",
         "Decreases the number of harmonics in a time frequency selection"},
        {0x1002E, "Increase Number of Harmonics", E, {{up, O}}, "",
         "Increases the number of harmonics in a time frequency selection"},
        {0x10030, "Set Selection Begin to Cursor", E, {{home, C}}, "",
         "Moves the selection begin to the current cursor position"},
        {0x10031, "Set Selection End to Cursor", E, {{end, C}}, "",
         "Moves the selection end to the current cursor position"},
        {0x10029, "Select Previous", E, {}, "", "Reverts to the last selection"},
        {0x1002A, "Select Next", E, {}, "", "Undoes revert to the last selection"},
        {0x100AC, "Expand to Zero Crossings", E, {{'e', C}}, "", "Expands the selection to the nearest zero crossings"},
        {0x10033, "Select All Clips in Track", E, {}, "", "Selects all the clips in the selected track"},
        {0x10034, "Select Clips before Cursor", M, {}, "", "Selects all the clips before the cursor position"},
        {0x10035, "Select Clips after Cursor", M, {}, "", "Selects all the clips after the cursor position"},
        {0x10036, "Time Range Selection", E, {{'t', S}}, "AreaSelection",
         "Activates the time range selection tool that selects time ranges"},
        {0x100A4, "Time-Frequency Rectangle Selection", E, {{'r', S}}, "",
         "Activates the rectangular time-frequency selection tool that selects time and frequency ranges"},
        {0x100A3, "Frequency Range Selection", E, {{'f', K | S}}, "",
         "Activates the frequency range selection tool that selects frequency ranges"},
        {0x10037, "Freehand Selection", E, {{'f', S}}, "FreeHandSelection",
         "Activates the freehand selection tool that selects time and frequency shapes by drawing with the mouse"},
        {0x10038, "Magic Wand Selection", E, {{'m', S}}, "Star",
         "Activates the magic wand selection tool that automatically select time and frequency shapes by clicking "
         "with the mouse"},
        {0x10039, "Brush Selection", E, {{'b', S}}, "PaintBrush",
         "Activates the brush selection tool that allows you to draw the selection like a brush"},
        {0x1003A, "Retouch Tool", E, {{'t', C}}, "RetouchTool",
         "Activates the retouch tool that allows you to remove unwanted audio in the spectral editor"},
        {0x1003B, "Zoom", E, {{'z', S}}, "Zoom", "Activates the zoom tool that zooms in on areas drawn with the mouse"},
        {0x100EA, "Draw Waveform", E, {{'d', S}}, "Pencil",
         "Activates the pencil tool that lets you draw freehand waveforms"},
        {0x10041, "Show or Hide Level Meter", V, {}, "", "Shows or hides the level meter"},
        {0x10042, "Show or Hide Spectrum Analyzer", V, {}, "", "Shows or hides the spectrum analyzer"},
        {0x10044, "Show or Hide Loudness Meter", V, {}, "", "Shows or hides the EBU / ITU compliant loudness meter"},
        {0x10043, "Show or Hide Phase Correlation Meter", V, {}, "", "Shows or hides the phase correlation meter"},
        {0x10045, "Show or Hide Time Display", V, {}, "", "Shows or hides the time display"},
        {0x1004A, "Show or Hide File Browser", V, {}, "", "Shows or hides the file browser"},
        {0x1004B, "Show or Hide Label List", V, {}, "", "Shows or hides the label list"},
        {0x1004C, "Show or Hide Region List", V, {}, "", "Shows or hides the region list"},
        {0x100DD, "Show or Hide Caption Editor", V, {}, "", "Shows or hides the caption editor"},
        {0x100E4, "Set Keyboard Focus to Caption Editor", V, {{'c', 0}}, "",
         "Switches the keyboard focus to the Caption Editor"},
        {0x1004D, "Show or Hide Processing Chain", V, {}, "", "Shows or hides the processing chain"},
        {0x100A8, "Show or Hide Edit History", V, {}, "List", "Shows or hides the edit history pane window"},
        {0x1004E, "Default Layout", V, {}, "", "Restores the default pane positions"},
        {0x100A7, "Load Layout from File...", V, {}, "", "Loads the pane positions a from previously stored layout file"},
        {0x100A6, "Save Layout to File...", V, {}, "", "Saves the pane positions to a layout file"},
        {0x100DA, "Move to Next Document Tab", V, {{tab, O}}, "", "Switches to the next document tab"},
        {0x100DB, "Move to Previous Document Tab", V, {{tab, O | S}}, "", "Switches to the previous document tab"},
        {0x1003F, "View Waveplot", V, {{'w', S}}, "Waveform", "Shows the waveform of the recording"},
        {0x10040, "View Spectrogram", V, {{'s', S}}, "Spectrogram", "Shows the spectrogram of the recording"},
        {0x10058, "View All Horizontally", V, {{'a', S}}, "", "Expands view time range to show the whole recording"},
        {0x100A5, "View All Vertically", V, {{'a', O | S}}, "",
         "Expands view amplitude range (waveform mode) or view freuency range (spectrogram mode) to show the full "
         "range"},
        {0x10059, "View Selection", V, {}, "", "Shows the area surrounding the selection"},
        {0x1005A, "View Previous", V, {}, "", "Reverts to the previous view"},
        {0x1005B, "View Next", V, {}, "", "Go back to next view (after reverting to previous view)"},
        {0x1005C, "Zoom In Horizontally", V, {{up, 0}}, "", "Zooms in on the time axis"},
        {0x1005D, "Zoom Out Horizontally", V, {{down, 0}}, "", "Zooms out on the time axis"},
        {0x1005E, "Zoom In Vertically", V, {{up, K}}, "", "Zooms in on the amplitude or frequency axis"},
        {0x1005F, "Zoom Out Vertically", V, {{down, K}}, "", "Zooms out on the amplitude or frequency axis"},
        {0x10060, "Record...", A, {{'r', C}}, "Record", "Opens the recording console"},
        {0x10068, "Rewind", A, {}, "FastBackward", "Starts rewinding"},
        {0x10062, "Play from Cursor Position", A, {{space, 0}}, "Play", "Starts the playback from the cursor position"},
        {0x10063, "Play without Filtering", A, {{space, O}}, "",
         "Starts the playback from the cursor position without filtering due to selections in the spectral editor"},
        {0x10061, "Play All", A, {{space, S}}, "", "Starts the playback from the beginning of the recording"},
        {0x100C6, "Play at Half Speed", A, {{space, K | O}}, "",
         "Starts the playback from the cursor position at half speed"},
        {0x10064, "Play Looped", A, {{space, K}}, "Refresh", "Toggles looped playback"},
        {0x10066, "Stop", A, {}, "Stop", "Stops the playback or recording"},
        {0x10067, "Pause", A, {{'p', 0}}, "Pause", "Pauses the playback"},
        {0x10069, "Fast Forward", A, {}, "FastForward", "Starts fast forward"},
        {0x1006A, "Mute", VO, {{'m', C}}, "", "Mutes the selection"},
        {0x1006F, "Channel Mixer...", VO, {}, "", "Opens the channel mixer tool that applies a channel mixing matrix"},
        {0x1006B, "Normalize...", VO, {{'n', S | C}}, "", "Opens the volume and loudness normalization tool"},
        {0x1006C, "Volume...", VO, {{'v', O}}, "", "Opens the volume tool that changes the level of the selection"},
        {0x1006D, "Volume Curve...", VO, {{'c', O}}, "", "Opens the volume curve tool that draws the level over time"},
        {0x1006E, "Fade...", VO, {{'f', C}}, "", "Opens the fade in / out tool"},
        {0x100B3, "Quick Fade In", VO, {{'i', O | C}}, "", "Applies a fade in to the selection"},
        {0x100B4, "Quick Fade Out", VO, {{'o', O | C}}, "", "Applies a fade out to the selection"},
        {0x10073, "Echo...", EF, {}, "", "Opens the echo effect"},
        {0x10075, "Reverb...", EF, {}, "", "Opens the algorithmic reverb effect"},
        {0x10076, "Vavivavu...", EF, {}, "", "Opens the convolution reverb effect"},
        {0x10078, "Chorus...", EF, {}, "", "Opens the chorus effect"},
        {0x10079, "Modulate...", EF, {}, "", "Opens the modulation effects"},
        {0x1007D, "Time Stretch...", EF, {}, "",
         "Opens the time stretch processor that allows you to change the duration without altering the pitch"},
        {0x1007C, "Transpose...", EF, {}, "",
         "Opens the transpose processor that changes the pitch of the recording with or without altering the duration"},
        {0x1007B, "Harmonize...", EF, {}, "",
         "Opens the harmonize processor that adds up to four additional re-pitched voices"},
        {0x1007E, "Reverse", EF, {}, "", "Reverses the selected time range"},
        {0x1007F, "Doderedo...", EN, {}, "",
         "Opens the doderedo processor that adds synthesized high frequency overtones to the signal"},
        {0x10070, "Dynamics...", T, {}, "", "Opens the dynamic processing tool"},
        {0x10071, "Tierlo...", T, {}, "", "Opens the multiband dynamic processing tool"},
        {0x10072, "Limit...", T, {}, "",
         "Opens the limiter that ensures that the peak levels are kept within a specified range"},
        {0x1008A, "Remove DC Offset", T, {}, "", "Analyses the signal, calculates the DC offset and subtracts it"},
        {0x10080, "Interpolate", EN, {{'i', C}}, "", "Substitutes the selected time range with an estimation of the signal"},
        {0x10081, "Brevin...", EN, {}, "", "Opens the clip restoration tool"},
        {0x10082, "Taskel...", EN, {}, "", "Opens the click and crackle removal tool"},
        {0x10083, "Molvar...", EN, {}, "", "Opens the hum removal tool"},
        {0x10085, "Analyze Noise...", EN, {}, "",
         "Creates a noise profile based on the selection which should contain only noise and opens the Quorin tool"},
        {0x10084, "Automatic Quorin...", EN, {}, "",
         "Estimates the noise profile from a selection that can contain both wanted audio and noise and opens the "
         "Quorin tool"},
        {0x10086, "Quorin...", EN, {}, "", "Opens the noise reduction tool"},
        {0x100A9, "Morrin...", EN, {}, "", "Attenuates or boosts reverb present in the recording"},
        {0x100AA, "Lustren...", EN, {}, "", "Evens resonant peaks or dips in the frequency spectrum"},
        {0x100AF, "Parvex...", EN, {}, "", "Extracts dialogue from other audio"},
        {0x100C7, "Zandor:Dialogue...", EN, {}, "", "Reduces time variant buzz noise from dialogue recordings"},
        {0x100C8, "Fendra:Dialogue...", EN, {}, "", "Reduces wind noise from dialogue recordings"},
        {0x100C9, "Caspel:Dialogue...", EN, {}, "", "Reduces rustle noise from lavaliere microphone recordings"},
        {0x100E0, "Plodra:Dialogue...", EN, {}, "", "Reduces plosives from dialogue recordings"},
        {0x100E2, "Taskel:Dialogue...", EN, {}, "", "Reduces mouth clicks from dialogue recordings"},
        {0x100E5, "Sibrel:Dialogue...", EN, {}, "", "Reduces unwanted silibance from dialogue recordings"},
        {0x100E1, "Pettro...", EN, {}, "", "Reduces bird sound from recordings"},
        {0x100B1, "Remix...", T, {}, "", "Perform source separation and remix audio"},
        {0x10088, "Equalize...", T, {}, "", "Opens the equalizer"},
        {0x10087, "Spindra...", T, {}, "",
         "Opens the phono filter tool that can apply RIAA (and other profiles) emphasis and deemphasis"},
        {0x1008B, "Plug-in Manager...", P, {}, "", "Shows the plug-in manager"},
        {0x100E9, "Add Captions Automatically...", AN, {}, "",
         "Automatically recognize and add captions in the selected region."},
        {0x1008C, "Automatic Track Splitting...", AN, {}, "", "Automatically detects audio tracks and adds region markers"},
        {0x1008E, "Spectrogram...", AN, {}, "", "Creates a spectrogram analysis from the selected area"},
        {0x1008F, "Wavelet...", AN, {}, "", "Creates a Morlet wavelet analysis from the selected area"},
        {0x1008D, "Spectrum...", AN, {}, "", "Open the spectrum analysis window"},
        {0x10090, "Spectral Histogram...", AN, {}, "", "Open the spectral histogram analysis window"},
        {0x10051, "Show Statistics...", AN, {}, "",
         "Analyses the selected time range and shows statistics such as loudness, peaks, etc."},
        {0x1003C, "Preferences...", E, {{',', C}}, "",
         "Shows the preferences window where you can customize the application"},
        {0x10091, "Show Help...", H, {{f1, 0}}, "", "Shows the application help"},
        {0x10092, "", H, {}, "", "Shows information about the application"},
        {0x100A1, "Burn Audio CD...", CD, {}, "Fire", "Burns the audio CD project to a CD-R or CD-RW disc"},
        {0x100A2, "Erase CD-RW...", CD, {}, "Eraser", "Erases the content from a CD-RW (rewritable CD)"},
        {0x100A0, "Remove Selected Track(s)", CD, {{del, 0}}, "Delete",
         "Removes the selected track(s) from the CD project without deleting the source file."},
        {0x10094, "No Snap", M, {}, "", "Disables snap to beat fractions while manipulating clips"},
        {0x10095, "Snap to Quarters", M, {}, "", "Enables snap to quarters while manipulating clips"},
        {0x10096, "Snap to Eights", M, {}, "", "Enables snap to eights while manipulating clips"},
        {0x10097, "Snap to Sixteenths", M, {}, "", "Enables snap to sixteenths while manipulating clips"},
        {0x1009C, "Insert Audio Track", M, {{'t', C}}, "", "Inserts an audio track at the selected track"},
        {0x1009D, "Delete Track", M, {{'t', O | C}}, "", "Deletes the selected track"},
        {0x1009F, "Session Properties...", M, {}, "", "Opens the session properties dialog"},
        {0x10098, "Group Clips", M, {{'g', C}}, "", "Group the selected clips"},
        {0x10099, "Ungroup Clips", M, {{'u', C}}, "", "Ungroup the selected clips"},
        {0x1009A, "Edit Clips...", M, {{'e', C}}, "", "Edit the selected clips"},
        {0x1009B, "Split Clips", M, {}, "", "Split the selected clips at the cursor position"},
        {0x1009E, "Automation Curves...", M, {}, "", "Add or remove automation curves"},
        {0x100AD, "Render", F, {}, "Export", "Renders the transferred clip in the host application."},
        {0x100AE, "Render to New File...", F, {{'r', O}}, "",
         "Renders the selection through the processing chain to a new file."},
        {0x100E7, "Apply to Selection", T, {{'a', O}}, "", "Applies the processing chain to the selection."},
    };
    // Spelled out because the endings are irregular: 1st, 2nd and 3rd, then th. The index is the
    // channel less one, so the array must hold as many entries as the loop has channels; raising
    // the limit of the loop alone would read past the end.
    static const char* const ordinals[] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "10th"};
    // Channels count from 1, ids from 0x100CA. Channel 3 gets the id 0x100CC, the key '0' + 3 =
    // '3' and the word "3rd". Channel 10 has no digit of its own and takes '0', with the id
    // 0x100D3, so the range 0x100CA to 0x100D3 belongs to this loop. The number is part of the
    // finished name, so tr later receives ten different names and ten different descriptions, not
    // one pattern with a gap to fill.
    for (int channel = 1; channel <= 10; ++channel)
        rows.push_back({0x100CA + channel - 1,
                        "Toggle selection for channel " + std::to_string(channel),
                        E,
                        {{channel == 10 ? '0' : '0' + channel, 0}},
                        "",
                        std::string("Toggles the selection status for the ") + ordinals[channel - 1] +
                            " audio channel"});
    // The same default key may stand on several rows, so a key alone does not identify a command.
    // Plain Delete is on both 0x10018 and 0x100A0, {'t', C} on both the retouch tool and "Insert
    // Audio Track", and {'e', C} on both "Expand to Zero Crossings" and "Edit Clips...". In each
    // pair the second row belongs to the multitrack or CD project category. Nothing in this
    // function merges or rejects such repeats.
    return rows;
}
} // namespace

// Gives out the one shared table, read-only and in row order. The reference stays good until the
// program's statics are destroyed, so callers may keep pointers to rows. The texts are the English
// ones, not yet passed through tr, and the About row still has its empty name here; a caller that
// shows names has to deal with both, as buildShellCommands does.
const std::vector<Entry>& entries()
{
    // A function-local static is built on the first call, and the language makes that safe when
    // threads arrive together. Building it late also lets the key constants above be initialised
    // first. As the rows never change afterwards, later calls only return the reference.
    static const std::vector<Entry> rows = makeEntries();
    return rows;
}

// Makes a new drawable for an image name, which the caller then owns. The table's own pictures are
// tried first and the built-in set second, so a name present in both gives the picture from
// ownImages. Names are matched exactly, including case: "Undo" is found in the map, "undo" is not
// and goes on to images::create.
std::unique_ptr<juce::Drawable> createIcon(const std::string& image)
{
    // Most rows have no picture. Returning null here keeps the empty name away from both lookups,
    // and buildShellCommands passes the null on as the icon.
    if (image.empty())
        return nullptr;
    // The map holds plain C strings with the SVG source, so the length is measured up to the
    // terminating zero, which is not part of the data. JUCE recognises the SVG text by itself and
    // parses it on every call; the drawable does not refer to the literal afterwards. Text that
    // JUCE can't parse gives a null pointer, with no second try in the built-in set.
    if (const auto own = ownImages.find(image); own != ownImages.end())
        return juce::Drawable::createFromImageData(own->second, std::strlen(own->second));
    return images::create(image);
}
} // namespace commandtable

// Only supplies this application's own set and product name. The work sits in a free function, so
// another CommandSet can be filled from the same table without a BaseApplication.
void BaseApplication::buildCommandSet()
{
    buildShellCommands(commandSet, productName);
}

// Adds one command for every row, in table order, to whatever the set already holds. It does not
// clear the set first, so a second call on the same set would pass every id to addCommand again.
// Translation happens here and not in the table: the texts are fixed in the language that tr uses
// at the time of the call, and a later change of language does not reach descriptions already
// made.
void buildShellCommands(CommandSet& commandSet, const juce::String& productName)
{
    // Maps the English category name to its translation. The keys are std::string, so that the
    // separate literals in categories and in the constants F to CD meet by content. Filling it
    // beforehand means thirteen calls of tr for categories instead of one for each row.
    std::map<std::string, juce::String> category;
    for (const char* name : commandtable::categories)
        category[name] = tr(name);
    for (const auto& row : commandtable::entries())
    {
        // The About entry names the program, untranslated.
        const auto name = row.name.empty() ? tr("About") + " " + productName + "..." : tr(row.name.c_str());
        // The English text itself is what tr is given, for names and descriptions alike. Rewording
        // a text in the table therefore also changes what is looked up, and an existing
        // translation has to be changed along with it.
        const auto description = tr(row.description.c_str());
        // Made for each row, even when two rows name the same image: "Save" and "Save As..." both
        // use "Floppy" and each gets a drawable of its own. That is needed because the pointer is
        // moved into the description and can't be shared.
        auto icon = commandtable::createIcon(row.image);
        // The two constructors differ in the default key. A row without keys must take the first
        // one, as keys[0] does not exist there. Only one branch runs, so icon is moved once, and
        // it is empty after this statement. The 0 at the end of KeyPress leaves its text character
        // unset, and JUCE then compares by key code and modifiers alone; letters match in either
        // case, so 'n' also stands for 'N'.
        auto* entry = row.keys.empty()
                          ? new CommandDescription(name, description, category[row.category], std::move(icon))
                          : new CommandDescription(name, description, category[row.category],
                                                   juce::KeyPress(row.keys[0].code, row.keys[0].modifiers, 0),
                                                   std::move(icon));
        // The constructor has already taken keys[0], so this starts at 1 and adds the
        // alternatives. For "Move Cursor to Begin" the constructor takes Home and this loop adds
        // Return. With one key the loop does nothing, and with none the size is 0, so it does not
        // run either.
        for (size_t i = 1; i < row.keys.size(); ++i)
            entry->defaultKeyPresses.add(juce::KeyPress(row.keys[i].code, row.keys[i].modifiers, 0));
        // Comes last so that the set receives the description with all its default keys in place.
        // The description was made with plain new and is not deleted here; after this call the
        // function no longer uses the pointer. The id from the table is passed alongside, as the
        // description itself is not given it.
        commandSet.addCommand(row.id, entry);
    }
}
} // namespace velk
