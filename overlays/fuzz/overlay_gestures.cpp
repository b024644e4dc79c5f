// Drives the automation curve, controller series and retouch overlays with
// mouse events made from the input (any position, inside or outside, any
// modifiers, double clicks) mixed with changes their owners make (the curve
// replaced, the series shortened, the view range emptied, the selection
// changed), and the loop tuning panel's anchor view with its nudges. Nothing
// may crash, and after every step the curve's points stay sorted by time
// with bends in [0, 1], no series value is non-finite and, outside a drag,
// the panel's loop lies inside the clip.

#include "fuzz/FuzzInput.h"
#include "overlays/AutomationCurveOverlay.h"
#include "overlays/ControllerSeriesOverlay.h"
#include "overlays/LoopTuningComponent.h"
#include "overlays/RetouchOverlay.h"
#include "overlays/WaveformOverlayHost.h"
#include "overlays/tests/support/DetailsTestEditor.h"

#include <cmath>
#include <cstdlib>

using namespace velk;

namespace
{
// Stands in as the change manager the overlays are given. It returns a constant and ignores
// content handed back, so it never alters a curve or series.
class Undo : public ChangeManager
{
public:
    Variant getContentAsVariant() override { return Variant(0); }
    void setContentFromVariant(const Variant&) override {}
};

// Aborts explicitly, so the check also works in builds where assert is compiled out, and the
// fuzzer sees a failure as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Process-wide setup that must precede the first component. An existing DISPLAY is kept, since
// setenv is told not to overwrite, and creating the message manager makes the calling thread
// JUCE's message thread.
struct Scene
{
    Scene()
    {
        ::setenv("DISPLAY", ":65535", 0);
        juce::MessageManager::getInstance();
    }
};

// The left button is always down; the low three bits add keys and the others are ignored. A value
// of 5 gives alt and shift.
juce::ModifierKeys modifiersOf(uint8_t b)
{
    int flags = juce::ModifierKeys::leftButtonModifier;
    if (b & 1)
        flags |= juce::ModifierKeys::altModifier;
    if (b & 2)
        flags |= juce::ModifierKeys::ctrlModifier;
    if (b & 4)
        flags |= juce::ModifierKeys::shiftModifier;
    return juce::ModifierKeys(flags);
}

// The signed 16-bit values give x from -2048 to just under 2048 and y from -1024 to just under
// 1024, so positions fall on both sides of every edge of a 200 x 100 component.
juce::MouseEvent eventOn(juce::Component& c, fuzzing::Reader& in, juce::ModifierKeys mods, int clicks)
{
    const float x = float(int16_t(in.word() & 0xffff)) / 16.0f, y = float(int16_t(in.word() & 0xffff)) / 32.0f;
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, now, {x, y}, now, clicks, false);
}

// Builds up to 7 points that already satisfy checkCurve: times only add up, though a step of 0 can
// put two points at the same time, and the bends include exactly 0 and 1. Braced lists are
// evaluated left to right, so the same input gives the same curve.
audio::AutomationCurve randomCurve(fuzzing::Reader& in)
{
    audio::AutomationCurve curve;
    curve.defaultValue = float(in.byte()) / 128.0f;
    double t = 0.0;
    for (int n = in.byte() % 8; n > 0; --n)
    {
        t += double(in.byte()) / 256.0;
        curve.points.push_back({t, float(in.byte()) / 128.0f, float(in.byte() % 101) / 100.0f,
                                float(in.byte() % 101) / 100.0f});
    }
    return curve;
}

// A NaN bend fails these comparisons and aborts too. Points at equal times pass.
void checkCurve(const audio::AutomationCurve& curve)
{
    for (size_t i = 0; i < curve.points.size(); ++i)
    {
        const auto& p = curve.points[i];
        check(p.inBend >= 0.0f && p.inBend <= 1.0f && p.outBend >= 0.0f && p.outBend <= 1.0f);
        check(i == 0 || curve.points[i - 1].position <= p.position);
    }
}

