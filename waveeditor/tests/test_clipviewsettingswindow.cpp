// The view settings dialog opened from the clip view's button in the running
// editor on a private X server: its title per view mode, "White to black"
// applied with the dialog's Apply button (a grey spectrogram with the
// selection in translucent orange on screen), Cancel afterwards keeping the
// values on screen but out of the settings file, and OK storing them for the
// next view. The screenshots stay beside the test program for a look.
#include "ui/tests/support/GuiTestSupport.h"

#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/tests/support/ClipEditorTestSupport.h"
#include "waveeditor/tests/support/ClipViewWindowSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace velk
{
namespace
{
void keep(const std::string& stem, const juce::Image& image)
{
    clipviewwindow::keep("clipviewsettings", stem, image);
}

void clickAt(juce::Point<int> screen)
{
    uitest::xdotool({"mousemove", std::to_string(screen.x), std::to_string(screen.y)});
    uitest::xdotool({"sleep", "0.2"});
    uitest::xdotool({"click", "1"});
    uitest::xdotool({"sleep", "0.3"});
}

// A stereo clip of a 1 kHz tone over quiet noise.
std::shared_ptr<audio::AudioClip> toneClip()
{
    const int length = 48000 * 4;
    auto signal = cliptest::testSignal(2, length);
    for (int c = 0; c < 2; ++c)
    {
        float* samples = signal.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            samples[i] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0)) + 0.01f * samples[i];
    }
    return cliptest::makeClip(signal, 48000.0);
}

class ClipViewSettingsWindow : public clipviewwindow::RunningClipView
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override { return toneClip(); }

    ClipEditor& editor() { return view->getEditor(); }

    // Waits for the editor's next render after the call.
    void waitForRender(const std::function<void()>& change)
    {
        const int before = editor().getNumImagesDelivered();
        change();
        clipeditortest::pumpUntil([&] { return editor().getNumImagesDelivered() > before; }, 20000);
        uitest::pump(500);
    }

    // Clicks the view settings button; once the dialog is up, the user's
    // steps run on a thread of their own (touching the dialog only under the
    // message manager's lock). The dialog's title, empty when none opened.
    juce::String runDialog(const std::function<void(PropertyEditor&)>& steps)
    {
        std::atomic<bool> done{false};
        juce::String title;
        std::thread user([&] {
            PropertyEditor* dialog = nullptr;
            for (int i = 0; i < 300 && dialog == nullptr; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const juce::MessageManagerLock lock;
                for (int c = 0; c < juce::Desktop::getInstance().getNumComponents(); ++c)
                    if (auto* p = dynamic_cast<PropertyEditor*>(juce::Desktop::getInstance().getComponent(c));
                        p != nullptr && p->isShowing())
                        dialog = p;
                if (dialog != nullptr)
                    title = dialog->getName();
            }
            if (dialog != nullptr)
            {
                uitest::xdotool({"sleep", "0.5"});
                steps(*dialog);
            }
            // The dialog's modal loop runs inside the click's handling: one
            // still open (a click that went astray) is closed from here.
            if (!uitest::endModalsLeftOpen(10000))
                ADD_FAILURE() << "the dialog did not close";
            done = true;
        });
        juce::Point<int> button;
        button = view->getViewSettingsButton().getScreenBounds().getCentre();
        uitest::xdotool({"mousemove", std::to_string(button.x), std::to_string(button.y)});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::joinDriver(user, done);
        uitest::pump(500);
        return title;
    }

    static juce::Point<int> centreOf(juce::Component* c)
    {
        const juce::MessageManagerLock lock;
        return c != nullptr ? c->getScreenBounds().getCentre() : juce::Point<int>();
    }

    // Chooses the palette's choice in the dialog's palette list, as a pick
    // from the list does.
    static void choosePalette(PropertyEditor& dialog, const juce::String& text)
    {
        const juce::MessageManagerLock lock;
        for (const auto& row : dialog.getRows())
            if (row->getPropertyId() == audio::SpectrogramVisualizer::Palette)
                if (auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent()))
                    for (int i = 0; i < box->getNumItems(); ++i)
                        if (box->getItemText(i) == text)
                            box->setSelectedItemIndex(i, juce::sendNotificationSync);
    }

    juce::String storedSpectralSettings() { return settings().getValue("SPECTRAL-VIEW-SETTINGS"); }

    int palette() { return editor().getSpectrogramVisualizer().getIntProperty(audio::SpectrogramVisualizer::Palette, -1); }

};

// Pixels of the lane area inside and outside the selection.
struct Tints
{
    int greyOutside = 0, colouredOutside = 0, orangeInside = 0, otherInside = 0;
};

Tints tintsOf(const juce::Image& shot, juce::Rectangle<int> lanes, int selectionStart, int selectionEnd)
{
    Tints t;
    for (int y = lanes.getY() + 4; y < lanes.getBottom() - 4; y += 3)
        for (int x = lanes.getX() + 4; x < lanes.getRight() - 4; x += 3)
        {
            if (std::abs(x - selectionStart) < 4 || std::abs(x - selectionEnd) < 4)
                continue;
            const auto p = shot.getPixelAt(x, y);
            const int r = p.getRed(), g = p.getGreen(), b = p.getBlue();
            const bool grey = std::abs(r - g) <= 6 && std::abs(g - b) <= 6;
            // 0xEEAC18 at a third over grey: red over green over blue.
            const bool orange = r > g + 8 && g > b + 8;
            if (x > selectionStart && x < selectionEnd)
                ++(orange ? t.orangeInside : t.otherInside);
            else
                ++(grey ? t.greyOutside : t.colouredOutside);
        }
    return t;
}

