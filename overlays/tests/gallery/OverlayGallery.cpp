// velk-overlaygallery: the stand-alone waveform view with an automation
// curve overlay, or the automation curve chooser, in a real window for the
// window tests to drive with the mouse and photograph.
//
//   velk-overlaygallery --title T --scene host|chooser|loop
//
// host: 608 x 296, 2 s of a 1 kHz stereo sine at half scale (48 kHz) shown
// whole; over it a curve with values 0 to 2 and default 1.0, edited with an
// undo list. Prints "curve N | NAMES" (point count, undo names newest first)
// after every change of the curve.
// chooser: 600 x 320, a session of one track without curves. Prints
// "curves IDS | NAMES" whenever the track's curves or the undo list change.
// loop: the loop tuning panel (664 x 640) over a small editor of 2 s of a
// 1 kHz mono sine at 48 kHz with 24000 ... 25000 selected, without an audio
// engine. Prints "loop BEGIN END" whenever the loop changes.
// All print "content X Y" (the content's offset in the window) and "ready".

#include "overlays/AutomationCurveChooser.h"
#include "overlays/AutomationCurveOverlay.h"
#include "overlays/LoopTuningComponent.h"
#include "overlays/tests/support/DetailsTestEditor.h"
#include "overlays/WaveformOverlayHost.h"
#include "document/tests/support/ClipTestSupport.h"
#include "ui/tests/support/GalleryApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace
{
using namespace velk;

using uitest::say;

juce::String joined(const std::list<std::string>& names)
{
    juce::StringArray parts;
    for (const auto& n : names)
        parts.add(juce::String::fromUTF8(n.c_str()));
    return parts.joinIntoString("|");
}

class CurveDocument : public ChangeManager
{
public:
    Variant getContentAsVariant() override { return Variant(curve.points); }
    void setContentFromVariant(const Variant& v) override
    {
        curve.points = v.getReference<std::vector<audio::AutomationCurve::Point>>();
    }
    audio::AutomationCurve curve;
};

std::shared_ptr<audio::AudioClip> sineClip()
{
    audio::Signal32 samples(2, 96000);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 96000; ++k)
            samples.getWritePointer(c)[k] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * k / 48000.0));
    return cliptest::makeClip(samples, 48000.0);
}

class HostScene : public juce::Component, private AutomationCurveOverlay::Listener
{
public:
    HostScene() : host(sineClip(), {0, 96000}), overlay(&host, &doc, &doc.curve, 48000.0)
    {
        doc.curve.defaultValue = 1.0f;
        overlay.maximum = 2.0f;
        overlay.setCursorInfoGenerator([](const audio::AutomationCurve::Point& p) { return juce::String(p.value, 2); });
        overlay.addListener(this);
        host.addOverlay(&overlay);
        host.setName("host");
        addAndMakeVisible(host);
        host.setBounds(0, 0, 608, 296);
        overlay.setViewTimeRange(host.getViewRange());
        setSize(608, 296);
    }
    ~HostScene() override { host.removeOverlay(&overlay); }

private:
    void curveAboutToChange(AutomationCurveOverlay*) override {}
    void curveChanged(AutomationCurveOverlay*) override
    {
        // After the change is committed (the release commits after telling).
        juce::MessageManager::callAsync([this] {
            say("curve " + juce::String(int(doc.curve.points.size())) + " | " + joined(doc.getUndoNames()));
        });
    }

    CurveDocument doc;
    WaveformOverlayHost host;
    AutomationCurveOverlay overlay;
};

class ChooserScene : public juce::Component, private juce::Timer
{
public:
    ChooserScene() : session(std::make_shared<editing::Timeline>())
    {
        track = session->addTrack();
        chooser = std::make_unique<AutomationCurveChooser>(session, 0);
        addAndMakeVisible(*chooser);
        setSize(600, 320);
        startTimer(50);
    }

private:
    void timerCallback() override
    {
        juce::StringArray ids;
        for (auto id : track->getAutomationCurveIds())
            ids.add(juce::String(int(id)));
        const juce::String line = "curves " + ids.joinIntoString(",") + " | " + joined(session->getUndoNames());
        if (line != last)
            say(last = line);
    }

    std::shared_ptr<editing::Timeline> session;
    std::shared_ptr<editing::TimelineTrack> track;
    std::unique_ptr<AutomationCurveChooser> chooser;
    juce::String last;
};

class LoopScene : public juce::Component, private juce::Timer
{
public:
    LoopScene() : editor(monoSine()), adapter(editor)
    {
        editor.setBounds(0, 0, 400, 100);
        editor.setViewTimeRange({0, 96000});
        editor.setSelection(Selection::fromTimeRange(24000, 25000));
        panel = std::make_unique<LoopTuningComponent>(adapter, nullptr);
        addAndMakeVisible(*panel);
        setSize(664, 640);
        startTimer(50);
    }

private:
    static std::shared_ptr<audio::AudioClip> monoSine()
    {
        audio::Signal32 samples(1, 96000);
        for (int k = 0; k < 96000; ++k)
            samples.getWritePointer(0)[k] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * k / 48000.0));
        return cliptest::makeClip(samples, 48000.0);
    }
    void timerCallback() override
    {
        const auto& loop = *panel->getLoop();
        const juce::String line = "loop " + juce::String(loop.getPosition()) + " "
                                  + juce::String(loop.getPosition() + loop.getLength());
        if (line != last)
            say(last = line);
    }

    detailstest::DetailsEditor editor;
    detailstest::Adapter adapter;
    std::unique_ptr<LoopTuningComponent> panel;
    juce::String last;
};

class OverlayGallery : public uitest::GalleryApplication
{
public:
    OverlayGallery() : GalleryApplication("velk-overlaygallery") { windowColour = juce::Colours::black; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        const auto scene = arguments.get("--scene", "host");
        if (scene == "chooser")
            return std::make_unique<ChooserScene>();
        if (scene == "loop")
            return std::make_unique<LoopScene>();
        return std::make_unique<HostScene>();
    }
    void announce(juce::Component& scene) override { uitest::tellOffset(scene); }
};
} // namespace

START_JUCE_APPLICATION(OverlayGallery)
