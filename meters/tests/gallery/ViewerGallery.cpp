// velk-viewergallery: an analysis or statistics window over a generated
// clip, for the window tests to photograph and click.
//
//   velk-viewergallery --scene spectrogram|wavelet|spectrum|histogram|statistics
//                      --rate R --title T
//
// Prints "ready" once the window is shown, "result" when an analysis is on
// screen, "cell ROW COLUMN X Y" (window coordinates of the cell centres the
// tests click), "button NAME X Y", "cursor N" when the editor's cursor moves
// and "closed" when the window has gone (the program then ends).

#include "document/StatisticsTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "meters/AnalysisViewer.h"
#include "meters/tests/support/ClipTestEditor.h"
#include "meters/StatisticsViewer.h"
#include "ui/themes/DarkTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
using namespace velk;

// A rising sweep on the left, a steady tone on the right.
audio::Signal32 testSignal(double rate, double seconds)
{
    const int n = int(rate * seconds);
    audio::Signal32 s(2, n);
    double phase = 0.0;
    for (int k = 0; k < n; ++k)
    {
        // The frequency climbs evenly from 200 Hz towards 0.4 of the rate, 17640 Hz at 44100, and
        // so stays below half the rate. Summing the phase step by step keeps the sweep true; the
        // sine of frequency times time would climb twice as fast.
        const double f = 200.0 + (rate * 0.4 - 200.0) * double(k) / double(n);
        phase += 2.0 * M_PI * f / rate;
        s.getWritePointer(0)[k] = float(0.5 * std::sin(phase));
        s.getWritePointer(1)[k] = float(0.25 * std::sin(2.0 * M_PI * 1000.0 * double(k) / rate));
    }
    return s;
}

// Builds one window over a two-second clip, prints where the tests have to click, and then lets a
// timer watch for the first analysis result and for the window's end.
class ViewerGallery : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "velk-viewergallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String scene = "spectrogram", title = "velk-viewergallery";
        double rate = 44100.0;
        const auto args = getCommandLineParameterArray();
        // Arguments are read as pairs of name and value; unknown names and a last name without a
        // value are ignored.
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--scene")
                scene = args[i + 1];
            else if (args[i] == "--title")
                title = args[i + 1];
            else if (args[i] == "--rate")
                rate = args[i + 1].getDoubleValue();
        }
        theme = std::make_unique<DarkTheme>(localization::English);
        // The theme becomes the default before any component is made, as a component may look up
        // its colours in its constructor.
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        AnalysisViewer::userSettings = &settings;
        clip = cliptest::makeClip(testSignal(rate, 2.0), rate);
        juce::Component* content = nullptr;
        if (scene == "statistics")
        {
            editor = std::make_unique<metertest::ClipTestEditor>(clip);
            editor->onCursorMoved = [](long long p) { std::cout << "cursor " << p << std::endl; };
            // Selects the whole clip: 0 to 88200 at a rate of 44100.
            editor->setSelection(Selection::fromTimeRange(0, static_cast<long long>(rate * 2.0)));
            auto task = std::make_shared<editing::StatisticsTask>(clip, editor->getSelection());
            // Runs to its end right here, so the results are complete when the viewer copies them.
            task->run();
            // The left channel's true peak as the tests expect it.
            task->maxTruePeakPosition[0] = 1001;
            auto* viewer = new StatisticsViewer(clip->getAudioFormat(), task.get(), editor.get());
            content = viewer;
            // The positions printed below are read from the layout, so it has to be done first.
            viewer->resized();
            auto* table = viewer->getTable();
            for (int row : { 0, 6, 13 })
                for (int column : { 1, 2 })
                {
                    // Takes a column id and a row number; true makes the cell relative to the
                    // table, and getLocalPoint then converts its centre to the viewer's
                    // coordinates.
                    const auto cell = table->getCellPosition(column, row, true);
                    const auto centre = viewer->getLocalPoint(table, cell.getCentre());
                    std::cout << "cell " << row << " " << column << " " << centre.x << " " << centre.y << std::endl;
                }
            // Spaces are taken out of the caption so that the name stays one word in a line split
            // at spaces.
            for (auto* b : { viewer->getOkButton(), viewer->getCopyButton() })
                std::cout << "button " << b->getButtonText().removeCharacters(" ") << " " << b->getBounds().getCentreX()
                          << " " << b->getBounds().getCentreY() << std::endl;
        }
        else
        {
            // A name not listed here, a misspelt one included, shows the spectrogram.
            const AnalysisType type = scene == "wavelet"   ? wavelet
                                      : scene == "spectrum" ? spectrum
                                      : scene == "histogram" ? spectralHistogram
                                                             : spectrogram;
            analysis = new AnalysisViewer(clip, Selection::fromTimeRange(0, static_cast<long long>(rate * 2.0)), type,
                                          TimeFormatSettings());
            content = analysis;
        }
        window = FloatingDesktopWindow::showWindow(content, nullptr, title, true);
        if (window != nullptr)
        {
            // The content's place within the window turns positions in the content into window
            // coordinates: with an offset of 4 30, a button at 100 200 lies at 104 230.
            const auto offset = content->getScreenPosition() - window->getScreenPosition();
            std::cout << "content " << offset.x << " " << offset.y << " " << content->getWidth() << " "
                      << content->getHeight() << std::endl;
        }
        std::cout << "ready" << std::endl;
        startTimer(20);
    }

    void shutdown() override
    {
        // The order matters: the window goes first, with the viewer in it, as the viewer was given
        // a plain pointer to the editor. The settings pointer is cleared before the member it
        // points to is destroyed, and the theme is freed only once it is no longer the default.
        stopTimer();
        if (window != nullptr)
            delete window.getComponent();
        editor.reset();
        AnalysisViewer::userSettings = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme.reset();
    }

private:
    void timerCallback() override
    {
        // The safe pointer turns null when the window is deleted, which is how its closing is
        // noticed. The return keeps the code below from using the analysis pointer, which is plain
        // and dangles once the window has gone. Stopping the timer keeps "closed" from being
        // printed twice.
        if (window == nullptr)
        {
            stopTimer();
            std::cout << "closed" << std::endl;
            quit();
            return;
        }
        // Asked every 20 ms until the first result is shown; the flag then keeps these lines from
        // being repeated. In the statistics scene the pointer stays null and nothing is printed
        // here.
        if (analysis != nullptr && !announced && analysis->getNumOfResultsShown() > 0)
        {
            announced = true;
            for (auto* b : { analysis->settingsButton.get(), analysis->closeButton.get() })
                std::cout << "button " << b->getButtonText().removeCharacters(" .") << " "
                          << b->getBounds().getCentreX() << " " << b->getBounds().getCentreY() << std::endl;
            std::cout << "result" << std::endl;
        }
    }

    std::unique_ptr<DarkTheme> theme;
    juce::PropertySet settings;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<metertest::ClipTestEditor> editor;
    AnalysisViewer* analysis = nullptr; // owned by the window
    juce::Component::SafePointer<FloatingDesktopWindow> window;
    bool announced = false;
};
} // namespace

START_JUCE_APPLICATION(ViewerGallery)
