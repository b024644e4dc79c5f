// velk-sessionviewgallery: a multitrack session tab alone in a 1280 x 800
// window at the screen's origin, on a 48 kHz stereo session of one track,
// for the window tests to measure, photograph and drive.
//
//   velk-sessionviewgallery --title T [--clip FILE --at SECONDS]...
//                           [--tracks N] [--titles] [--bounds F]
//                           [--folder DIR | --open SESSION] [--menu]
//                           [--answer PATHS]... [--curve TRACK:ID]... [--jack]
//                           [--cursor SECONDS] [--toolbar]
//
// Each --clip places the WAV file on track 0 at the position. --folder
// gives the new session its folder (with its content folders), --open
// shows a session file instead. --menu puts the view's menus in a menu bar
// above it (the window grows by its height). Each --answer answers the next
// file panel: paths joined by "|", or "-" for Cancel. Each --curve gives the
// track an automation curve of the id before the view opens. Prints "ready" once the
// view is on screen, and on the marker key the session: one line "clip
// TRACK START END OFFSET FADEIN SELECTED ID" per clip, one line "clipinfo
// ID READY CROSSFADE<tab>TITLE<tab>FILE" per clip, then "tracks N",
// "undo NAME" (the newest undo step, "-" without one), "modified 0|1",
// "tasks N" (background tasks running), "status 0|1 TEXT" (the status
// bar shown, its text), "titles 0|1" (clips show their titles), "mono 0|1" (the master bus mixes
// down to mono), "name NAME", "file PATH" and one
// line "menu ACTIVE NAME" per File menu entry, one line "curve TRACK ID N
// POSITION VALUE..." per automation curve with its N points. Reported errors print as
// "error TEXT", file panels as "panel TITLE", clips lent to the wave editor
// as "lent LENGTH NAME". The panes print "pane INDEX COLOUR HEIGHT VOLUME
// LEFTRIGHT BACKFRONT" per track (colour in hex ARGB, volume in dB, pans in
// percent); when a track's colour selector opens, "picker at X Y W H" (its
// screen bounds) and "picker open", when its surround pop-up opens "popup
// at X Y W H" (the screen bounds of its pan area) and "popup open".
// --channels N gives the session N channels. With --jack the session plays and records through
// the audio engine on the JACK server named by JACK_DEFAULT_SERVER, and the
// report adds "recording 0|1" (a take records), "playing 0|1", "channels N"
// (the first track's take channels) and one line "take START END PATH|TITLE"
// per clip.
//
// --cursor puts the cursor there; --toolbar shows the view's toolbar above
// it (44 pixels; its Undo button's tooltip is reported as "tooltip TEXT",
// whether it is enabled as "undobutton 0|1",
// the toolbar rebuilt first as the main window rebuilds it). The report
// also gives "tempo BPM NUMERATOR DENOMINATOR", "anchors N", "snap GRID",
// "loop 0|1", "cursor SAMPLES" and one line "entry ACTIVE TICKED MENU|NAME"
// per command of the view's Edit, Audio and Session menus and their
// submenus.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "document/AudioClip.h"
#include "engine/AudioIO.h"
#include "dsp/dynamics/FadeCurve.h"
#include "formats/WaveDecoder.h"
#include "multitrack/views/SessionDocumentView.h"
#include "multitrack/views/tests/support/PeakFiles.h"
#include "ui/tests/support/GalleryApplication.h"
#include "workspace/AutoMenuModel.h"
#include "workspace/CommandToolbar.h"
#include "workspace/NativeFileChooser.h"
#include "workspace/base/CommandSet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <memory>

