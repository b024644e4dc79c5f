/*
 * Maps numeric command ids to actions on one clip editor and tells the application's command
 * system which ids exist, what they are called and whether they are enabled or ticked. Ids come
 * from static tables, plus one id per known plug-in counted up from pluginCommandBase. An invoked
 * id goes through perform to performFixed, which tries the tables first and a large switch last;
 * the work itself is done by the editor, its clip or the Host. After each handled fixed command
 * updateCommandStatus registers everything again, so that names and flags follow the new state.
 * That call also refreshes pluginCopy, from which plug-in names are answered, so it has to run
 * before plug-in ids can be described.
 */
#include "waveeditor/ClipViewCommands.h"

#include "document/ClipEdits.h"
#include "document/ReverseTask.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "overlays/ClipDetailsPanel.h"
#include "overlays/LoopTuningComponent.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/AuditTrail.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/EffectSetUps.h"
#include "workspace/NativeFileChooser.h"
#include "workspace/base/CommandSet.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace velk
{
namespace
{
using widgets::tr;
using Info = juce::ApplicationCommandInfo;

// Cheap bounds that perform tests before the set lookup. They do not prove an id valid: 0x10020
// lies between them but is not listed, so listedIds still decides. A new id outside the bounds is
// rejected even when it is added to fixedIds.
constexpr int firstFixedId = 0x10008;
constexpr int lastFixedId = 0x100F3;

// The ids every view lists, in the order it lists them, then the ones of a
// stand-alone view (playback and recording of its own, and saving).
const std::vector<int> fixedIds = {
    0x100AD, 0x10009, 0x1000B, 0x1000A, 0x1000C, 0x100E8, 0x100F1, 0x100F2, 0x10011, 0x10012, 0x10013, 0x10014,
    0x10015, 0x10016, 0x10017, 0x10018, 0x10019, 0x100B9, 0x100B8, 0x100B7, 0x1001A, 0x100E3, 0x1001B, 0x1003D,
    0x1003E, 0x100DE, 0x100DF, 0x1001C, 0x100F3, 0x1001D, 0x1001E, 0x1001F, 0x10021, 0x10022, 0x10023, 0x10024,
    0x100EB, 0x100EC, 0x10025, 0x10026, 0x100BA, 0x100BB, 0x100BE, 0x100BF, 0x100BC, 0x100BD, 0x100C0, 0x100C1,
    0x100C2, 0x100C3, 0x100C4, 0x100C5, 0x100ED, 0x100EE, 0x10028, 0x10027, 0x10029, 0x1002A, 0x1002B, 0x100AC,
    0x10030, 0x10031, 0x1002C, 0x1002D, 0x1002E, 0x1002F, 0x100CA, 0x100CB, 0x100CC, 0x100CD, 0x100CE, 0x100CF,
    0x100D0, 0x100D1, 0x100D2, 0x100D3, 0x10036, 0x100EA, 0x100A3, 0x100A4, 0x10037, 0x10039, 0x10038, 0x1003A,
    0x1003B, 0x10058, 0x100A5, 0x10059, 0x1005A, 0x1005B, 0x1003F, 0x10040, 0x1005C, 0x1005D, 0x1005E, 0x1005F,
    0x10051, 0x10062, 0x10066, 0x10068, 0x10069, 0x1006A, 0x1006F, 0x1006C, 0x1006B, 0x1006D, 0x1006E, 0x100B3,
    0x100B4, 0x10073, 0x10076, 0x10078, 0x10079, 0x1007E, 0x1008A, 0x10080, 0x10081, 0x10082, 0x10083, 0x1008E,
    0x1008F, 0x1008D, 0x10090, 0x10075, 0x1007D, 0x1007C, 0x1007B, 0x1007F, 0x10070, 0x10071, 0x10072, 0x10087,
    0x10085, 0x10084, 0x10086, 0x10088, 0x1008C, 0x100E9, 0x100AE, 0x100E7, 0x100B1, 0x100AF, 0x100C7, 0x100C8,
    0x100C9, 0x100E0, 0x100E2, 0x100E5, 0x100E1, 0x100A9, 0x100AA,
    // stand-alone
    0x10008, 0x10060, 0x10061, 0x10063, 0x10064, 0x100C6, 0x10067};

// Tools of the stand-alone view that this build lacks.
const std::vector<int> missingTools = {};

// Plays through the transposer an octave down at half speed, when the
// effects above the view have registered it.
constexpr int halfSpeedCommand = 0x100C6;

// The effect commands and the processors they open.
namespace ids = audio::processor_ids;
// An id in this table is handled before the switch in performFixed, so a case for it there would
// never run. The signal generator is the one entry that is not in formatBound: it stays enabled on
// a clip without a format because performFixed has the format defined first.
const std::vector<std::pair<int, UUID>> effectCommands = {
    {0x1003E, ids::DitherProcessor},        {0x100DE, ids::RotatePhaseProcessor},
    {0x1006B, ids::NormalizeProcessor},     {0x1006C, ids::VolumeProcessor},
    {0x1006D, ids::VolumeCurveProcessor},   {0x1006E, ids::FadeProcessor},
    {0x1006F, ids::ChannelMixerProcessor},  {0x10070, ids::DynamicsProcessor},
    {0x10071, ids::TierloProcessor},        {0x10072, ids::LimitProcessor},
    {0x10073, ids::EchoProcessor},          {0x10075, ids::HalvaneProcessor},
    {0x10076, ids::VavivavuProcessor},      {0x10078, ids::PlurivoProcessor},
    {0x10079, ids::ModulateProcessor},      {0x1007B, ids::HarmonizeProcessor},
    {0x1007C, ids::TransposeProcessor},     {0x1007D, ids::TimeStretchProcessor},
    {0x1007F, ids::DoderedoProcessor},      {0x10081, ids::BrevinProcessor},
    {0x10082, ids::TaskelProcessor},        {0x10083, ids::MolvarProcessor},
    {0x10086, ids::QuorinProcessor},        {0x10087, ids::SpindraProcessor},
    {0x10088, ids::EqualizeProcessor},      {0x100A9, ids::MorrinProcessor},
    {0x100AA, ids::LustrenProcessor},       {0x100AF, ids::ExtractProcessor},
    {0x100B1, ids::RemixProcessor},         {0x100C7, ids::ZandorProcessor},
    {0x100C8, ids::FendraProcessor},        {0x100C9, ids::CaspelProcessor},
    {0x100E0, ids::PlodraProcessor},        {0x100E1, ids::PettroProcessor},
    {0x100E2, ids::TaskelDialogueProcessor}, {0x100E5, ids::SibrelProcessor},
    {0x1001C, ids::SignalGeneratorProcessor}};

// Effects that need more than a default instance stay closed until that
// set-up is written with them.
const std::unordered_set<int> effectsNeedingSetUp = {};

// The remix is made with the cursor position.

// The signal generator inserts into the clip, so a clip without a format
// asks for one first.
constexpr int signalGeneratorCommand = 0x1001C;

// Tools of the view that this build lacks.
const std::vector<int> missingActions = {};

// One-step processing: a new processor applied to the selection at once.
const std::vector<std::pair<int, UUID>> oneStepCommands = {{0x100B3, ids::FadeProcessor},
                                                           {0x100B4, ids::FadeProcessor},
                                                           {0x100DF, ids::InvertProcessor},
                                                           {0x1008A, ids::RemoveOffset}};

// Every listed id that is disabled and reports itself as not built.
const std::vector<int>& unavailableList()
{
    // Built on the first call and kept for the life of the process. What the factory can create at
    // that moment decides which commands are offered from then on; a processor that becomes
    // creatable later does not bring its command back.
    static const std::vector<int> list = [] {
        // Starts from the fixed lists of absent tools and then adds the commands whose processor
        // the factory cannot make.
        std::vector<int> out = missingTools;
        out.insert(out.end(), missingActions.begin(), missingActions.end());
        audio::EngineProcessorFactory factory(nullptr, nullptr);
        // Half-speed playback has no entry in effectCommands, yet it depends on the same processor
        // as the transpose effect 0x1007C, so it needs a test of its own. The two become
        // unavailable together.
        if (!factory.canCreate(ids::TransposeProcessor))
            out.push_back(halfSpeedCommand);
        for (const auto& [command, processor] : effectCommands)
            if (effectsNeedingSetUp.count(command) != 0 || !factory.canCreate(processor))
                out.push_back(command);
        // One-step commands skip the set-up test because performFixed applies a default instance
        // directly, with at most one parameter changed.
        for (const auto& [command, processor] : oneStepCommands)
            if (!factory.canCreate(processor))
                out.push_back(command);
        return out;
    }();
    return list;
}

// The pointer refers to an entry of the constant table, so it stays valid and nobody has to free
// it. Null means that the id is not an effect command, and performFixed then goes on to the next
// kind.
const UUID* processorOf(int commandId)
{
    for (const auto& entry : effectCommands)
        if (entry.first == commandId)
            return &entry.second;
    return nullptr;
}

// Disabled unless the clip has a defined format.
const std::unordered_set<int> formatBound = {
    0x10008, 0x10009, 0x1000B, 0x10019, 0x1001D, 0x1001E, 0x1001F, 0x1003D, 0x1003E, 0x10051, 0x1006A, 0x1006B,
    0x1006C, 0x1006D, 0x1006E, 0x1006F, 0x10070, 0x10071, 0x10072, 0x10073, 0x10075, 0x10076, 0x10078, 0x10079,
    0x1007B, 0x1007C, 0x1007D, 0x1007E, 0x1007F, 0x10080, 0x10081, 0x10082, 0x10083, 0x10084, 0x10086, 0x10087,
    0x10088, 0x1008A, 0x1008C, 0x1008D, 0x1008E, 0x1008F, 0x10090, 0x100A9, 0x100AA, 0x100AF, 0x100B1, 0x100B3,
    0x100B4, 0x100B7, 0x100B8, 0x100B9, 0x100C7, 0x100C8, 0x100C9, 0x100DE, 0x100E0, 0x100E1, 0x100E2, 0x100E5,
    0x100E9};
// Disabled unless the format is defined and the selection is not empty.
const std::unordered_set<int> selectionBound = {0x1000A, 0x10013, 0x10014, 0x10018, 0x10085};

// A hashed copy of fixedIds for the membership test in perform; the vector remains the one that
// gives the listing order.
const std::unordered_set<int>& listedIds()
{
    static const std::unordered_set<int> ids(fixedIds.begin(), fixedIds.end());
    return ids;
}

// Both parts are needed: two channels with a sample rate of 0 still count as undefined. The flags
// of the format-bound commands and of the plug-ins rest on this test.
bool isFormatDefined(const audio::AudioFormat& format)
{
    return format.getNumOfChannels() > 0 && format.sampleRate > 0.0;
}

// Translation comes before the replacement, because the translation table is searched for the text
// with its placeholder. Untranslated, "Undo #TASK#" with the task "Fade" becomes "Undo Fade". The
// task name is UTF-8, hence the explicit conversion.
juce::String withTask(const char* text, const std::string& task)
{
    return tr(text).replace("#TASK#", juce::String::fromUTF8(task.c_str()));
}

// The one mapping between tool commands and editor tools, used both to tick the active tool and to
// select one. The result -1 means "not a tool", so callers test for zero or more. The retouch
// command 0x1003A is missing on purpose of its kind: it is a separate on/off state, not a tool
// type.
constexpr int toolOf(int commandId)
{
    switch (commandId)
    {
        case 0x10036: return ClipEditor::TimeRangeSelection;
        case 0x100A3: return ClipEditor::FrequencyRangeSelection;
        case 0x100A4: return ClipEditor::RectangleSelection;
        case 0x10037: return ClipEditor::FreehandSelection;
        case 0x10039: return ClipEditor::BrushSelection;
        case 0x10038: return ClipEditor::MagicWandSelection;
        case 0x1003B: return ClipEditor::ZoomTool;
        case 0x100EA: return ClipEditor::DrawWaveform;
        default: return -1;
    }
}
} // namespace

// Keeps references to the editor and the host, so both must outlive this object.
ClipViewCommands::ClipViewCommands(ClipEditor& clipEditor, Host& viewHost, Services appServices)
    : editor(clipEditor), host(viewHost), services(appServices)
{
    // The command table is the one required service: it is used without a null test from here on.
    // The plug-in list, clipboard, user settings and target may be null, and each use checks for
    // that.
    jassert(services.commands != nullptr);
}

ClipViewCommands::~ClipViewCommands() = default;

const std::vector<int>& ClipViewCommands::getFixedCommandIds()
{
    return fixedIds;
}

const std::vector<int>& ClipViewCommands::getUnavailableCommandIds()
{
    return unavailableList();
}

bool ClipViewCommands::isUnavailable(int commandId)
{
    const auto& list = unavailableList();
    return std::find(list.begin(), list.end(), commandId) != list.end();
}

const std::vector<std::pair<int, UUID>>& ClipViewCommands::getEffectCommands()
{
    return effectCommands;
}

// ------------------------------------------------------------ listing

void ClipViewCommands::getAllCommands(juce::Array<int>& commands) const
{
    // The ids are appended, so whatever the caller already put into the array is kept.
    commands.ensureStorageAllocated(commands.size() + static_cast<int>(fixedIds.size()));
    for (int id : fixedIds)
        commands.add(id);
    // A plug-in's id is its index in the live list plus the base, so it is no lasting identity:
    // when the list changes, the same id can mean another plug-in. updateCommandStatus has to
    // follow such a change.
    const int plugins = services.knownPlugins != nullptr ? services.knownPlugins->getNumTypes() : 0;
    for (int i = 0; i < plugins; ++i)
        commands.add(pluginCommandBase + i);
}

// Fixed ids are described by the command table, plug-in ids from pluginCopy. An id that belongs to
// neither leaves info as the caller passed it.
void ClipViewCommands::getCommandInfo(int commandId, juce::ApplicationCommandInfo& info)
{
    if (auto* description = services.commands->findDescription(commandId))
    {
        const int flags = computeFlags(commandId);
        // Undo and Redo name the step they act on in the table itself, so
        // menus and the key editor read the same name.
        if (commandId == 0x10011 || commandId == 0x10012)
        {
            const bool undo = commandId == 0x10011;
            // The front entry is the step that the next undo or redo acts on. With no step left
            // the plain name is restored, since the table would otherwise keep the name of the
            // last one.
            const auto names = undo ? editor.getClip()->getUndoNames() : editor.getClip()->getRedoNames();
            if (names.empty())
                description->name = tr(undo ? "Undo" : "Redo");
            else
                description->name = withTask(undo ? "Undo #TASK#" : "Redo #TASK#", names.front());
        }
        // The name must be in the table before this call copies it out, and the flags are set
        // after it so that the computed state is what the caller receives.
        services.commands->fillCommandInfo(commandId, info);
        info.flags = flags;
        return;
    }
    // The upper 16 bits tell the kinds apart: every id in fixedIds has 1 there, for example
    // 0x10011 >> 16, while plug-in ids share the upper half of their base.
    if ((commandId >> 16) == (pluginCommandBase >> 16))
    {
        // The index is checked against the copy taken by the last updateCommandStatus, not the
        // live list. An id whose plug-in is not in that copy gets no description.
        const int i = commandId - pluginCommandBase;
        if (i < 0 || i >= pluginCopy.size())
            return;
        const auto& d = pluginCopy.getReference(i);
        // The format name is part of the label because one plug-in can be installed in several
        // formats, which would otherwise look the same in a menu.
        const juce::String name = d.descriptiveName + " (" + d.pluginFormatName + ")";
        info.shortName = name;
        info.description = tr("Apply #PLUGIN#").replace("#PLUGIN#", name);
        info.categoryName = tr("Plug-ins");
        info.flags = isFormatDefined(editor.getClip()->getAudioFormat()) ? 0 : Info::isDisabled;
    }
}

// The tests run from the strongest reason to the weakest and each returns at once: not available,
// no format, no selection, then the state of the single command. An id in formatBound or
// selectionBound therefore never reaches the switch, so giving it a tick there would have no
// effect.
int ClipViewCommands::computeFlags(int commandId)
{
    const auto& clip = *editor.getClip();
    const bool defined = isFormatDefined(clip.getAudioFormat());
    const auto* engine = editor.getAudioIO();
    const int tool = editor.getToolType();
    const auto mode = editor.getViewMode();
    // Both helpers return a single flag bit or 0, which lets a case join them with "|": a tool can
    // be ticked and disabled at the same time.
    const auto disabledIf = [](bool condition) { return condition ? Info::isDisabled : 0; };
    const auto tickedIf = [](bool condition) { return condition ? Info::isTicked : 0; };

    if (isUnavailable(commandId))
        return Info::isDisabled;
    if (formatBound.count(commandId) != 0)
        return disabledIf(!defined);
    // The format is tested as well, so a selection left on a clip without a format does not enable
    // these commands.
    if (selectionBound.count(commandId) != 0)
        return disabledIf(!defined || editor.getSelection().isEmpty());

    switch (commandId)
    {
        case 0x100AD: return disabledIf(clip.getProperty(1, "").empty());
        case 0x10011: return disabledIf(clip.getUndoNames().empty());
        case 0x10012: return disabledIf(clip.getRedoNames().empty());
        // Any clipboard content other than an audio clip, or no clipboard at all, disables all
        // three ways of pasting.
        case 0x10015:
        case 0x10016:
        case 0x10017:
            return disabledIf(services.clipboard == nullptr
                              || !services.clipboard->getContent().isType<audio::AudioClip>());
        case 0x1001A: return tickedIf(clip.smoothSplices);
        case 0x100E3: return tickedIf(clip.zeroCrossingExpansion);
        case 0x10029: return disabledIf(!editor.getSelectionHistory().hasPrevious());
        case 0x1002A: return disabledIf(!editor.getSelectionHistory().hasNext());
        case 0x1005A: return disabledIf(!editor.getViewHistory().hasPrevious());
        case 0x1005B: return disabledIf(!editor.getViewHistory().hasNext());
        case 0x10036:
        case 0x1003B:
        case 0x100EA: return tickedIf(tool == toolOf(commandId));
        // These tools work on frequencies and are disabled in the pure waveform view. The tick
        // does not depend on the view, so the chosen tool still shows while it is disabled.
        case 0x100A3:
        case 0x100A4:
        case 0x10037:
        case 0x10039:
        case 0x10038: return tickedIf(tool == toolOf(commandId)) | disabledIf(mode == ClipEditor::Waveform);
        case 0x1003A: return tickedIf(editor.getRetouchToolActive()) | disabledIf(mode == ClipEditor::Waveform);
        case 0x1003F: return tickedIf(mode == ClipEditor::Waveform);
        case 0x10040: return tickedIf(mode == ClipEditor::Spectrogram);
        case 0x10064: return tickedIf(editor.getLoopToggleState());
        // Without an audio engine the transport commands are disabled; with one, the tick shows
        // which of the three playback states it is in.
        case 0x10062:
            return engine == nullptr ? Info::isDisabled
                                     : tickedIf(engine->getPlaybackState() == audio::PlaybackState::Playing);
        case 0x10066:
            return engine == nullptr ? Info::isDisabled
                                     : tickedIf(engine->getPlaybackState() == audio::PlaybackState::Stopped);
        case 0x10067:
            return engine == nullptr ? Info::isDisabled
                                     : tickedIf(engine->getPlaybackState() == audio::PlaybackState::Paused);
        // A command with no state of its own is enabled and not ticked.
        default: return 0;
    }
}

// The order matters: registering makes the manager ask the target for its commands and their
// details, and plug-in details are answered from pluginCopy. With the old copy, new plug-ins would
// be listed without a name.
void ClipViewCommands::updateCommandStatus()
{
    if (services.knownPlugins != nullptr)
        pluginCopy = services.knownPlugins->getTypes();
    else
        pluginCopy.clear();
    if (auto* manager = services.commands->getCommandManager())
    {
        // Registering again, rather than only announcing a change, is what carries new undo names
        // and plug-in entries into the manager.
        if (services.target != nullptr)
            manager->registerAllCommandsForTarget(services.target);
        // Tells the manager's listeners, such as menus and buttons, to fetch the flags again.
        manager->commandStatusChanged();
    }
}

// ------------------------------------------------------------ dispatch

bool ClipViewCommands::perform(const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    const int c = info.commandID;
    // Plug-in ids are handled first and return without updateCommandStatus, as opening the window
    // changes neither the clip nor the editor here. An index past the end of the list falls
    // through to the tests for fixed ids.
    if ((c >> 16) == (pluginCommandBase >> 16))
    {
        const int i = c - pluginCommandBase;
        if (services.knownPlugins != nullptr && i >= 0 && i < services.knownPlugins->getNumTypes())
        {
            // This is a copy of the list, taken after the count was read. The list may change in
            // between, for example during a scan, so the index is tested once more against the
            // copy that is actually used.
            const auto types = services.knownPlugins->getTypes();
            if (i < types.size())
            {
                // The identifier string is passed instead of the index, so the window does not
                // depend on the order of the list.
                host.showApplyWindow(types.getReference(i).createIdentifierString());
                return true;
            }
        }
    }
    if (c < firstFixedId || c > lastFixedId || listedIds().count(c) == 0)
        return false;
    // A false result means that the switch knew no such command, and the caller then sees it as
    // not handled.
    if (!performFixed(c))
        return false;
    // Also runs when the command turned out to do nothing, for instance after a cancelled dialog,
    // because performFixed reports those as handled too.
    updateCommandStatus();
    return true;
}

// The distance covered by one pixel of the view, so arrow keys move equally far on screen at any
// zoom. A view of 480000 positions on 1200 pixels gives 400, and a jump of 20 steps gives 8000.
// Zoomed in to 600 positions the division gives 0, and the lower limit of 1 keeps the cursor
// moving.
long long ClipViewCommands::cursorStep() const
{
    const auto view = editor.getViewRange();
    const int width = editor.getViewBounds().getWidth();
    if (width <= 0)
        return 1;
    return std::max<long long>(1, (view.end - view.start) / width);
}

void ClipViewCommands::setCursor(long long position)
{
    editor.setCursorPosition(position, true, true);
}

// Builds a new selection from the range instead of editing the current one. The caller has to pass
// the ends in order.
void ClipViewCommands::selectTime(long long begin, long long end)
{
    editor.setSelection(Selection::fromTimeRange(begin, end));
}

// Flips one channel in a copy of the selection and hands the copy back to the editor. With two
// channels and {true, false}, channel 1 gives {true, true}, while channel 0 changes nothing
// because it is the last one on. The index must not be negative, as it is cast to an unsigned
// type.
void ClipViewCommands::toggleChannel(int channel)
{
    Selection s = editor.getSelection();
    ChannelSelection channels = s.getChannelSelection();
    // The list may be shorter than the number of channels. A channel past its end counts as
    // selected, so toggling it switches it off.
    const bool inside = static_cast<size_t>(channel) < channels.size();
    const bool switchOn = inside && !channels[static_cast<size_t>(channel)];
    if (!switchOn)
    {
        // The last selected channel of the clip stays selected.
        const int count = editor.getClip()->getAudioFormat().getNumOfChannels();
        // Only channels that the clip really has are counted; entries beyond them must not let the
        // last audible one be switched off.
        int selected = 0;
        for (int c = 0; c < count; ++c)
            selected += channels.isChannelSelected(c) ? 1 : 0;
        if (selected < 2)
            return;
    }
    // New entries start as true, so the channels between the old end and this one stay selected
    // and only the toggled one changes.
    if (!inside)
        channels.resize(static_cast<size_t>(channel) + 1, true);
    channels[static_cast<size_t>(channel)] = switchOn;
    s.setChannelSelection(channels);
    editor.setSelection(s);
}

namespace
{
// A save panel with one file type; the chosen file, or none when cancelled.
std::optional<juce::File> chooseSaveFile(const char* title, const char* typeName, const char* extension)
{
    // The panel starts without a proposed file and offers the one given extension.
    ui::NativeFileChooser chooser(tr(title).toStdString(), files::File(),
                                  files::FileFilter(tr(typeName).toStdString(), extension));
    // A confirmed panel without a result is treated like a cancelled one, so callers have a single
    // case to test. Reading the front of an empty result list would be undefined.
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return std::nullopt;
    return juce::File(juce::String::fromUTF8(chooser.results.front().c_str()));
}
} // namespace

void ClipViewCommands::exportAuditTrail()
{
    // A cancelled panel leaves the optional empty; the export is then skipped and no error is
    // shown, because the test for the file comes first.
    const auto file = chooseSaveFile("Export Audit Trail", "HTML File", "html");
    juce::String error;
    if (file && !AuditTrail::exportAuditLog(editor.getClip(), *file, error))
        host.reportError(error);
}

void ClipViewCommands::exportSelectionFile()
{
    const auto file = chooseSaveFile("Export Selection File", "Selection File", "tvsel");
    juce::String error;
    if (file && !AuditTrail::exportSelectionFile(*file, editor.getSelection(), editor.getClip()->getAudioFormat(), error))
        host.reportError(error);
}

void ClipViewCommands::playAtHalfSpeed()
{
    // A new transposer is made for each call, so the settings below never touch an instance that
    // an effect window is using.
    audio::EngineProcessorFactory factory(nullptr, nullptr);
    auto transpose = factory.createProcessor(ids::TransposeProcessor);
    if (transpose == nullptr)
        return;
    const auto format = editor.getClip()->getAudioFormat();
    // Input and output format are the same, and they are set before the parameters.
    transpose->setFormat(format, format);
    // Parameters of the transposer: an octave down, neither the duration
    // nor the timbre kept.
    transpose->setParameterValue(3, 0.0f);
    transpose->setParameterValue(4, 0.0f);
    transpose->setParameterValue(0, 12.0f);
    transpose->setParameterValue(1, 1.0f);
    // The loop button decides between looping and a plain start at the cursor; the transposer goes
    // to the editor along with the mode, and the clip is not changed.
    const auto mode = editor.getLoopToggleState() ? BaseEditor::PlayLoop : BaseEditor::PlayFromCursor;
    juce::String error;
    if (!editor.play(mode, error, transpose, false, true))
        host.reportError(error);
}

// Tries the kinds of command in a fixed order: unavailable, effects, one-step processing, tools,
// channel toggles, then the switch. The result says whether the id was known, not whether anything
// changed: failed and cancelled commands return true as well. Only the default case returns false.
bool ClipViewCommands::performFixed(int c)
{
    auto& clip = *editor.getClip();
    // Taken once before anything runs, and the selection is a copy, so a case that changes the
    // editor's selection or cursor still calculates with the values from before the command.
    const Selection sel = editor.getSelection();
    const long long cursor = editor.getCursorPosition();
    const long long length = clip.getLength();
    const long long step = cursorStep();
    const long long jump = 20 * step;

    if (isUnavailable(c))
    {
        // An id without a table entry is shown by its number, 0x10009 as "10009", so that the
        // message still says which command was meant.
        const auto* description = services.commands->findDescription(c);
        const juce::String name = description != nullptr ? description->name : juce::String::toHexString(c);
        host.reportError(name + " " + tr("is not built yet."));
        return true;
    }
    if (const UUID* processor = processorOf(c))
    {
        // When the user does not supply a format the command ends here as handled, without opening
        // a window.
        if (c == signalGeneratorCommand && !host.ensureFormatDefined())
            return true;
        audio::EngineProcessorFactory factory(nullptr, nullptr);
        // The processor is set up before the window receives it. If the factory returns nothing,
        // no window opens and the command still counts as handled.
        if (auto created = factory.createProcessor(*processor))
        {
            // What the effect's library registered for it (the volume curve's
            // clip under its curve).
            runEffectSetUp(*created, editor);
            host.showApplyWindow(created);
        }
        return true;
    }
    // Unlike the effect commands, these open no window: the processor goes straight to the clip
    // with the current selection. The two quick fades share a processor and differ in parameter 1,
    // 0 for 0x100B3 and 1 for 0x100B4.
    for (const auto& [command, id] : oneStepCommands)
        if (command == c)
        {
            audio::EngineProcessorFactory factory(nullptr, nullptr);
            if (auto created = factory.createProcessor(id))
            {
                // The quick fades keep every default but the direction.
                if (c == 0x100B3 || c == 0x100B4)
                    created->setParameterValue(1, c == 0x100B3 ? 0.0f : 1.0f);
                clip.applyProcessor(sel, created);
            }
            return true;
        }
    if (const int tool = toolOf(c); tool >= 0)
    {
        editor.setToolType(static_cast<ClipEditor::ToolType>(tool));
        return true;
    }
    // Ten consecutive ids stand for channels 0 to 9: 0x100CA is channel 0 and 0x100D3 channel 9.
    // The ids must stay consecutive for the subtraction to work.
    if (c >= 0x100CA && c <= 0x100D3)
    {
        toggleChannel(c - 0x100CA);
        return true;
    }

    switch (c)
    {
        // File and document commands.
        case 0x10008: host.saveToDefault(); break;
        case 0x10009: host.saveFileAs(); break;
        case 0x1000A: host.exportTimeRange(sel.timeRange); break;
        case 0x1000B: host.showSaveRegionsDialog(); break;
        case 0x1000C: host.showFilePropertiesDialog(); break;
        case 0x100F1: host.exportCaptions(); break;
        case 0x100E8: exportAuditTrail(); break;
        case 0x100F2: exportSelectionFile(); break;
        case 0x100AD:
        {
            // Only a clip that came from a host goes back to one.
            const std::string hostName = clip.getProperty(1, "");
            // The command is already disabled for an empty name, but perform does not look at the
            // flags, so the test is repeated here.
            if (hostName.empty())
                break;
            // The clip is sent before the window is minimised, and for one particular host name
            // the window stays as it is.
            host.sendAudioClipToMaster();
            if (hostName != "Tessiva")
                host.minimiseWindowLater();
            break;
        }

        // Processing and analysis.
        case 0x100F3: host.showProcessingChain(); break;
        case 0x100AE: host.renderChainToFile(); break;
        case 0x100E7: host.applyChain(); break;
        case 0x10085: host.startNoiseAnalysis(0); break;
        case 0x10084: host.startNoiseAnalysis(1); break;
        case 0x100E9: host.transcribe(); break;
        // Reversing runs as a task of the clip, so this returns before the audio has changed. An
        // empty selection starts no task.
        case 0x1007E:
            if (!sel.isEmpty())
                clip.startTask(std::make_shared<editing::ReverseTask>(editor.getClip(), sel));
            break;
        case 0x10080:
        {
            std::string error;
            if (!clip.interpolate(sel, error))
                host.reportError(juce::String::fromUTF8(error.c_str()));
            break;
        }
        case 0x1008E:
        case 0x1008F:
        case 0x1008D:
        case 0x10090:
        {
            // The window types do not follow the order of the ids: 0x1008E, 0x1008F, 0x1008D and
            // 0x10090 give 0, 1, 2 and 3.
            const int type = c == 0x1008E ? 0 : c == 0x1008F ? 1 : c == 0x1008D ? 2 : 3;
            // A range of zero length counts as no range. The replacement is set in the editor
            // before the window opens, since the window call passes only the type. With the cursor
            // at 1000, type 2 gets 1000 to 1000 and the other types get 0 to the content length.
            if (!sel.hasTimeRange || sel.timeRange.start == sel.timeRange.end)
            {
                // The spectrum is taken at one point; the others cover the
                // whole clip.
                const long long b = type == 2 ? cursor : 0;
                const long long e = type == 2 ? cursor : editor.getContentLength();
                Selection plain;
                plain.hasTimeRange = true;
                plain.timeRange = {b, e};
                editor.setSelection(plain);
                setCursor(b);
            }
            host.showAnalysisWindow(type);
            break;
        }
        case 0x10051:
            // The host call takes no range, so the whole content has to be selected in the editor
            // first. Here an existing selection is kept whenever it is not empty, whatever it
            // consists of.
            if (sel.isEmpty())
            {
                Selection whole;
                whole.hasTimeRange = true;
                whole.timeRange = {0, editor.getContentLength()};
                editor.setSelection(whole);
                setCursor(0);
            }
            host.startStatistics();
            break;

        // Editing.
        case 0x10011: clip.undo(1); break;
        case 0x10012: clip.redo(1); break;
        case 0x10013:
            if (services.clipboard != nullptr)
                clip.cut(sel, *services.clipboard, true);
            break;
        case 0x10014:
            if (services.clipboard != nullptr)
                clip.copy(sel, *services.clipboard);
            break;
        case 0x10015:
        case 0x10016:
        case 0x10017:
            if (services.clipboard != nullptr)
            {
                // The clipboard test of computeFlags is not repeated here beyond the null check;
                // paste receives both the selection and the cursor and is told by the mode how to
                // combine the audio.
                const auto mode = c == 0x10015   ? audio::PasteMode::Insert
                                  : c == 0x10016 ? audio::PasteMode::Overwrite
                                                 : audio::PasteMode::Mix;
                clip.paste(sel, cursor, *services.clipboard, mode, true);
            }
            break;
        case 0x10018: clip.deleteSelection(sel); break;
        case 0x10019: clip.crop(sel); break;
        case 0x1006A: clip.mute(sel); break;
        case 0x100B9: host.createClipFromSelection(); break;
        case 0x1001B: host.insertSilence(); break;
        case 0x100B7:
        // Both commands open the same window, which gets the id to tell them apart.
        case 0x100B8: host.showAutoEditWindow(c); break;
        case 0x1008C: host.showTrackSplitWindow(); break;
        case 0x1003D: host.convertSampleFormat(); break;
        case 0x1001A:
            // The clip's flag is flipped first, so the stored value is the new one. Without user
            // settings the switch still works for this clip.
            clip.smoothSplices = !clip.smoothSplices;
            if (services.userSettings != nullptr)
                services.userSettings->setValue("SpliceTaskel", clip.smoothSplices);
            break;
        case 0x100E3:
            clip.zeroCrossingExpansion = !clip.zeroCrossingExpansion;
            if (services.userSettings != nullptr)
                services.userSettings->setValue("ZeroCrossingExpansion", clip.zeroCrossingExpansion);
            break;
        case 0x1001F: clip.addAnchor(std::make_shared<Anchor>(AnchorType::Marker, cursor), true); break;
        case 0x1001E:
            FloatingDesktopWindow::showWindow(
                new LoopTuningComponent(std::make_unique<DetailsPanelEditorAdapter<ClipEditor>>(editor),
                                        editor.getAudioIO()),
                &editor, tr("Add Sampler Loop"), true);
            break;
        case 0x1001D:
            // A region has a start and a length, not an end: a selection from 1000 to 4000 gives
            // position 1000 and length 3000. Without a time range the region is placed at the
            // cursor with no length given.
            if (sel.hasTimeRange)
                clip.addAnchor(std::make_shared<Anchor>(AnchorType::Region, sel.timeRange.start,
                                                        sel.timeRange.end - sel.timeRange.start),
                               true);
            else
                clip.addAnchor(std::make_shared<Anchor>(AnchorType::Region, cursor), true);
            break;

        // The cursor.
        case 0x10021: setCursor(0); break;
        case 0x10022: setCursor(length); break;
        case 0x10023:
            editor.centerViewAround(sel.timeRange.start);
            setCursor(sel.timeRange.start);
            break;
        case 0x10024:
            editor.centerViewAround(sel.timeRange.end);
            setCursor(sel.timeRange.end);
            break;
        case 0x10025:
        case 0x10026:
            // When there is no anchor in that direction, neither the view nor the cursor moves.
            if (const auto anchor =
                    clip.findAnchor(cursor, c == 0x10025 ? SearchMode::Next : SearchMode::Previous))
            {
                editor.centerViewAround(anchor->getPosition());
                setCursor(anchor->getPosition());
            }
            break;
        case 0x100EB: setCursor(editor.findTransient(cursor, true)); break;
        case 0x100EC: setCursor(editor.findTransient(cursor, false)); break;
        case 0x100BC: setCursor(editor.findZeroCrossing(cursor, false)); break;
        case 0x100BD: setCursor(editor.findZeroCrossing(cursor, true)); break;
        case 0x100BA: setCursor(cursor - step); break;
        case 0x100BB: setCursor(cursor + step); break;
        case 0x100BE: setCursor(cursor - jump); break;
        case 0x100BF: setCursor(cursor + jump); break;
        case 0x10068:
        case 0x10069:
        {
            // A fifth of a second in positions, independent of the zoom: 8820 at 44100 Hz. The
            // result is held between 0 and the content length, so repeated steps stop at the ends.
            const auto fifth = static_cast<long long>(clip.getAudioFormat().sampleRate / 5.0);
            const long long p = c == 0x10068 ? cursor - fifth : cursor + fifth;
            setCursor(std::clamp<long long>(p, 0, editor.getContentLength()));
            break;
        }

        // The selection.
        case 0x10028:
            selectTime(0, length);
            setCursor(0);
            break;
        case 0x10027: editor.setSelection(Selection()); break;
        case 0x1002B: selectTime(editor.getViewRange().start, editor.getViewRange().end); break;
        // Either end may pass the other: the range is put in order.
        case 0x10030:
            // With a selection from 100 to 500 and the cursor at 800, setting the start gives 500
            // to 800: the old end becomes the new start.
            selectTime(std::min(cursor, sel.timeRange.end), std::max(cursor, sel.timeRange.end));
            break;
        case 0x10031:
            // The mirror case: with the same selection and the cursor at 50, setting the end gives
            // 50 to 100.
            selectTime(std::min(sel.timeRange.start, cursor), std::max(sel.timeRange.start, cursor));
            break;
        case 0x10029: editor.retrievePreviousSelection(); break;
        case 0x1002A: editor.retrieveNextSelection(); break;
        case 0x100AC: editor.expandSelectionToZeroCrossings(); break;
        // From here on the commands mirror the cursor movements above with the same distances, but
        // extend the selection to the target position instead of only moving the cursor.
        case 0x100C0: editor.modifySelectionToPosition(cursor - step); break;
        case 0x100C1: editor.modifySelectionToPosition(cursor + step); break;
        case 0x100C2: editor.modifySelectionToPosition(cursor - jump); break;
        case 0x100C3: editor.modifySelectionToPosition(cursor + jump); break;
        case 0x100C4: editor.modifySelectionToPosition(0); break;
        case 0x100C5: editor.modifySelectionToPosition(length); break;
        case 0x100ED: editor.modifySelectionToPosition(editor.findTransient(cursor, true)); break;
        case 0x100EE: editor.modifySelectionToPosition(editor.findTransient(cursor, false)); break;
        case 0x1002C: editor.shiftFrequencySelection(2.0f); break;
        case 0x1002D: editor.shiftFrequencySelection(0.5f); break;
        case 0x1002E:
        case 0x1002F:
        {
            const int count = sel.getHarmonics();
            Selection s = sel;
            // The count never drops below 1 when lowering: 3 gives 2, while 2, 1 and 0 all give 1.
            // Raising has no upper limit here.
            s.setHarmonics(c == 0x1002E ? count + 1 : std::max(count, 2) - 1);
            editor.setSelection(s);
            editor.repaint();
            break;
        }

        // The view.
        case 0x1003A:
            // Switching the tool or the view mode changes what the command bar shows, so the host
            // is asked to update it afterwards.
            editor.setRetouchToolActive(!editor.getRetouchToolActive());
            host.updateCommandBar();
            break;
        case 0x1003F:
        case 0x10040:
            editor.setViewMode(c == 0x1003F ? ClipEditor::Waveform : ClipEditor::Spectrogram);
            host.updateCommandBar();
            break;
        case 0x10058: editor.setViewTimeRange({0, length}); break;
        case 0x10059:
            // Without a time range the view stays as it is; an empty range could not be shown.
            if (sel.timeRange.start != sel.timeRange.end)
                editor.setViewTimeRange(sel.timeRange);
            break;
        // The default range is taken from the current visualizer, so the result depends on the
        // view mode.
        case 0x100A5: editor.setVerticalViewRange(editor.getCurrentVisualizer().getVerticalViewDefaultRange()); break;
        case 0x1005A: editor.retrievePreviousView(); break;
        case 0x1005B: editor.retrieveNextView(); break;
        case 0x1005C: editor.zoomHorizontally(cursor, 0.5f); break;
        case 0x1005D: editor.zoomHorizontally(cursor, 2.0f); break;
        case 0x1005E: editor.zoomVertically(0.8f); break;
        case 0x1005F: editor.zoomVertically(1.2f); break;

        // Playback.
        case 0x10062: host.startPlayback(false, true); break;
        case 0x10063: host.startPlayback(false, false); break;
        case 0x10061: host.startPlayback(true, false); break;
        case 0x10060: host.showRecordingWindow(); break;
        case halfSpeedCommand: playAtHalfSpeed(); break;
        case 0x10064: editor.setLoopToggleState(!editor.getLoopToggleState()); break;
        case 0x10066:
            if (auto* engine = editor.getAudioIO())
                engine->stopPlayback();
            break;
        case 0x10067:
            if (auto* engine = editor.getAudioIO())
            {
                // Every state other than playing leads to unpause, including stopped; it is the
                // engine that decides what that means.
                if (editor.getPlaybackState() == audio::PlaybackState::Playing)
                    engine->pause();
                else
                    engine->unpause();
            }
            break;
        // Reached by a listed id that has neither a table entry nor a case. perform then returns
        // false and skips the status update.
        default: return false;
    }
    return true;
}
} // namespace velk
