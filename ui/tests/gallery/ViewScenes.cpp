/*
 * Builds a scene in which a ruler, an overview bar and a zoom bar accompany one editor showing a
 * synthetic clip. The editor holds the view range, selection and cursor. Ruler and overview are
 * attached to it directly, while the scene itself links the zoom bar in both directions: a scroll
 * sets the editor's view, and the editor's view report is copied back into the bar. Editor
 * changes, ruler clicks and the cancel button are printed to standard output.
 */
#include "ViewScenes.h"

#include "ui/tests/support/EditorTestSupport.h"
#include "ui/widgets/OverviewScrollBar.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/TimeRuler.h"
#include "ui/widgets/ZoomScrollBar.h"

#include <cmath>
#include <iostream>

namespace velk::gallery
{
namespace
{
void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

// Ten seconds at 48 kHz: a tone whose level swells and falls.
audio::Signal32 swellingTone()
{
    const int n = 480000;
    audio::Signal32 s(1, n);
    for (int k = 0; k < n; ++k)
    {
        const double t = k / 48000.0;
        // The squared sine has a period of 2.5 s, so the clip holds four swells: silent at 0, 2.5,
        // 5, 7.5 and 10 s, with the level reaching 0.8 at 1.25 s and every 2.5 s from there to
        // 8.75 s.
        s.getWritePointer(0)[k] = float(0.8 * std::pow(std::sin(M_PI * t / 2.5), 2.0) * std::sin(2 * M_PI * 220 * t));
    }
    return s;
}

// An editor that draws its view's peaks, the selection and the cursor.
class PeakEditor : public uitest::ClipViewEditor
{
public:
    // The base class owns the clip and is built first, so it can be read here. The samples are
    // copied once, and painting works from that copy; a later edit of the clip would not show.
    PeakEditor() : ClipViewEditor(cliptest::makeClip(swellingTone(), 48000.0)) { peaks = cliptest::readClip(*clip); }

