// velk-browsergallery: the media file browser in a window, for tests that
// drive it with real input and photograph it.
//
//   velk-browsergallery --folder PATH --size WxH --title T [--multiple 1]
//                       [--jack 1] [--control FILE]
//
// The browser opens in PATH (through the stored last folder) at the left of
// the window; a drop target fills the rest. With --jack the previews play
// through the audio engine on the JACK server named by JACK_DEFAULT_SERVER.
// Standard output, one line each: "ready", "list X Y W H ROWHEIGHT" (the
// list's bounds in the window), "rows N FOLDER" after each change of the
// list, "selection R,R,..." and "preview ROW" when they change, "selected
// PATH" for files handed to the listeners, "dropped JSON" for what the drop
// target receives, "marker N" for the marker key (after the lines of what
// changed before it). Lines written to the control file are commands:
// "recreate" deletes the browser ("stored VALUE": the stored last folder) and
// makes a new one ("opened FOLDER"); "buttons" lists the text buttons and
// text fields of the other windows ("button TEXT X Y W H", "editor X Y W H",
// screen coordinates); "quit" ends the program.

#include "core/AsyncNotifications.h"
#include "GalleryApplication.h"
#include "core/LanguageCode.h"
#include "engine/AudioIO.h"
#include "formats/MediaFileFormatManager.h"
#include "workspace/MediaFileBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace
{
using velk::editing::properties::_gPropertiesContainer;

using velk::uitest::say;

class DropTarget : public juce::Component, public juce::DragAndDropTarget
{
public:
    bool isInterestedInDragSource(const SourceDetails&) override { return true; }
    void itemDropped(const SourceDetails& details) override
    {
        say("dropped " + juce::JSON::toString(details.description, true));
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff303038)); }
};

class Scene : public juce::Component,
              public juce::DragAndDropContainer,
              private MediaFileBrowser::Listener,
              private juce::Timer
{
public:
    Scene(velk::files::MediaFileFormatManager& f, velk::audio::AudioIO* a, bool m, juce::File c)
        : formats(f), audio(a), multiple(m), control(std::move(c))
    {
        addAndMakeVisible(target);
        makeBrowser();
        startTimer(40);
    }
    ~Scene() override
    {
        stopTimer();
        browser = nullptr;
    }

    void resized() override
    {
        const int w = std::min(600, getWidth());
        browser->setBounds(0, 0, w, getHeight());
        target.setBounds(w, 0, getWidth() - w, getHeight());
    }

    void describeList()
    {
        auto& list = browser->getFileList();
        const auto r = getLocalArea(&list, list.getLocalBounds());
        say("list " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
            + juce::String(r.getHeight()) + " " + juce::String(list.getRowHeight()));
    }

    // Prints the lines of what changed since the last look.
    void reportChanges()
    {
        if (browser == nullptr)
            return;
        if (!browser->isStillLoading()
            && (browser->getNumRows() != rows || browser->getCurrentFolder() != folder))
        {
            rows = browser->getNumRows();
            folder = browser->getCurrentFolder();
            say("rows " + juce::String(rows) + " " + folder.getFullPathName());
        }
        if (browser->getPlayingRow() != playing)
        {
            playing = browser->getPlayingRow();
            say("preview " + juce::String(playing));
        }
        juce::StringArray rowsSelected;
        const auto set = browser->getFileList().getSelectedRows();
        for (int i = 0; i < set.size(); ++i)
            rowsSelected.add(juce::String(set[i]));
        const juce::String now = rowsSelected.joinIntoString(",");
        if (now != selection)
        {
            selection = now;
            say("selection " + now);
        }
    }

private:
    void makeBrowser()
    {
        browser = std::make_unique<MediaFileBrowser>(&formats, audio);
        browser->setMultipleSelectionEnabled(multiple);
        browser->addListener(this);
        addAndMakeVisible(*browser);
        if (getWidth() > 0)
            resized();
        rows = -1;
        playing = -2;
        selection = "-";
    }

    void fileSelected(const juce::File& file) override { say("selected " + file.getFullPathName()); }

    void timerCallback() override
    {
        if (control != juce::File() && control.existsAsFile())
        {
            juce::StringArray commands;
            control.readLines(commands);
            control.deleteFile();
            for (const auto& command : commands)
                run(command.trim());
            if (browser == nullptr)
                return;
        }
        reportChanges();
    }

    void run(const juce::String& command)
    {
        if (command == "recreate")
        {
            browser = nullptr;
            say("stored " + juce::String::fromUTF8(
                                _gPropertiesContainer
                                    .getProperty<std::string>(MediaFileBrowser::lastMediaFolderSettingId, {})
                                    .c_str()));
            makeBrowser();
            say("opened " + browser->getCurrentFolder().getFullPathName());
        }
        else if (command == "buttons")
        {
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
            {
                auto* top = desktop.getComponent(i);
                if (top == nullptr || top == getTopLevelComponent())
                    continue;
                std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
                    auto bounds = [](juce::Component& x) {
                        const auto r = x.getScreenBounds();
                        return juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth())
                               + " " + juce::String(r.getHeight());
                    };
                    if (auto* b = dynamic_cast<juce::TextButton*>(&c); b != nullptr && b->isShowing())
                        say("button " + b->getButtonText() + " " + bounds(*b));
                    if (auto* e = dynamic_cast<juce::TextEditor*>(&c); e != nullptr && e->isShowing())
                        say("editor " + bounds(*e));
                    for (auto* child : c.getChildren())
                        walk(*child);
                };
                walk(*top);
            }
            say("buttons done");
        }
        else if (command == "quit")
            velk::stopMessageLoop();
    }

    velk::files::MediaFileFormatManager& formats;
    velk::audio::AudioIO* audio;
    bool multiple;
    juce::File control;
    DropTarget target;
    std::unique_ptr<MediaFileBrowser> browser;
    int rows = -1, playing = -2;
    juce::File folder;
    juce::String selection = "-";
};