void checkSeries(const ControllerSeriesOverlay& overlay)
{
    const auto& s = overlay.getTimeSeries();
    if (s.getNumOfChannels() == 0)
        return;
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        check(std::isfinite(s.getReadPointer(0)[i]));
}
} // namespace

// Reads the input as at most 64 steps, each an operation byte and a modifier byte followed by
// whatever that operation needs, and checks the invariants after each one. The objects are built
// anew for every input, apart from the static scene.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scene scene;
    fuzzing::Reader in{data, size};

    Undo undo;
    WaveformOverlayHost host(nullptr, {0, 48000});
    // There are two slots so that a replacement can be built while the overlay still points at the
    // other one. They are declared before the overlay and so outlive it.
    audio::AutomationCurve curves[2] = {randomCurve(in), randomCurve(in)};
    int current = 0;
    AutomationCurveOverlay curve(&host, &undo, &curves[0], 48000.0);
    curve.minimum = -1.0f;
    curve.maximum = 2.0f;
    curve.hoverHighlight = (in.byte() & 1) != 0;
    ControllerSeriesOverlay series(&host, &undo);
    series.minimum = -2.0f;
    series.maximum = 2.0f;
    series.visibleLower = 0.0f;
    series.visibleUpper = 1.0f;
    series.setTimeSeries(audio::Signal32(1, 300, 0.0f), 100.0, 160);
    host.addOverlay(&curve);
    host.addOverlay(&series);
    host.setSize(200, 100);
    curve.setViewTimeRange(host.getViewRange());
    series.setViewTimeRange(host.getViewRange());

    detailstest::DetailsEditor editor(cliptest::makeClip(cliptest::testSignal(2, 4800), 48000.0));
    detailstest::Adapter adapter(editor);
    RetouchOverlay retouch(adapter);
    editor.addOverlay(&retouch);
    editor.setBounds(0, 0, 200, 100);
    editor.setViewTimeRange({0, 4800});
    retouch.viewChanged();
    retouch.setActive(true, true);

    editor.setSelection(Selection::fromTimeRange(1000, 2000));
    LoopTuningComponent loopPanel(adapter, nullptr);
    auto& loopView = loopPanel.getWaveformView();
    // A rename edits the text and is cancelled, never a modal dialog.
    loopPanel.getAnchorOverlay().renameDialog = [](const juce::String&, PropertyContainer* anchor, juce::Component*,
                                                   const std::list<std::shared_ptr<BasePropertyRepresentation>>&) {
        anchor->setProperty(Anchor::Text, std::string("typed"), true);
        return 0;
    };
    const char* const nudges[] = {"beginLeftButton", "beginRightButton", "endLeftButton", "endRightButton",
                                  "showBeginButton", "showEndButton"};
    // Set between press and release on the loop view, when the loop may lie outside the clip and
    // its bounds are not checked.
    bool loopDragging = false;

    juce::Image canvas(juce::Image::ARGB, 200, 100, true);
    for (int steps = 0; in.more() && steps < 64; ++steps)
    {
        const uint8_t op = in.byte();
        const auto mods = modifiersOf(in.byte());
        // The top bit picks the component and the other bits, modulo 16, the operation: 0x83 is a
        // mouse move on the editor. Operations that do not use target ignore the top bit.
        juce::Component& target = (op & 0x80) ? static_cast<juce::Component&>(editor) : host;
        switch ((op & 0x7f) % 16)
        {
        case 12:
            loopView.mouseDown(eventOn(loopView, in, mods, 1));
            loopDragging = true;
            break;
        case 13: loopView.mouseDrag(eventOn(loopView, in, mods, 1)); break;
        case 14:
            loopView.mouseUp(eventOn(loopView, in, mods, 1));
            loopDragging = false;
            break;
        case 15:
            // Calls the handler directly, so the nudge takes effect within this step. A name that
            // finds no button is skipped.
            if (auto* b = dynamic_cast<juce::Button*>(loopPanel.findChild(nudges[in.byte() % 6])))
                loopPanel.buttonClicked(b);
            break;
        case 0: target.mouseDown(eventOn(target, in, mods, 1)); break;
        case 1: target.mouseDrag(eventOn(target, in, mods, 1)); break;
        case 2: target.mouseUp(eventOn(target, in, mods, 1)); break;
        case 3: target.mouseMove(eventOn(target, in, mods, 1)); break;
        case 4: target.mouseDoubleClick(eventOn(target, in, mods, 2)); break;
        case 5:
            // The idle slot is filled completely before the overlay is switched to it, so the
            // curve in use is never rewritten underneath the overlay.
            curves[1 - current] = randomCurve(in);
            current = 1 - current;
            curve.setCurve(&curves[current]);
            break;
        case 6:
        {
            const int n = in.byte();
            const auto& old = series.getTimeSeries();
            // The length is capped by the old series, so it can shrink, down to 0, but not grow.
            // The copy is finished before setTimeSeries because old refers to the overlay's own
            // series.
            audio::Signal32 shorter(1, std::min(n, old.getNumOfSamples()), 0.0f);
            for (int i = 0; i < shorter.getNumOfSamples(); ++i)
                shorter.getWritePointer(0)[i] = old.getReadPointer(0)[i];
            series.setTimeSeries(shorter, -1, -1);
            break;
        }
        case 7:
        {
            // The start can be negative and reaches about 33.5 million samples either way. An odd
            // byte makes the range empty; otherwise it is up to 199999 long, and can still be 0.
            const long long s = static_cast<long long>(int32_t(in.word())) / 64;
            const long long e = (in.byte() & 1) ? s : s + static_cast<long long>(in.word() % 200000);
            curve.setViewTimeRange({s, e});
            series.setViewTimeRange({s, e});
            editor.setViewTimeRange({s, e});
            break;
        }
        case 8:
            series.editMode = in.byte() & 1;
            // The first index runs from -16 to 239 and the last from 4 below it to 27 above it, so
            // negative and reversed selections both occur.
            series.selectedFirst = int(in.byte()) - 16;
            series.selectedLast = series.selectedFirst + int(in.byte() % 32) - 4;
            break;
        case 9:
        {
            // Start and end are drawn independently, from -600 to 5399 and from 0 to 5999, so a
            // selection can be reversed or pass either end of the 4800-sample clip. The frequency
            // bounds are unordered as well.
            Selection s = Selection::fromTimeRange(static_cast<long long>(in.word() % 6000) - 600, static_cast<long long>(in.word() % 6000));
            s.hasTimeRange = (in.byte() & 1) != 0;
            s.hasFrequencyRange = (in.byte() & 1) != 0;
            s.frequencyRange = {float(in.word() % 30000), float(in.word() % 30000)};
            if (in.byte() & 1)
                s.setChannelSelection(ChannelSelection{(in.byte() & 1) != 0, (in.byte() & 1) != 0});
            editor.setSelection(s);
            break;
        }
        case 10: retouch.setActive((in.byte() & 1) != 0, (in.byte() & 1) != 0); break;
        case 11:
        {
            juce::Graphics g(canvas);
            host.paintEntireComponent(g, true);
            editor.paintEntireComponent(g, true);
            if (in.byte() % 8 == 0)
                (void)retouch.createRetouchTask();
            break;
        }
        }
        // The idle curve is checked too, so an edit that reached it through an old pointer and
        // broke its order would show.
        checkCurve(curves[0]);
        checkCurve(curves[1]);
        checkSeries(series);
        if (!loopDragging)
        {
            const auto& loop = *loopPanel.getLoop();
            // Ending exactly at the clip's end is allowed: position 4000 with length 800 passes in
            // a clip of 4800.
            check(loop.getPosition() >= 0 && loop.getLength() >= 0
                  && loop.getPosition() + loop.getLength() <= editor.getClip()->getLength());
        }
    }
    // The overlays were added by address, so they are taken out while both they and their hosts
    // still exist. Locals are destroyed in reverse order, which ends each overlay before its host.
    editor.removeOverlay(&retouch);
    host.removeOverlay(&series);
    host.removeOverlay(&curve);
    return 0;
}
