#pragma once

// The spectral retouch tool over a clip editor: a source point just outside
// the selection (above or below it in frequency, before or after it in
// time), drawn as a guide line with a green segment as long as the
// selection's extent along it, and a chevron button at the source that
// retouches the selection from there as one undoable change "Retouch".
// Control-moves and Control-presses place the source.
//
// Message thread only. The processor and the task are handed to the clip's
// worker, which owns them from then on.

#include "document/RetouchTask.h"
#include "multitrack/views/base/BaseViewRange.h"
#include "multitrack/views/base/OverlayHost.h"
#include "overlays/ClipDetailsPanel.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::audio
{
class RetouchProcessor;
}

namespace velk
{
class RetouchOverlay : public OverlayComponent,
                       public BaseViewRange,
                       public juce::Button::Listener,
                       public DetailsPanelEditor::Listener
{
public:
    enum Side : int
    {
        Above = 0,
        Below = 1,
        Before = 2,
        After = 3
    };

    // A disabled button (or one inside a disabled parent) lets presses
    // through to the editor under it.
    class CustomButton : public IconButton
    {
    public:
        CustomButton() : IconButton({}, {}) {}
        bool hitTest(int x, int y) override;
    };

    // The editor outlives the overlay; the button becomes a hidden child of
    // the editor's component.
    explicit RetouchOverlay(DetailsPanelEditor& editor);
    ~RetouchOverlay() override;

    // Switches the tool; on activation with initialise set, the source is
    // placed from the selection, the cursor and the enlarged channel.
    void setActive(bool active, bool initialise);
    // Sets the state alone (no placement), then lays the button out.
    void setActiveState(bool active);
    bool isActive() const noexcept { return active; }
    // Places the source near the point, never inside the selection.
    void setSourcePosition(long long position, float frequency);
    void updateButtonPositions();

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool mouseDown(const juce::MouseEvent& e) override;
    bool mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    bool mouseDoubleClick(const juce::MouseEvent& e) override;
    // Presses reach the overlay only while the tool is on.
    bool hitTest(int x, int y) override;

    void buttonClicked(juce::Button* button) override;
    void selectionChanged(const Selection& previous, const Selection& current) override;
    void viewChanged() override;

    // The retouch the button starts, set up for the current source: the
    // processor (format, parameters, region, reference) and its task.
    std::shared_ptr<audio::RetouchTask> createRetouchTask();
    // A retouch processor for a clip's format and a task selection, with
    // the parameters in the order the button sets them.
    static std::shared_ptr<audio::RetouchProcessor> createProcessor(const audio::AudioFormat& format,
                                                                    const Selection& taskSelection, int side,
                                                                    float strength, int method);
    // The start of the reference frame of the given length for a time
    // source: centred on it when that window lies wholly before a or after b,
    // else right after b (source in the later half) or right before a.
    static long long referenceStart(long long source, long long a, long long b, int length);

    int getSide() const noexcept { return side; }
    int getChannel() const noexcept { return channel; }
    long long getSourcePosition() const noexcept { return sourcePosition; }
    float getSourceFrequency() const noexcept { return sourceFrequency; }
    CustomButton& getButton() noexcept { return button; }

    // Mappings of the editor's spectrogram in a channel's lane.
    float yOfFrequency(float frequency, int channel) const;
    float frequencyAtRow(double y, int channel) const;
    float displayMiddle(float low, float high, int channel) const;

private:
    void place(long long position, float frequency, bool edgesOutside);
    int firstSelectedChannel(const Selection& s) const;
    int channelCount() const;
    types::Range<float> visibleFrequencies() const;

    CustomButton button;
    int side = Before;
    DetailsPanelEditor& editor;
    int channel = 0;
    bool active = false;
    bool mousePressed = false;
    long long sourcePosition = 0;
    float sourceFrequency = 0.0f;
};
} // namespace velk