namespace
{
using namespace velk;
using editing::TimelineClip;

using uitest::say;

// The view under a menu bar of its menus, which it lets go of first.
class MenuScene : public juce::Component
{
public:
    MenuScene(std::unique_ptr<SessionDocumentView> shown, AutoMenuModel& model, int menuHeight)
        : menus(model), view(std::move(shown))
    {
        menus.setRootMenuItem(view->createMenu());
        menuBar = std::make_unique<juce::MenuBarComponent>(&menus);
        menuBar->setName("menu bar");
        setSize(view->getWidth(), view->getHeight() + menuHeight);
        addAndMakeVisible(*menuBar);
        addAndMakeVisible(*view);
        menuBar->setBounds(0, 0, view->getWidth(), menuHeight);
        view->setTopLeftPosition(0, menuHeight);
    }
    ~MenuScene() override
    {
        menuBar.reset();
        menus.setRootMenuItem(nullptr);
        view.reset();
    }

private:
    AutoMenuModel& menus;
    std::unique_ptr<juce::MenuBarComponent> menuBar;
    std::unique_ptr<SessionDocumentView> view;
};

// Says where a track's colour selector or surround pop-up shows, once per
// opening.
class PickerWatch : public juce::Timer
{
public:
    explicit PickerWatch(SessionDocumentView& shown) : view(shown) { startTimer(50); }
    void timerCallback() override
    {
        juce::Rectangle<int> picker, popup;
        for (int i = 0; auto* pane = view.getTrackPane(i); ++i)
        {
            if (auto* p = pane->colourButton.selector.getComponent(); p != nullptr && p->isShowing())
                picker = p->getScreenBounds();
            if (auto* p = pane->panPopup.getComponent(); p != nullptr && p->isShowing())
                popup = p->getPanArea() + p->getScreenPosition();
        }
        tell("picker", picker, pickerOpen);
        tell("popup", popup, popupOpen);
    }

private:
    static void tell(const juce::String& what, juce::Rectangle<int> r, bool& wasOpen)
    {
        if (!r.isEmpty() && !wasOpen)
        {
            say(what + " at " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth())
                + " " + juce::String(r.getHeight()));
            say(what + " open");
        }
        wasOpen = !r.isEmpty();
    }

    SessionDocumentView& view;
    bool pickerOpen = false, popupOpen = false;
};

// The view under its toolbar, as the main window shows them.
class ToolbarScene : public juce::Component
{
public:
    ToolbarScene(std::unique_ptr<SessionDocumentView> shown, CommandToolbar& bar, int barHeight)
        : toolbar(bar), view(std::move(shown))
    {
        setSize(view->getWidth(), view->getHeight() + barHeight);
        addAndMakeVisible(toolbar);
        addAndMakeVisible(*view);
        toolbar.setBounds(0, 0, view->getWidth(), barHeight);
        toolbar.setToolbarItems(view->getToolbarItems());
        view->setTopLeftPosition(0, barHeight);
    }
    ~ToolbarScene() override { toolbar.setToolbarItems({}); }

private:
    CommandToolbar& toolbar;
    std::unique_ptr<SessionDocumentView> view;
};

class SessionViewGallery : public uitest::GalleryApplication
{
public:
    SessionViewGallery() : GalleryApplication("velk-sessionviewgallery") { saysReadyItself = true; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments&) override
    {
        juce::String folder, sessionFile;
        std::vector<std::pair<juce::String, double>> clips;
        std::vector<std::pair<int, int>> curves;
        int tracks = 1, channels = 2;
        bool titles = false, withMenu = false, withToolbar = false;
        double cursorSeconds = -1.0;
        // Clips and answers repeat; some names take no value.
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i < args.size(); ++i)
        {
            const bool hasValue = i + 1 < args.size();
            if (args[i] == "--title" && hasValue)
                ++i;
            else if (args[i] == "--bounds" && hasValue)
                boundsFile = args[++i];
            else if (args[i] == "--clip" && hasValue)
                clips.emplace_back(args[++i], 0.0);
            else if (args[i] == "--at" && hasValue && !clips.empty())
                clips.back().second = args[++i].getDoubleValue();
            else if (args[i] == "--tracks" && hasValue)
                tracks = args[++i].getIntValue();
            else if (args[i] == "--channels" && hasValue)
                channels = args[++i].getIntValue();
            else if (args[i] == "--titles")
                titles = true;
            else if (args[i] == "--folder" && hasValue)
                folder = args[++i];
            else if (args[i] == "--open" && hasValue)
                sessionFile = args[++i];
            else if (args[i] == "--menu")
                withMenu = true;
            else if (args[i] == "--toolbar")
                withToolbar = true;
            else if (args[i] == "--cursor" && hasValue)
                cursorSeconds = args[++i].getDoubleValue();
            else if (args[i] == "--answer" && hasValue)
                answers.push_back(args[++i]);
            else if (args[i] == "--curve" && hasValue)
            {
                const auto pair = args[++i];
                curves.emplace_back(pair.upToFirstOccurrenceOf(":", false, false).getIntValue(),
                                    pair.fromFirstOccurrenceOf(":", false, false).getIntValue());
            }
            else if (args[i] == "--jack")
                startJackEngine();
        }
        ui::NativeFileChooser::showHook = [this](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
            say("panel " + juce::String::fromUTF8(chooser.title.c_str()));
            if (answers.empty() || answers.front() == "-")
            {
                if (!answers.empty())
                    answers.pop_front();
                return false;
            }
            for (const auto& path : juce::StringArray::fromTokens(answers.front(), "|", ""))
                chooser.results.push_back(path.toStdString());
            answers.pop_front();
            return true;
        };
        BaseApplication::errorHook = [](const juce::String& text) { say("error " + text); };
        SessionDocumentView::editClipHook = [](std::shared_ptr<audio::AudioClip> clip, const juce::String& name) {
            say("lent " + juce::String(clip->getLength()) + " " + name);
        };