    juce::Image getOverviewVisualization(int width, int height) override
    {
        // At least one pixel each way, so that a bar without size still gets a valid image. It
        // starts out transparent, and the white peaks form the mask.
        juce::Image image(juce::Image::SingleChannel, std::max(width, 1), std::max(height, 1), true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        // Draws the whole content, whatever part the editor has in view.
        drawPeaks(g, {0, contentLength}, width, height);
        return image;
    }
    void resized() override { setViewBounds(getLocalBounds()); }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(findColour(backgroundColourId));
        const auto& t = selection.timeRange;
        if (selection.hasTimeRange)
        {
            g.setColour(juce::Colours::white.withAlpha(0.15f));
            // The selection is cut to the view before conversion. If it lies wholly outside, the
            // ends swap: with a view from 200000 and a selection ending at 144000, b falls left of
            // a and the width below becomes 0.
            const int a = toPixelPosition(std::max(t.start, viewRange.start));
            const int b = toPixelPosition(std::min(t.end, viewRange.end));
            g.fillRect(a, 0, std::max(0, b - a), getHeight());
        }
        g.setColour(juce::Colour(0xff7fb0e0));
        // Drawn over the selection band and under the cursor, so both peaks and cursor stay
        // readable.
        drawPeaks(g, viewRange, getWidth(), getHeight());
        g.setColour(findColour(cursorColourId));
        g.fillRect(toPixelPosition(cursorPosition), 0, 1, getHeight());
        g.setColour(findColour(frameColourId));
        g.drawRect(getLocalBounds());
    }

private:
    void drawPeaks(juce::Graphics& g, TimeRange range, int width, int height) const
    {
        const float* x = peaks.getReadPointer(0);
        const long long n = peaks.getNumOfSamples();
        for (int column = 0; column < width && range.end > range.start; ++column)
        {
            // Multiplying before dividing keeps rounding errors from adding up across columns. For
            // a view of 48000 to 240000 on 1000 pixels a column covers 192 samples, and column 10
            // starts at 49920.
            const long long a = std::clamp(range.start + (range.end - range.start) * column / width, 0LL, n);
            const long long b = std::clamp(range.start + (range.end - range.start) * (column + 1) / width, a + 1, n);
            float peak = 0.0f;
            // The stride limits the cost to at most 127 reads per column, however far the view is
            // zoomed out. 192 samples are read in steps of 3, 480 in steps of 7; a short spike
            // between two reads can be missed.
            for (long long k = a; k < b; k += std::max(1LL, (b - a) / 64))
                peak = std::max(peak, std::abs(x[k]));
            const float h = peak * float(height) / 2.0f;
            // The bar is centred: at height 120 a peak of 0.8 gives h = 48 and a bar from 12 to
            // 108. The minimum of one pixel keeps silence visible as a line.
            g.fillRect(float(column), float(height) / 2.0f - h, 1.0f, std::max(1.0f, 2.0f * h));
        }
    }
    audio::Signal32 peaks;
};

class ViewsScene : public juce::Component, private BaseEditor::Listener, private ZoomScrollBar::Listener,
                   private ProgressStatusBar::Listener
{
public:
    ViewsScene()
    {
        addAndMakeVisible(ruler);
        addAndMakeVisible(editor);
        addAndMakeVisible(overview);
        addAndMakeVisible(zoom);
        addAndMakeVisible(status);
        editor.setViewTimeRange({48000, 240000});
        editor.setSelection(Selection::fromTimeRange(96000, 144000));
        editor.setCursorPosition(120000, false, false);
        ruler.allowSelection = true;
        ruler.attachEditor(&editor);
        ruler.onPositionClicked = [](long long p) { say("clicked " + juce::String(p)); };
        overview.attachEditor(&editor);
        // Added after the view, selection and cursor are set, so these starting values are not
        // printed.
        editor.addListener(this);
        zoom.totalRange = {0.0, double(editor.getContentLength())};
        zoom.homeRange = zoom.totalRange;
        zoom.minimumScrollStep = 1.0;
        // Needs the editor's view set above, and gives the bar its first visible range, as no view
        // report has arrived yet.
        syncZoom();
        zoom.addListener(this);
        status.statusTextLabel.setText("Analysing", juce::dontSendNotification);
        status.progress = 0.4;
        status.addListener(this);
    }
    ~ViewsScene() override
    {
        editor.removeListener(this);
        // The ruler is declared before the editor and so is destroyed after it. Detaching here,
        // while both exist, keeps it from being attached to an editor that is gone.
        ruler.attachEditor(nullptr);
        overview.attachEditor(nullptr);
    }
    void resized() override
    {
        const int w = getWidth();
        ruler.setBounds(0, 0, w, 40);
        editor.setBounds(0, 40, w, 120);
        overview.setBounds(0, 164, w, 48);
        zoom.setBounds(0, 216, w, 16);
        // The status bar hangs from the bottom edge and the rest from the top. The zoom bar ends
        // at 232, so the scene must be at least 264 high for the two not to overlap.
        status.setBounds(0, getHeight() - 32, w, 32);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2a2b30)); }

private:
    void syncZoom()
    {
        const auto& v = editor.getViewRange();
        zoom.visibleRange = {double(v.start), double(v.end)};
        zoom.repaint();
    }
    void viewChanged(BaseEditor* e) override
    {
        // Copies the view the editor really holds into the bar, including one that came from the
        // bar itself, so the two agree even if the editor adjusted the request.
        syncZoom();
        e->repaint();
        say("view " + juce::String(e->getViewRange().start) + " " + juce::String(e->getViewRange().end));
    }
    void selectionChanged(BaseEditor* e) override
    {
        const auto& s = e->getSelection();
        say(s.hasTimeRange ? "selection " + juce::String(s.timeRange.start) + " " + juce::String(s.timeRange.end)
                           : juce::String("selection none"));
    }
    void cursorPositionChanged(BaseEditor* e) override
    {
        e->repaint();
        say("cursor " + juce::String(e->getCursorPosition()));
    }
    void scrollViewChanged(ZoomScrollBar*, juce::Range<double> r) override
    {
        // The bar works in doubles and the editor in whole samples; the casts drop the fraction,
        // so 100.7 becomes 100.
        editor.setViewTimeRange({(long long)r.getStart(), (long long)r.getEnd()});
    }
    void cancelButtonClicked(ProgressStatusBar*) override { say("cancel"); }

    TimeRuler ruler;
    PeakEditor editor;
    OverviewScrollBar overview;
    ZoomScrollBar zoom{false};
    ProgressStatusBar status;
};
} // namespace

std::unique_ptr<juce::Component> makeViewScene(const juce::String& name)
{
    if (name == "views")
        return std::make_unique<ViewsScene>();
    return nullptr;
}
} // namespace velk::gallery