class Gallery : public velk::uitest::GalleryApplication
{
public:
    Gallery() : GalleryApplication("velk-browsergallery") {}

private:
    std::unique_ptr<juce::Component> createScene(const velk::uitest::GalleryArguments& arguments) override
    {
        for (const auto& name : arguments.getNames())
            if (!juce::StringArray{"--folder", "--title", "--size", "--multiple", "--jack", "--control", "--scene"}
                     .contains(name))
                return refuse("unknown option " + name);
        const auto size = arguments.getSize("--size", {800, 400});
        if (size.x <= 0 || size.y <= 0)
            return refuse("bad size");
        if (const auto folder = arguments.get("--folder"); folder.isNotEmpty())
            _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, folder.toStdString(), false);
        formats.registerDefaultFileFormats();

        if (arguments.get("--jack") == "1")
        {
            devices = std::make_unique<juce::AudioDeviceManager>();
            devices->addAudioDeviceType(
                std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
            auto setup = std::make_unique<juce::XmlElement>("AUDIO-IO");
            auto* device = setup->createNewChildElement("DEVICESETUP");
            device->setAttribute("deviceType", "JACK");
            device->setAttribute("audioOutputDeviceName", "system");
            device->setAttribute("audioInputDeviceName", "system");
            audio = std::make_unique<velk::audio::AudioIO>(*devices, std::move(setup));
            audio->setErrorReporter([](const std::string& t, const std::string& m) { say("error " + t + ": " + m); });
        }

        const auto control = arguments.get("--control");
        auto scene = std::make_unique<Scene>(formats, audio.get(), arguments.get("--multiple") == "1",
                                             control.isNotEmpty() ? juce::File(control) : juce::File());
        scene->setSize(size.x, size.y);
        return scene;
    }

    void prepareWindow(velk::uitest::TestWindow& window, juce::Component& scene) override
    {
        markers = std::make_unique<velk::uitest::MarkerKeys>(
            [shown = juce::Component::SafePointer<Scene>(dynamic_cast<Scene*>(&scene))] {
                if (shown != nullptr)
                    shown->reportChanges();
            });
        window.addKeyListener(markers.get());
    }

    void announce(juce::Component& scene) override { static_cast<Scene&>(scene).describeList(); }

    void release() override
    {
        markers = nullptr;
        audio = nullptr;
        devices = nullptr;
    }

    velk::files::MediaFileFormatManager formats;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<velk::audio::AudioIO> audio;
    std::unique_ptr<velk::uitest::MarkerKeys> markers;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
