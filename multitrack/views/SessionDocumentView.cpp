#include "multitrack/views/SessionDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "core/Localization.h"
#include "workspace/base/AbstractMenuItem.h"

namespace velk
{
using localization::translate;
using editing::Timeline;
using editing::TimelineTrack;

namespace
{
// Left column, pane inset and the rows of the timeline column.
constexpr int paneColumn = 290;
constexpr int overviewHeight = 88;
constexpr int rulerHeight = 32;
constexpr int zoomBarHeight = 20;
constexpr int bottomMargin = 16;
constexpr int scrollBarWidth = 16;
BaseApplication* application()
{
    return dynamic_cast<BaseApplication*>(juce::JUCEApplicationBase::getInstance());
}

// The application's clipboard, or one of the views' own without an application.
Clipboard& clipboard()
{
    static Clipboard own;
    auto* app = application();
    return app != nullptr ? app->clipboard : own;
}
} // namespace

std::shared_ptr<Timeline> SessionDocumentView::createSession(const NewSession& settings)
{
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(settings.format);
    session->setProperty(Timeline::sessionFilename, settings.sessionFilename.toStdString(), true);
    session->setProperty(Timeline::sessionFolder, settings.folder.getFullPathName().toStdString(), true);
    session->setProperty(Timeline::tempo, settings.tempo > 0.0f ? settings.tempo : 120.0f, true);
    session->setProperty(Timeline::meterNumerator, int32_t(std::max(1, settings.meterNumerator)), true);
    session->setProperty(Timeline::meterDenominator, int32_t(std::max(1, settings.meterDenominator)), true);
    session->setProperty(Timeline::resolution, settings.resolution, true);
    auto track = session->addTrack();
    track->setProperty(TimelineTrack::color, uint32_t(settings.firstTrackColour), true);
    return session;
}

SessionDocumentView::SessionDocumentView(const juce::String& name, std::shared_ptr<Timeline> session,
                                         audio::AudioIO* engine)
    : timeline(std::move(session))
{
    setName(name);
    editor = std::make_unique<MultitrackEditor>(engine, timeline);
    editor->setWantsKeyboardFocus(true);
    editor->addEditorListener(this);
    addAndMakeVisible(*editor);
    overview.setName("overview");
    overview.attachEditor(editor.get());
    addAndMakeVisible(overview);
    ruler.setName("ruler");
    ruler.sampleRate = timeline->getAudioFormat().sampleRate;
    ruler.attachEditor(editor.get());
    ruler.onPositionClicked = [this](long long p) { editor->setCursorPosition(p, true, true); };
    addAndMakeVisible(ruler);
    zoomBar.setName("zoom bar");
    zoomBar.addListener(this);
    addAndMakeVisible(zoomBar);
    settingsButton.setName("view settings");
    settingsButton.onClick = [] { reportNotBuiltYet("The view settings dialog"); };
    addAndMakeVisible(settingsButton);
    masterPane = std::make_unique<MasterPane>(timeline);
    addAndMakeVisible(*masterPane);
    for (auto [label, text] : {std::pair{&volumeLabel, "Vol."}, std::pair{&panLabel, "Pan"}, std::pair{&sendLabel, "Send"}})
    {
        label->setText(juce::String::fromUTF8(translate(text).c_str()), juce::dontSendNotification);
        label->setName(text);
        label->setFont(12.0f);
        label->setJustificationType(juce::Justification::centred);
        label->setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(0.8f));
        addAndMakeVisible(*label);
    }
    rebuildPanes();
    updateZoomBar();
    setWantsKeyboardFocus(true);
}

SessionDocumentView::~SessionDocumentView()
{
    editor->removeEditorListener(this);
    zoomBar.removeListener(this);
    overview.attachEditor(nullptr);
    ruler.attachEditor(nullptr);
}

TrackPane* SessionDocumentView::getTrackPane(int index)
{
    return index >= 0 && index < int(trackPanes.size()) ? trackPanes[size_t(index)].get() : nullptr;
}

void SessionDocumentView::rebuildPanes()
{
    const int tracks = timeline->getNumTracks();
    if (int(trackPanes.size()) != tracks)
    {
        trackPanes.clear();
        for (int i = 0; i < tracks; ++i)
        {
            trackPanes.push_back(std::make_unique<TrackPane>(timeline, i));
            addAndMakeVisible(*trackPanes.back());
        }
    }
    else
        for (int i = 0; i < tracks; ++i)
            trackPanes[size_t(i)]->setTrack(i);
    masterPane->refresh();
    resized();
}

void SessionDocumentView::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