TEST_F(ClipViewSettingsWindow, EachViewModeOpensItsDialogAndCancelReturnsNothing)
{
    struct Case
    {
        ClipEditor::ViewMode mode;
        const char* title;
        size_t rows;
    };
    for (const Case& c : {Case{ClipEditor::Spectrogram, "Spectral View Settings", 6},
                          Case{ClipEditor::Waveform, "Waveform View Settings", 3},
                          Case{ClipEditor::PitchDeviation, "Waveform View Settings", 3}})
    {
        SCOPED_TRACE(c.title);
        editor().setViewMode(c.mode);
        uitest::pump(300);
        size_t rows = 0;
        const auto title = runDialog([&](PropertyEditor& dialog) {
            {
                const juce::MessageManagerLock lock;
                rows = dialog.getRows().size();
            }
            clickAt(centreOf(dialog.getCancelButton()));
        });
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_TRUE(storedSpectralSettings().isEmpty()) << "a cancelled dialog stored settings";
}

TEST_F(ClipViewSettingsWindow, WhiteToBlackAppliedThenCancelledStaysOnScreenButNotInTheSettingsFile)
{
    waitForRender([&] {
        editor().setViewMode(ClipEditor::Spectrogram);
        editor().setViewTimeRange({0, clip->getLength()});
        editor().setSelection(Selection::fromTimeRange(48000, 96000));
    });
    const auto standard = uitest::screenshot(windowId);
    keep("standard", standard);
    ASSERT_EQ(palette(), 0);
    const auto lanesInWindow = [&] {
        return editor().getScreenBounds() - window().getScreenPosition();
    };
    const auto lanes = lanesInWindow();
    const int a = lanes.getX() + editor().timeToX(48000), b = lanes.getX() + editor().timeToX(96000);
    {
        // The standard palette is coloured and its selection whitish.
        ASSERT_TRUE(standard.isValid());
        const auto t = tintsOf(standard, lanes, a, b);
        EXPECT_GT(t.colouredOutside, t.greyOutside);
        EXPECT_GT(t.otherInside, t.orangeInside);
    }

    const int rendersBefore = editor().getNumImagesDelivered();
    juce::Image applied;
    const auto title = runDialog([&](PropertyEditor& dialog) {
        choosePalette(dialog, "White to black");
        clickAt(centreOf(dialog.getApplyButton()));
        uitest::xdotool({"sleep", "1.5"});
        applied = uitest::screenshot("root");
        clickAt(centreOf(dialog.getCancelButton()));
    });
    ASSERT_EQ(title, "Spectral View Settings");
    keep("applied", applied);
    EXPECT_GT(editor().getNumImagesDelivered(), rendersBefore) << "Apply did not render again";
    EXPECT_EQ(palette(), 6) << "the applied value left the view";

    // Not stored, neither in memory nor in the file.
    EXPECT_FALSE(storedSpectralSettings().contains("PALETTE=\"6\"")) << storedSpectralSettings();
    settings().saveIfNeeded();
    const auto file = settings().getFile().loadFileAsString();
    EXPECT_FALSE(file.contains("PALETTE=&quot;6&quot;") || file.contains("PALETTE=\"6\"")) << file;

    // On screen: grey outside the selection, orange inside.
    waitForRender([&] { editor().updateVisualization(); });
    const auto shot = uitest::screenshot(windowId);
    keep("white-to-black", shot);
    ASSERT_TRUE(shot.isValid());
    ASSERT_EQ(lanesInWindow(), lanes);
    // The lane frames, the cursor and the tone's line stay coloured or dark.
    const auto t = tintsOf(shot, lanes, a, b);
    EXPECT_GT(t.greyOutside, 8 * std::max(1, t.colouredOutside))
        << "outside: " << t.greyOutside << " grey, " << t.colouredOutside << " coloured";
    EXPECT_GT(t.orangeInside, 5 * std::max(1, t.otherInside))
        << "inside: " << t.orangeInside << " orange, " << t.otherInside << " other";
    EXPECT_EQ(editor().getSpectralSelectionColour(), juce::Colour(0x55EEAC18));
}

TEST_F(ClipViewSettingsWindow, OKStoresTheSettingsThatTheNextViewStartsWith)
{
    editor().setViewMode(ClipEditor::Spectrogram);
    uitest::pump(300);
    runDialog([&](PropertyEditor& dialog) {
        choosePalette(dialog, "Black to white");
        clickAt(centreOf(dialog.getOkButton()));
    });
    EXPECT_EQ(palette(), 7);
    EXPECT_TRUE(storedSpectralSettings().contains("PALETTE=\"7\"")) << storedSpectralSettings();
    EXPECT_TRUE(settings().getValue("WAVEFORM-VIEW-SETTINGS").isNotEmpty());
    EXPECT_TRUE(settings().getValue("PITCHDEVIATION-VIEW-SETTINGS").isNotEmpty());
    ClipDocumentView next("next.wav", toneClip());
    EXPECT_EQ(next.getEditor().getSpectrogramVisualizer().getIntProperty(audio::SpectrogramVisualizer::Palette, -1),
              7);
}
} // namespace
} // namespace velk
