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
#include "GuiTestSupport.h"
#include "core/LanguageCode.h"
#include "engine/AudioIO.h"
#include "formats/MediaFileFormatManager.h"
#include "ui/themes/DarkTheme.h"
#include "workspace/MediaFileBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>
#include <memory>

namespace
{
using velk::editing::properties::_gPropertiesContainer;

void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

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

using Window = velk::uitest::TestWindow;

class Gallery : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "velk-browsergallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        juce::String title = "velk-browsergallery", folderPath, controlPath;
        int width = 800, height = 400;
        bool multiple = false, jack = false;
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            const juce::String key = args[i], value = args[i + 1];
            if (key == "--folder")
                folderPath = value;
            else if (key == "--title")
                title = value;
            else if (key == "--size")
            {
                width = value.upToFirstOccurrenceOf("x", false, false).getIntValue();
                height = value.fromFirstOccurrenceOf("x", false, false).getIntValue();
            }
            else if (key == "--multiple")
                multiple = value == "1";
            else if (key == "--jack")
                jack = value == "1";
            else if (key == "--control")
                controlPath = value;
            else if (key != "--scene")
            {
                std::cerr << "velk-browsergallery: unknown option " << key << std::endl;
                setApplicationReturnValue(2);
                quit();
                return;
            }
        }
        if (width <= 0 || height <= 0)
        {
            std::cerr << "velk-browsergallery: bad size" << std::endl;
            setApplicationReturnValue(2);
            quit();
            return;
        }
        if (folderPath.isNotEmpty())
            _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, folderPath.toStdString(),
                                              false);
        formats.registerDefaultFileFormats();
        theme = std::make_unique<velk::DarkTheme>(velk::localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());

        if (jack)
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

        auto scene = std::make_unique<Scene>(formats, audio.get(), multiple,
                                             controlPath.isNotEmpty() ? juce::File(controlPath) : juce::File());
        scene->setSize(width, height);
        auto* raw = scene.get();
        window = std::make_unique<Window>(title);
        window->setContentOwned(scene.release(), true);
        markers = std::make_unique<velk::uitest::MarkerKeys>(
            [shown = juce::Component::SafePointer<Scene>(raw)] {
                if (shown != nullptr)
                    shown->reportChanges();
            });
        window->addKeyListener(markers.get());
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        raw->describeList();
        say("ready");
    }

    void shutdown() override
    {
        window = nullptr;
        markers = nullptr;
        audio = nullptr;
        devices = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme = nullptr;
    }

    void systemRequestedQuit() override { velk::stopMessageLoop(); }

private:
    velk::files::MediaFileFormatManager formats;
    std::unique_ptr<velk::DarkTheme> theme;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<velk::audio::AudioIO> audio;
    std::unique_ptr<velk::uitest::MarkerKeys> markers;
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
