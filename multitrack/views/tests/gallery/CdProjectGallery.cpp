// velk-cdprojectgallery: a CD project tab alone in a 1000 x 600 window at
// the screen's origin, with the dark theme, for the window tests to measure
// and photograph.
//
//   velk-cdprojectgallery --title T [--track FILE [--pause SECONDS] [--isrc TEXT]]...
//                         [--bounds F]
//
// Each --track imports the file at the end; --pause and --isrc set that
// track's. Prints "ready" once the view is on screen (after writing the
// named children's bounds to F); reported errors print as "error TEXT".

#include "Applications/Tessiva/BaseApplication.h"
#include "multitrack/views/CdProjectView.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
using namespace velk;

void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

struct TrackArgument
{
    juce::String file, pause, isrc;
};

class CdProjectGallery : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-cdprojectgallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String title = "velk-cdprojectgallery", boundsFile;
        std::vector<TrackArgument> tracks;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); ++i)
        {
            if (args[i] == "--title")
                title = args[++i];
            else if (args[i] == "--bounds")
                boundsFile = args[++i];
            else if (args[i] == "--track")
                tracks.push_back({args[++i], {}, {}});
            else if (args[i] == "--pause" && !tracks.empty())
                tracks.back().pause = args[++i];
            else if (args[i] == "--isrc" && !tracks.empty())
                tracks.back().isrc = args[++i];
        }
        BaseApplication::errorHook = [](const juce::String& text) { say("error " + text); };
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        formats.registerDefaultFileFormats();

        view = std::make_unique<CdLayoutDocumentView>("CD Project 1", &formats);
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            view->importAudioFiles({juce::File(tracks[i].file)}, -1);
            if (int(i) >= view->trackTable.getNumRows())
                continue;
            if (tracks[i].pause.isNotEmpty())
            {
                view->trackTable.selectRow(int(i));
                view->trackTable.setPauseOfSelection(int(i), tracks[i].pause);
            }
            if (tracks[i].isrc.isNotEmpty())
                view->trackTable.setIsrc(int(i), tracks[i].isrc);
        }
        view->trackTable.deselectAllRows();
        view->setSize(1000, 600);
        window = std::make_unique<uitest::TestWindow>(title);
        window->setContentNonOwned(view.get(), true);
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        juce::Timer::callAfterDelay(400, [this, boundsFile] {
            if (boundsFile.isNotEmpty())
                uitest::dumpNamedBounds(*view, juce::File(boundsFile));
            say("ready");
        });
    }

    void shutdown() override
    {
        BaseApplication::errorHook = nullptr;
        window.reset();
        view.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

private:
    std::unique_ptr<DarkTheme> theme;
    files::MediaFileFormatManager formats;
    std::unique_ptr<CdLayoutDocumentView> view;
    std::unique_ptr<uitest::TestWindow> window;
};
} // namespace

START_JUCE_APPLICATION(CdProjectGallery)