void SessionDocumentView::resized()
{
    const int w = getWidth(), h = getHeight();
    masterPane->setBounds(8, 8, paneColumn - 12, 80);
    volumeLabel.setBounds(138, 104, 40, 16);
    panLabel.setBounds(184, 104, 40, 16);
    sendLabel.setBounds(228, 104, 40, 16);
    const int timelineWidth = w - paneColumn;
    overview.setBounds(paneColumn, 0, timelineWidth, overviewHeight);
    ruler.setBounds(paneColumn, overviewHeight, timelineWidth - scrollBarWidth, rulerHeight);
    const int top = overviewHeight + rulerHeight;
    const int zoomY = h - bottomMargin - zoomBarHeight;
    editor->setBounds(paneColumn, top, timelineWidth - scrollBarWidth, zoomY - top);
    zoomBar.setBounds(paneColumn, zoomY, timelineWidth - scrollBarWidth - zoomBarHeight, zoomBarHeight);
    settingsButton.setBounds(w - scrollBarWidth - zoomBarHeight, zoomY, zoomBarHeight, zoomBarHeight);
    int y = top;
    for (size_t i = 0; i < trackPanes.size(); ++i)
    {
        const int height = editor->getTrackRect(int(i)).getHeight();
        // Panes follow their tracks and are cut where the timeline ends.
        trackPanes[i]->setBounds(8, y, paneColumn - 12, std::max(0, std::min(height, zoomY - y)));
        trackPanes[i]->setVisible(y < zoomY);
        y += height;
    }
}

void SessionDocumentView::updateZoomBar()
{
    zoomBar.totalRange = {0.0, double(editor->getContentLength())};
    zoomBar.visibleRange = {double(editor->getViewRange().start), double(editor->getViewRange().end)};
    zoomBar.repaint();
}

bool SessionDocumentView::isContentModified()
{
    return timeline->isModified();
}

bool SessionDocumentView::saveToDefault()
{
    reportNotBuiltYet("Saving a session");
    return false;
}

bool SessionDocumentView::togglePlayback()
{
    juce::String error;
    if (editor->play(BaseEditor::PlayFromCursor, error))
        return true;
    BaseApplication::reportError(error);
    return false;
}

void SessionDocumentView::insertTrack()
{
    const int focused = editor->getFocusedTrack();
    auto track = std::make_shared<TimelineTrack>();
    track->setProperty(TimelineTrack::color, juce::Colour::fromHSV(0.0f, 0.8f, 0.8f, 1.0f).getARGB(), true);
    track->setAudioRenderFormat(timeline->getAudioFormat());
    const int count = timeline->getNumTracks();
    timeline->insertTrack(focused >= 0 && focused < count ? focused : count, track, true);
}

bool SessionDocumentView::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey && !mods.isAnyModifierKeyDown())
        return togglePlayback(), true;
    if (code == juce::KeyPress::spaceKey && mods.isShiftDown())
    {
        editor->setCursorPosition(0, true, true);
        if (editor->getPlaybackState() == audio::PlaybackState::Stopped)
            togglePlayback();
        return true;
    }
    if ((code == 'P' || code == 'p') && !mods.isAnyModifierKeyDown())
    {
        if (editor->getPlaybackState() == audio::PlaybackState::Playing)
            editor->getAudioIO()->pause();
        return true;
    }
    if (mods.isCommandDown() && !mods.isShiftDown() && (code == 'C' || code == 'c'))
        return editor->copySelectedClips(clipboard()), true;
    if (mods.isCommandDown() && (code == 'X' || code == 'x'))
        return editor->cutSelectedClips(clipboard()), true;
    if (mods.isCommandDown() && (code == 'V' || code == 'v'))
        return editor->pasteClips(clipboard()), true;
    if ((code == 'S' || code == 's') && !mods.isAnyModifierKeyDown())
        return editor->splitClipsAtCursor(), true;
    if (mods.isCommandDown() && (code == 'G' || code == 'g'))
        return editor->groupSelectedClips(), true;
    if (mods.isCommandDown() && (code == 'U' || code == 'u'))
        return editor->ungroupSelectedClips(), true;
    if (code == juce::KeyPress::leftKey && !mods.isAnyModifierKeyDown())
        return editor->moveCursorByPixels(-1), true;
    if (code == juce::KeyPress::rightKey && !mods.isAnyModifierKeyDown())
        return editor->moveCursorByPixels(1), true;
    if (mods.isCommandDown() && (code == 'Y' || code == 'y'))
        return timeline->redo(1), true;
    if (mods.isCommandDown() && (code == 'Z' || code == 'z'))
    {
        if (mods.isShiftDown())
            timeline->redo(1);
        else
            timeline->undo(1);
        return true;
    }
    if (mods.isCommandDown() && (code == 'A' || code == 'a'))
        return editor->selectAllClips(), true;
    if (mods.isCommandDown() && (code == 'T' || code == 't'))
        return insertTrack(), true;
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        return editor->deleteSelectedClips(), true;
    if (code == juce::KeyPress::homeKey)
        return editor->setCursorPosition(0, true, true), true;
    if (code == juce::KeyPress::endKey)
        return editor->setCursorPosition(timeline->getLength(), true, true), true;
    return false;
}

void SessionDocumentView::viewChanged(MultitrackEditor*, const BaseViewRange::TimeRange&)
{
    updateZoomBar();
}

