// velk-clipeditorgestures: a clip editor of 1002 x 402 pixels in a window,
// driven by a window test with the mouse, and told what to report through a
// control file.
//
//   velk-clipeditorgestures --title T --file F --control C
//
// Every new line of C is one command; each answers with a line and then
// "done <n>", n counting the commands:
//   tool N | mode N | view B E | select B E [flags] | vrange LO HI (Hz)
//   undo | smooth 0|1 | save PATH | quit
//   sync move|down|up: waits (up to 3 s) until the editor has seen such a
//          mouse event since the last sync, so that the events sent before
//          it have been handled
//   state: "state <uiState> <hasTime> <b> <e> <hasFreq> <f0> <f1> <channel
//          flags or -> <polygons> <finite 0|1> <length> <view b> <view e>
//          <vertical lo Hz> <vertical hi Hz> <channel lengths...> | <undo
//          names joined by ';'>"
//   cursor: "cursor move|copy|pencil|illegal|arrow|hidden|crosshair|
//          leftright|updown|topleft|topright|hand|other"
// Prints "content X Y" (the editor's offset in the window), "screen X Y"
// (its position on the screen) and, once the first render is shown, "ready".

#include "formats/MediaFileFormatManager.h"
#include "ui/tests/support/GalleryApplication.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/tests/gallery/ClipGallery.h"
#include "waveeditor/tests/support/ClipFileIO.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace
{
using namespace velk;

using uitest::say;

using clipgallery::openClip;

class Gallery : public uitest::GalleryApplication, private juce::Timer
{
public:
    Gallery() : GalleryApplication("velk-clipeditorgestures")
    {
        windowColour = clipgallery::windowColour;
        saysReadyItself = true;
    }

private:
    bool wantsTheme(const uitest::GalleryArguments&) override { return false; }

    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        control = juce::File(arguments.get("--control"));
        formats.registerDefaultFileFormats();
        clip = openClip(arguments.get("--file").toStdString(), formats);
        if (clip == nullptr)
        {
            setApplicationReturnValue(1);
            return nullptr;
        }
        clip->smoothSplices = false;
        auto shown = std::make_unique<ClipEditor>(nullptr);
        editor = shown.get();
        editor->setSize(1002, 402);
        editor->setContent(clip);
        editor->setViewTimeRange({0, clip->getLength()});
        editor->updateVisualization();
        editor->addListener(&finisher);
        return shown;
    }

    void announce(juce::Component& scene) override
    {
        scene.getTopLevelComponent()->setTopLeftPosition(100, 100);
        editor->addMouseListener(&watcher, false);
        uitest::tellOffset(scene);
        const auto screen = scene.getScreenPosition();
        say("screen " + juce::String(screen.x) + " " + juce::String(screen.y));
        startTimer(20);
    }

    void stop() override
    {
        stopTimer();
        if (editor != nullptr)
        {
            editor->removeListener(&finisher);
            editor->removeMouseListener(&watcher);
        }
    }

    void release() override { say("closed"); }

    // A finished task's completion step, as the document view runs it.
    struct Finisher : ClipEditor::Listener
    {
        using ClipEditor::Listener::taskCompleted;
        void taskCompleted(ClipEditor*, const std::shared_ptr<BaseTask>& task) override
        {
            if (auto finish = task->getPostTaskFunction())
                finish();
        }
    };

    // The mouse events the editor received: kind (m, d, u) and position.
    struct Watcher : juce::MouseListener
    {
        struct Seen
        {
            char kind;
            juce::Point<int> at;
        };
        std::vector<Seen> seen;
        void mouseEnter(const juce::MouseEvent& e) override { seen.push_back({'m', e.getPosition()}); }
        void mouseMove(const juce::MouseEvent& e) override { seen.push_back({'m', e.getPosition()}); }
        void mouseDrag(const juce::MouseEvent& e) override { seen.push_back({'m', e.getPosition()}); }
        void mouseDown(const juce::MouseEvent& e) override { seen.push_back({'d', e.getPosition()}); }
        void mouseUp(const juce::MouseEvent& e) override { seen.push_back({'u', e.getPosition()}); }
    };

    // True once the sync command's event has been seen (or waited for too long).
    bool synced(const juce::StringArray& w)
    {
        const char kind = w[1] == "down" ? 'd' : w[1] == "up" ? 'u' : 'm';
        for (size_t i = watcher.seen.size(); i-- > checked;)
            if (watcher.seen[i].kind == kind)
            {
                checked = i + 1;
                syncStarted = 0;
                return true;
            }
        const auto now = juce::Time::getMillisecondCounter();
        if (syncStarted == 0)
            syncStarted = now;
        if (now - syncStarted < 3000)
            return false;
        checked = watcher.seen.size();
        syncStarted = 0;
        say("sync timed out");
        return true;
    }

    void timerCallback() override
    {
        if (!ready && editor->getNumImagesDelivered() > 0)
        {
            ready = true;
            editor->repaint();
            juce::Timer::callAfterDelay(200, [] { say("ready"); });
        }
        if (!control.existsAsFile())
            return;
        juce::StringArray lines;
        lines.addLines(control.loadFileAsString());
        while (executed < lines.size())
        {
            const juce::String line = lines[executed].trim();
            if (line.isEmpty())
                break; // a line still being written
            juce::StringArray w;
            w.addTokens(line, " ", "");
            if (w[0] == "sync" && !synced(w))
                break;
            ++executed;
            perform(line);
            say("done " + juce::String(executed));
        }
    }

    juce::String cursorName()
    {
        const juce::MouseCursor cursor = editor->getMouseCursor();
        if (cursor == editor->getMoveCursor())
            return "move";
        if (cursor == editor->getCopyCursor())
            return "copy";
        if (cursor == editor->getPencilCursor())
            return "pencil";
        if (cursor == editor->getIllegalCursor())
            return "illegal";
        const std::pair<juce::MouseCursor::StandardCursorType, const char*> standard[] = {
            {juce::MouseCursor::NormalCursor, "arrow"},
            {juce::MouseCursor::NoCursor, "hidden"},
            {juce::MouseCursor::CrosshairCursor, "crosshair"},
            {juce::MouseCursor::LeftRightResizeCursor, "leftright"},
            {juce::MouseCursor::UpDownResizeCursor, "updown"},
            {juce::MouseCursor::TopLeftCornerResizeCursor, "topleft"},
            {juce::MouseCursor::TopRightCornerResizeCursor, "topright"},
            {juce::MouseCursor::DraggingHandCursor, "hand"}};
        for (const auto& [type, name] : standard)
            if (cursor == type)
                return name;
        return "other";
    }

    void perform(const juce::String& line)
    {
        juce::StringArray w;
        w.addTokens(line, " ", "");
        const auto num = [&](int i) { return w[i].getLargeIntValue(); };
        if (w[0] == "tool")
            editor->setToolType(static_cast<ClipEditor::ToolType>(num(1)));
        else if (w[0] == "mode")
            editor->setViewMode(static_cast<ClipEditor::ViewMode>(num(1)));
        else if (w[0] == "view")
            editor->setViewTimeRange({num(1), num(2)});
        else if (w[0] == "select")
        {
            Selection s = Selection::fromTimeRange(num(1), num(2));
            if (w.size() > 3)
            {
                ChannelSelection channels;
                for (auto flag : w[3])
                    channels.push_back(flag == '1');
                s.setChannelSelection(channels);
            }
            editor->setSelection(s);
        }
        else if (w[0] == "vrange")
        {
            const auto m = editor->getSpectrogramVisualizer().getFrequencyMapping();
            editor->getSpectrogramVisualizer().setVerticalRange(
                {static_cast<float>(m->forward(w[1].getFloatValue())),
                 static_cast<float>(m->forward(w[2].getFloatValue()))});
        }
        else if (w[0] == "undo")
            clip->undo(1);
        else if (w[0] == "smooth")
            clip->smoothSplices = num(1) != 0;
        else if (w[0] == "save")
            say(clipfileio::writeFloatWav(*clip, w[1].toStdString(), formats) ? "saved" : "not saved");
        else if (w[0] == "cursor")
            say("cursor " + cursorName());
        else if (w[0] == "state")
            say(state());
        else if (w[0] == "quit")
            quit();
    }

    juce::String state()
    {
        const Selection& s = editor->getSelection();
        std::ostringstream out;
        out << "state " << editor->getUIState() << ' ' << s.hasTimeRange << ' ' << s.timeRange.start << ' '
            << s.timeRange.end << ' ' << s.hasFrequencyRange << ' ' << s.frequencyRange.start << ' '
            << s.frequencyRange.end << ' ';
        const auto channels = s.getChannelSelection();
        if (channels.empty())
            out << '-';
        for (bool c : channels)
            out << (c ? '1' : '0');
        const auto shape = s.getFilterShape();
        bool finite = std::isfinite(s.frequencyRange.start) && std::isfinite(s.frequencyRange.end);
        for (const auto& polygon : shape.getPolygons())
            for (const auto& p : polygon.outer())
                finite = finite && std::isfinite(p.get<0>()) && std::isfinite(p.get<1>());
        const auto v = editor->getSpectrogramVisualizer().getVerticalRange();
        const auto m = editor->getSpectrogramVisualizer().getFrequencyMapping();
        out << ' ' << shape.getPolygons().size() << ' ' << finite << ' ' << clip->getLength() << ' '
            << editor->getViewRange().start << ' ' << editor->getViewRange().end << ' ' << m->inverse(v.start) << ' '
            << m->inverse(v.end);
        for (int c = 0; c < clip->getNumOfChannels(); ++c)
        {
            long long length = 0;
            for (const auto& segment : clip->getSegmentList(c))
                length += segment.getLength();
            out << ' ' << length;
        }
        out << " |";
        for (const auto& name : clip->getUndoNames())
            out << name << ';';
        return juce::String(out.str());
    }

    files::MediaFileFormatManager formats;
    std::shared_ptr<audio::AudioClip> clip;
    ClipEditor* editor = nullptr; // shown in the window
    Finisher finisher;
    Watcher watcher;
    size_t checked = 0;
    juce::uint32 syncStarted = 0;
    juce::File control;
    int executed = 0;
    bool ready = false;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