        NewSession settings;
        settings.name = settings.viewName = "Session 1";
        settings.sessionFilename = "Session 1.session";
        settings.format = audio::AudioFormat(channels, 48000.0);
        if (folder.isNotEmpty())
        {
            settings.folder = juce::File(folder);
            for (const char* child : {"Audio Files", "Peak Files"})
                (void)settings.folder.getChildFile(child).createDirectory();
        }
        auto session = SessionDocumentView::createSession(settings);
        for (int t = 1; t < tracks; ++t)
            session->addTrack()->setProperty(editing::TimelineTrack::color, uint32_t(0xff2966cc), true);
        session->setProperty(editing::Timeline::showClipTitles, titles, true);
        addCurves(*session, curves);
        for (const auto& [path, at] : clips)
        {
            files::WaveDecoder probe;
            if (!probe.openFile(path.toStdString()))
            {
                say("error cannot open " + path);
                continue;
            }
            sessionviewtest::writePeaks(path.toStdString(), (path + ".peaks").toStdString());
            auto clip = std::make_shared<TimelineClip>(0, int64_t(at * 48000.0), files::File(path.toStdString()),
                                                       files::File((path + ".peaks").toStdString()),
                                                       probe.getFormat(), probe.getNumOfSourceSamples(), nullptr);
            clip->setProperty(TimelineClip::title,
                              juce::File(path).getFileNameWithoutExtension().toStdString(), true);
            session->insertClip(clip, false);
        }
        std::unique_ptr<SessionDocumentView> shown;
        if (sessionFile.isNotEmpty())
            shown = SessionDocumentView::openSession(juce::File(sessionFile), true, nullptr);
        else
            shown = std::make_unique<SessionDocumentView>("Session 1", session, engine.get());
        if (shown == nullptr)
        {
            say("error the session did not open");
            return nullptr;
        }
        view = shown.get();
        view->setSize(1280, 800);
        // The view's keys and menus follow the command table.
        buildShellCommands(commandSet);
        SessionDocumentView::standaloneCommands = &commandSet;
        commandManager.registerAllCommandsForTarget(view);
        commandManager.setFirstCommandTarget(view);
        // F12 is the harness's marker key, not Save As here.
        commandManager.getKeyMappings()->removeKeyPress(juce::KeyPress(juce::KeyPress::F12Key));
        if (cursorSeconds >= 0.0)
            view->getEditor().setCursorPosition((long long)(cursorSeconds * 48000.0), false, false);
        if (withToolbar)
        {
            toolbar = std::make_unique<CommandToolbar>(&commandManager, &commandSet);
            return std::make_unique<ToolbarScene>(std::move(shown), *toolbar, toolbarHeight);
        }
        if (!withMenu)
            return shown;
        menuModel.initAutoMenu(&commandManager);
        return std::make_unique<MenuScene>(std::move(shown), menuModel, menuHeight);
    }

    void announce(juce::Component& scene) override
    {
        markers = std::make_unique<uitest::MarkerKeys>([this] { report(); });
        pickerWatch = std::make_unique<PickerWatch>(*view);
        scene.getTopLevelComponent()->addKeyListener(markers.get());
        view->getEditor().grabKeyboardFocus();
        juce::Timer::callAfterDelay(400, [shown = juce::Component::SafePointer<juce::Component>(view),
                                          bounds = boundsFile] {
            if (shown == nullptr)
                return;
            if (bounds.isNotEmpty())
                uitest::dumpNamedBounds(*shown, juce::File(bounds));
            say("ready");
        });
    }

    // The engine on the JACK server's "system" device.
    void startJackEngine()
    {
        devices = std::make_unique<juce::AudioDeviceManager>();
        devices->addAudioDeviceType(
            std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
        auto setup = std::make_unique<juce::XmlElement>("AUDIO-IO");
        auto* device = setup->createNewChildElement("DEVICESETUP");
        device->setAttribute("deviceType", "JACK");
        device->setAttribute("audioOutputDeviceName", "system");
        device->setAttribute("audioInputDeviceName", "system");
        engine = std::make_unique<audio::AudioIO>(*devices, std::move(setup));
        engine->setErrorReporter([](const std::string& t, const std::string& m) { say("error " + t + ": " + m); });
    }

    void reportRecording()
    {
        if (engine == nullptr)
            return;
        auto& editor = view->getEditor();
        say(juce::String("recording ") + (editor.isRecordingTake() ? "1" : "0"));
        say(juce::String("playing ") + (editor.getPlaybackState() == audio::PlaybackState::Playing ? "1" : "0"));
        auto& session = *view->getTimeline();
        const std::lock_guard lock(session.getSessionLock());
        if (auto first = session.getTrackAtIndex(0))
            say("channels " + juce::String(first->getProperty<int16_t>(editing::TimelineTrack::trackChannelCount, 2)));
        for (const auto& track : session.getTracks())
            for (const auto& c : track->clips)
                say("take " + juce::String(c->timelineStart) + " " + juce::String(c->timelineEnd) + " "
                    + juce::String::fromUTF8(c->mediaSource->getAudioFile().getFullPath().c_str()) + "|"
                    + juce::String::fromUTF8(c->getProperty<std::string>(TimelineClip::title, "").c_str()));
    }

    void stop() override
    {
        pickerWatch.reset();
        markers.reset();
        BaseApplication::errorHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
        SessionDocumentView::editClipHook = nullptr;
        commandManager.setFirstCommandTarget(nullptr);
    }

    void release() override
    {
        engine.reset();
        devices.reset();
        menuModel.setRootMenuItem(nullptr);
        toolbar.reset();
        SessionDocumentView::standaloneCommands = nullptr;
    }

    static void addCurves(editing::Timeline& session, const std::vector<std::pair<int, int>>& curves)
    {
        for (const auto& [track, id] : curves)
            if (auto shown = session.getTrackAtIndex(track))
                shown->createAutomationCurve(editing::TimelineTrack::AutomationCurveId(id));
    }

    static void reportCurves(editing::Timeline& session)
    {
        const auto tracks = session.getTracks();
        for (size_t t = 0; t < tracks.size(); ++t)
            for (const auto& [id, curve] : tracks[t]->getAutomationCurves())
            {
                juce::String line = "curve " + juce::String(int(t)) + " " + juce::String(int(id)) + " "
                                    + juce::String(int(curve.points.size()));
                for (const auto& p : curve.points)
                    line << " " << juce::String(p.position, 6) << " " << juce::String(p.value, 4);
                say(line);
            }
    }

    void report()
    {
        // Before the session lock: the engine's lock comes first.
        reportRecording();
        auto& session = *view->getTimeline();
        const auto selected = view->getEditor().getSelectedClips();
        {
        const std::lock_guard lock(session.getSessionLock());
        for (const auto& track : session.getTracks())
            for (const auto& c : track->clips)
                say("clip " + juce::String(c->trackIndex) + " " + juce::String(c->timelineStart) + " "
                    + juce::String(c->timelineEnd) + " " + juce::String(c->sourceOffset) + " "
                    + juce::String(c->getProperty<int64_t>(TimelineClip::startFadeLength, 0)) + " "
                    + (std::find(selected.begin(), selected.end(), c) != selected.end() ? "1" : "0") + " "
                    + juce::String(c->clipId.toString()));
        for (const auto& track : session.getTracks())
            for (const auto& c : track->clips)
                say("clipinfo " + juce::String(c->clipId.toString()) + " " + (c->isReady() ? "1 " : "0 ")
                    + juce::String(int(c->getProperty<audio::FadeCurve::FadeFunction>(
                        TimelineClip::crossFadeFunction, audio::FadeCurve::Sinusoidal)))
                    + "\t" + juce::String::fromUTF8(c->getProperty<std::string>(TimelineClip::title, "").c_str()) + "\t"
                    + juce::String::fromUTF8(c->getProperty<std::string>(TimelineClip::audioFilePath, "").c_str()));
        say("tracks " + juce::String(session.getNumTracks()));
        reportCurves(session);
        reportPanes(session);
        const auto names = session.getUndoNames();
        say("undo " + (names.empty() ? juce::String("-") : juce::String::fromUTF8(names.front().c_str())));
        say("undos " + juce::String(int(names.size())));
        say(juce::String("modified ") + (session.isModified() ? "1" : "0"));
        say("tasks " + juce::String(int(session.getNumRunningTasks())));
        say(juce::String("status ") + (view->getStatusBar().isVisible() ? "1 " : "0 ")
            + view->getStatusBar().statusTextLabel.getText());
        say(juce::String("titles ") + (session.getProperty<bool>(editing::Timeline::showClipTitles, false) ? "1" : "0"));
        say(juce::String("mono ") + (session.getBus(editing::Timeline::MasterBus)->processorChain->isMono() ? "1" : "0"));
        say("name " + view->getName());
        say("file " + view->getSourceFile().getFullPathName());
        }
        // The commands ask the engine, whose lock comes before the session's.
        reportCommands();
        if (auto* root = menuModel.getRootMenuItem())
            for (auto* top : root->children)
                if (top->name == "File")
                    for (auto* entry : top->children)
                        if (entry->type == AbstractMenuItem::commandItem
                            && commandManager.getCommandForID(entry->commandId) != nullptr)
                        {
                            juce::ApplicationCommandInfo info(entry->commandId);
                            view->getCommandInfo(entry->commandId, info);
                            say(juce::String("menu ") + ((info.flags & juce::ApplicationCommandInfo::isDisabled) ? "0 " : "1 ")
                                + info.shortName);
                        }
    }

    void reportPanes(editing::Timeline& session)
    {
        using editing::TimelineTrack;
        for (int i = 0; i < session.getNumTracks(); ++i)
        {
            const auto t = session.getTrackAtIndex(i);
            say("pane " + juce::String(i) + " " + juce::String::toHexString(int(t->getProperty<uint32_t>(TimelineTrack::color, 0u)))
                + " " + juce::String(int(t->getProperty<int16_t>(TimelineTrack::trackHeight, int16_t(72)))) + " "
                + juce::String(t->getProperty<float>(TimelineTrack::volume, 0.0f), 2) + " "
                + juce::String(t->getProperty<float>(TimelineTrack::leftToRightPan, 0.0f), 2) + " "
                + juce::String(t->getProperty<float>(TimelineTrack::backToFrontPan, 0.0f), 2));
        }
    }

    // The commands of the view's own menus with their states.
    void reportEntries(const AbstractMenuItem& menu, const juce::String& path)
    {
        for (auto* entry : menu.children)
            if (entry->type == AbstractMenuItem::subMenu)
                reportEntries(*entry, path + "/" + entry->name);
            else if (entry->type == AbstractMenuItem::commandItem)
            {
                juce::ApplicationCommandInfo info(entry->commandId);
                view->getCommandInfo(entry->commandId, info);
                say(juce::String("entry ") + ((info.flags & juce::ApplicationCommandInfo::isDisabled) ? "0 " : "1 ")
                    + ((info.flags & juce::ApplicationCommandInfo::isTicked) ? "1 " : "0 ") + path + "|"
                    + info.shortName);
            }
    }

    void reportCommands()
    {
        auto& session = *view->getTimeline();
        say("tempo " + juce::String(session.getProperty<float>(editing::Timeline::tempo, 0.0f)) + " "
            + juce::String(session.getProperty<int32_t>(editing::Timeline::meterNumerator, 0)) + " "
            + juce::String(session.getProperty<int32_t>(editing::Timeline::meterDenominator, 0)));
        say("anchors " + juce::String(int(session.getNumOfAnchors())));
        say("snap " + juce::String(view->getEditor().snapGrid));
        say(juce::String("loop ") + (view->getEditor().getLoopToggleState() ? "1" : "0"));
        say("cursor " + juce::String(view->getEditor().getCursorPosition()));
        std::unique_ptr<AbstractMenuItem> root(view->createMenu());
        for (auto* top : root->children)
            if (top->name == "Edit" || top->name == "Audio" || top->name == "Session")
                reportEntries(*top, top->name);
        if (toolbar != nullptr)
        {
            toolbar->setToolbarItems(view->getToolbarItems());
            if (auto* undo = toolbar->findButton(0x10011))
            {
                say("tooltip " + undo->getTooltip());
                say(juce::String("undobutton ") + (undo->isEnabled() ? "1" : "0"));
            }
        }
    }

    static constexpr int menuHeight = 24;
    static constexpr int toolbarHeight = 44;
    std::unique_ptr<CommandToolbar> toolbar;
    std::deque<juce::String> answers;
    juce::ApplicationCommandManager commandManager;
    CommandSet commandSet{&commandManager};
    AutoMenuModel menuModel;
    SessionDocumentView* view = nullptr; // shown in the window
    juce::String boundsFile;
    std::unique_ptr<uitest::MarkerKeys> markers;
    std::unique_ptr<PickerWatch> pickerWatch;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<audio::AudioIO> engine;
};
} // namespace

START_JUCE_APPLICATION(SessionViewGallery)
