// velk-cdprojectgallery: a CD project tab alone in a 1000 x 600 window at
// the screen's origin, with the dark theme, for the window tests to measure
// and photograph.
//
//   velk-cdprojectgallery --title T [--track FILE [--pause SECONDS] [--isrc TEXT]]...
//                         [--bounds F]
//   velk-cdprojectgallery --title T --import CUE [--select ROW]... [--bounds F]
//
// Each --track imports the file at the end; --pause and --isrc set that
// track's. Prints "ready" once the view is on screen (after writing the
// named children's bounds to F); reported errors print as "error TEXT".

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "multitrack/views/CdProjectView.h"
#include "ui/tests/support/GalleryApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using namespace velk;

using uitest::say;

struct TrackArgument
{
    juce::String file, pause, isrc;
};

class CdProjectGallery : public uitest::GalleryApplication
{
public:
    CdProjectGallery() : GalleryApplication("velk-cdprojectgallery") { saysReadyItself = true; }

private:
    std::unique_ptr<juce::Component> createScene(const uitest::GalleryArguments& arguments) override
    {
        // Tracks repeat, each with its own pause and code.
        std::vector<TrackArgument> tracks;
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); ++i)
        {
            if (args[i] == "--title" || args[i] == "--bounds" || args[i] == "--import" || args[i] == "--select")
                ++i;
            else if (args[i] == "--track")
                tracks.push_back({args[++i], {}, {}});
            else if (args[i] == "--pause" && !tracks.empty())
                tracks.back().pause = args[++i];
            else if (args[i] == "--isrc" && !tracks.empty())
                tracks.back().isrc = args[++i];
        }
        boundsFile = arguments.get("--bounds");
        BaseApplication::errorHook = [](const juce::String& text) { say("error " + text); };
        // The CD import dialog over a disc image instead, with rows selected.
        if (const auto image = arguments.get("--import"); image.isNotEmpty())
        {
            auto dialog = std::make_unique<ExtractCDAudioComponent>(nullptr, juce::StringArray(image));
            dialog->deviceComboBox.setSelectedId(1, juce::dontSendNotification);
            dialog->showTracksOfSelectedDevice();
            for (int i = 0; i + 1 < args.size(); ++i)
                if (args[i] == "--select")
                    dialog->trackTable.selectRow(args[i + 1].getIntValue(), false, false);
            return dialog;
        }
        formats.registerDefaultFileFormats();

        auto view = std::make_unique<CdLayoutDocumentView>("CD Project 1", &formats);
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
        return view;
    }

    void announce(juce::Component& scene) override
    {
        juce::Timer::callAfterDelay(400, [view = juce::Component::SafePointer<juce::Component>(&scene),
                                          bounds = boundsFile] {
            if (view == nullptr)
                return;
            if (bounds.isNotEmpty() && dynamic_cast<ExtractCDAudioComponent*>(view.getComponent()) != nullptr)
            {
                // The dialog's own children: its bar holds a second "cancelButton".
                juce::DynamicObject::Ptr all(new juce::DynamicObject());
                for (auto* c : view->getChildren())
                    if (c->getName().isNotEmpty())
                        all->setProperty(c->getName(), juce::Array<juce::var>{c->getX(), c->getY(), c->getWidth(),
                                                                                c->getHeight()});
                juce::File(bounds).replaceWithText(juce::JSON::toString(juce::var(all.get())));
            }
            else if (bounds.isNotEmpty())
                uitest::dumpNamedBounds(*view, juce::File(bounds));
            say("ready");
        });
    }

    void stop() override { BaseApplication::errorHook = nullptr; }

    files::MediaFileFormatManager formats;
    juce::String boundsFile;
};
} // namespace

START_JUCE_APPLICATION(CdProjectGallery)