void SessionDocumentView::contentChanged(MultitrackEditor*)
{
    rebuildPanes();
    updateZoomBar();
    const bool modified = isContentModified();
    if (modified != wasModified && documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    wasModified = modified;
    if (auto* app = application())
        app->commandManager.commandStatusChanged();
    notifyContentChanged();
}

void SessionDocumentView::trackDoubleClick(MultitrackEditor*, int, long long)
{
    reportNotBuiltYet("Importing audio into a session");
}

void SessionDocumentView::clipDoubleClick(MultitrackEditor*, MultitrackEditor::ClipPtr)
{
    reportNotBuiltYet("Opening a session clip in the wave editor");
}

void SessionDocumentView::showContextMenu(MultitrackEditor*, const juce::Point<int>&)
{
    reportNotBuiltYet("The session's context menu");
}

void SessionDocumentView::cursorPositionChanged(MultitrackEditor*) {}

void SessionDocumentView::scrollViewChanged(ZoomScrollBar*, juce::Range<double> newRange)
{
    editor->setViewTimeRange({(long long)newRange.getStart(), (long long)newRange.getEnd()});
}

namespace
{
enum EditCommand : int
{
    undoCommand = 0x10011,
    redoCommand = 0x10012,
    cutCommand = 0x10013,
    copyCommand = 0x10014,
    pasteCommand = 0x10015,
    deleteCommand = 0x10018,
    selectAllCommand = 0x10028,
    importCommand = 0x10005,
    exportCommand = 0x10006,
    saveCommand = 0x10008,
    saveAsCommand = 0x10009
};
constexpr int separator = -1;

void addEntries(AbstractMenuItem* menu, std::initializer_list<int> ids)
{
    for (const int id : ids)
        if (id == separator)
            menu->addSeparator();
        else
            menu->addCommandItem(id);
}

} // namespace

AbstractMenuItem* SessionDocumentView::createMenu()
{
    auto* root = new AbstractMenuItem();
    auto* file = root->addSubMenu(juce::String::fromUTF8(translate("File").c_str()));
    addEntries(file->addSubMenu(juce::String::fromUTF8(translate("New").c_str())), {0x10000, 0x10001, 0x10002});
    addEntries(file, {0x10003, separator, importCommand, exportCommand, separator, saveCommand, saveAsCommand,
                      separator, 0x1000F, 0x10010});
    auto* edit = root->addSubMenu(juce::String::fromUTF8(translate("Edit").c_str()));
    addEntries(edit, {undoCommand, redoCommand, separator, cutCommand, copyCommand, pasteCommand, deleteCommand,
                      separator, selectAllCommand});
    return root;
}

juce::ApplicationCommandTarget* SessionDocumentView::getNextCommandTarget()
{
    auto* app = application();
    return app != nullptr ? dynamic_cast<juce::ApplicationCommandTarget*>(app->getWorkspaceComponent()) : nullptr;
}

void SessionDocumentView::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.addArray({undoCommand, redoCommand, cutCommand, copyCommand, pasteCommand, deleteCommand,
                       selectAllCommand, importCommand, exportCommand, saveCommand, saveAsCommand});
}

void SessionDocumentView::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    auto* app = application();
    if (app == nullptr)
        return;
    if (id == undoCommand || id == redoCommand)
        if (auto* description = app->commandSet.findDescription(id))
        {
            const bool undo = id == undoCommand;
            const auto names = undo ? timeline->getUndoNames() : timeline->getRedoNames();
            const auto word = juce::String::fromUTF8(translate(undo ? "Undo" : "Redo").c_str());
            description->name =
                names.empty() ? word
                              : juce::String::fromUTF8(translate(undo ? "Undo #TASK#" : "Redo #TASK#").c_str())
                                    .replace("#TASK#", juce::String::fromUTF8(names.front().c_str()));
        }
    app->commandSet.fillCommandInfo(id, result);
    const bool selected = !editor->getSelectedClips().empty();
    bool enabled = true;
    if (id == undoCommand)
        enabled = !timeline->getUndoNames().empty();
    else if (id == redoCommand)
        enabled = !timeline->getRedoNames().empty();
    else if (id == cutCommand || id == copyCommand || id == deleteCommand)
        enabled = selected;
    result.setActive(enabled);
}

bool SessionDocumentView::perform(const InvocationInfo& info)
{
    switch (info.commandID)
    {
    case undoCommand: timeline->undo(1); break;
    case redoCommand: timeline->redo(1); break;
    case cutCommand: editor->cutSelectedClips(clipboard()); break;
    case copyCommand: editor->copySelectedClips(clipboard()); break;
    case pasteCommand: editor->pasteClips(clipboard()); break;
    case deleteCommand: editor->deleteSelectedClips(); break;
    case selectAllCommand: editor->selectAllClips(); break;
    case importCommand: reportNotBuiltYet("Importing audio into a session"); break;
    case exportCommand: reportNotBuiltYet("Exporting a session's audio"); break;
    case saveCommand:
    case saveAsCommand: saveToDefault(); break;
    default: return false;
    }
    return true;
}

void installSessionViewParts(DocumentParts& parts)
{
    parts.sessionView.factory = [](const NewSession& settings) -> BaseDocumentView* {
        auto* app = application();
        return new SessionDocumentView(settings.viewName, SessionDocumentView::createSession(settings),
                                       app != nullptr ? app->audioIO.get() : nullptr);
    };
}
} // namespace velk
