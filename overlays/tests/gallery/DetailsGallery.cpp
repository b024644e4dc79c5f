// velk-detailsgallery: the clip details and spectral details panels under a
// spectrogram editor, laid out as the clip document view places them in a
// 1200 x 400 view, for the window tests to type into, drag and photograph.
//
//   velk-detailsgallery --title T [--bounds FILE]
//
// The clip: 4 s at 48 kHz, one channel, a rising tone over soft noise. The
// selection is 24000 ... 48000, the view the whole clip, the time format the
// clock format. Prints "content X Y" (the content's offset in the window),
// "ready", then one line per event: "selection S E" (followed by the
// frequency range when it has one), "cursor C", "view S E",
// "levels MIN MAX renders N" after each level change of the legend, "focus
// editor" when the editor takes the keyboard focus, and "closed". With
// --bounds the named components' bounds go to FILE as JSON.

#include "overlays/ClipDetailsPanel.h"
#include "overlays/SpectralDetailsPanel.h"
#include "overlays/tests/support/DetailsTestEditor.h"
#include "ui/tests/support/GalleryApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace
{
using namespace velk;

using uitest::say;

std::shared_ptr<audio::AudioClip> makeClip()
{
    const int n = 4 * 48000;
    audio::Signal32 samples(1, n);
    float* out = samples.getWritePointer(0);
    juce::Random random(7);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = 200.0 + 8000.0 * i / n;
        phase += 2.0 * juce::MathConstants<double>::pi * f / 48000.0;
        out[i] = float(0.5 * std::sin(phase) + 0.01 * (random.nextFloat() - 0.5f));
    }
    return cliptest::makeClip(samples, 48000.0);
}

class GalleryEditor : public detailstest::DetailsEditor, private detailstest::DetailsEditor::Listener
{
public:
    explicit GalleryEditor(std::shared_ptr<audio::AudioClip> c) : DetailsEditor(std::move(c))
    {
        setWantsKeyboardFocus(true);
        drawSpectrogram = true;
        DetailsEditor::addListener(static_cast<DetailsEditor::Listener*>(this));
    }
    ~GalleryEditor() override { DetailsEditor::removeListener(static_cast<DetailsEditor::Listener*>(this)); }
    void focusGained(FocusChangeType) override { say("focus editor"); }

private:
    void selectionChanged(DetailsEditor*, const Selection&, const Selection& current) override
    {
        juce::String line = "selection " + juce::String(current.timeRange.start) + " "
                            + juce::String(current.timeRange.end);
        if (current.hasFrequencyRange)
            line << " " << current.frequencyRange.start << " " << current.frequencyRange.end;
        say(line);
    }
    void cursorPositionChanged(DetailsEditor*) override { say("cursor " + juce::String(getCursorPosition())); }
    void viewChanged(DetailsEditor*) override
    {
        say("view " + juce::String(getViewRange().start) + " " + juce::String(getViewRange().end));
    }
};

class Content : public juce::Component, private IntensityLegendComponent::Listener
{
public:
    Content() : editor(makeClip()), adapter(editor)
    {
        editor.setName("clipEditor");
        addAndMakeVisible(editor);
        editor.setBounds(80, 72, 1088, 224);
        editor.setViewMode(1);
        editor.setViewTimeRange({0, editor.getContentLength()});
        editor.setSelection(Selection::fromTimeRange(24000, 48000));

        clipDetails = std::make_unique<ClipDetailsPanel>(&adapter);
        clipDetails->setName("clipDetailsPanel");
        spectralDetails = std::make_unique<SpectralDetailsPanel>(&adapter);
        spectralDetails->setName("spectralDetailsPanel");
        spectralDetails->getLegend().addListener(this);
        addAndMakeVisible(*clipDetails);
        addAndMakeVisible(*spectralDetails);
        clipDetails->setBounds(16, 320, 608, 80);
        spectralDetails->setBounds(632, 320, 552, 80);
        clipDetails->updateSelectionControls();
        clipDetails->updateViewControls();
        editor.announceContent();
        setSize(1200, 400);
    }
    ~Content() override { spectralDetails->getLegend().removeListener(this); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    }

private:
    void legendRangeChanged(types::Range<double>) override
    {
        using S = audio::SpectrogramVisualizer;
        say("levels " + juce::String(editor.spectrogram.getFloatProperty(S::MinimumLevel, 0.0f)) + " "
            + juce::String(editor.spectrogram.getFloatProperty(S::MaximumLevel, 0.0f)) + " renders "
            + juce::String(editor.renders));
    }

    GalleryEditor editor;
    detailstest::Adapter adapter;
    std::unique_ptr<ClipDetailsPanel> clipDetails;
    std::unique_ptr<SpectralDetailsPanel> spectralDetails;
};

class DetailsGallery : public uitest::GalleryApplication
{
public:
    DetailsGallery() : GalleryApplication("velk-detailsgallery") { windowColour = juce::Colours::black; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        bounds = arguments.get("--bounds");
        return std::make_unique<Content>();
    }
    void announce(juce::Component& scene) override
    {
        if (bounds.isNotEmpty())
            uitest::dumpNamedBounds(scene, juce::File::getCurrentWorkingDirectory().getChildFile(bounds));
        uitest::tellOffset(scene);
    }
    void release() override { say("closed"); }

    juce::String bounds;
};
} // namespace

START_JUCE_APPLICATION(DetailsGallery)
