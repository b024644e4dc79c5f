// velk-devicegallery: the audio device settings page or the plug-in manager
// in a window, for tests that drive them with real input and photograph
// them.
//
//   velk-devicegallery --scene devicepage|channelmap --title T
//   velk-devicegallery --scene pluginmanager --title T --vst3 FOLDER
//                      --validator PROGRAM [--extra NAME,NAME]
//
// The device page works on the JACK server named by JACK_DEFAULT_SERVER;
// "channelmap" opens its output channel-map dialog as well.
// The plug-in manager scans FOLDER for VST3 plug-ins through the validator
// at start ("Scan for changes"), after the extra names are put on the
// blacklist. Standard output, one line each: "ready"; for the manager
// "table X Y W H ROWHEIGHT HEADERHEIGHT" (the table in the window),
// "rows NAME|NAME|..." after the scan and after each change of the list, and
// "status TEXT" whenever the status line changed.

#include "GalleryApplication.h"
#include "core/LanguageCode.h"
#include "engine/AudioIO.h"
#include "engine/HostedPluginFormats.h"
#include "engine/ui/AudioDeviceSettingsComponent.h"
#include "engine/ui/PlugInManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
using velk::uitest::say;

class ManagerScene : public juce::Component, private juce::ChangeListener, private juce::Timer
{
public:
    ManagerScene(juce::AudioPluginFormatManager& formats, juce::KnownPluginList& known, const juce::File& vst3,
                 const juce::File& validator)
        : manager(formats, known, nullptr, &editing)
    {
        auto& scanner = manager.getScanner();
        for (int i = 0; i < formats.getNumFormats(); ++i)
            scanner.setSearchPath(i, {});
        scanner.setSearchPath(manager.getVst3FormatIndex(), juce::FileSearchPath(vst3.getFullPathName()));
        scanner.setValidatorProgram(validator);
        auto limit = std::make_shared<velk::PropertyContainer>();
        limit->setProperty(velk::audio::PlugInScanner::maxValidationTimeSetting, 3.0, false);
        scanner.setEditingSettings(limit);
        manager.setInfoBox([](const juce::String& title, const juce::String& text) {
            say("box " + title + " | " + text.replace("\n", " "));
        });
        manager.addChangeListener(this);
        addAndMakeVisible(manager);
        setSize(800, 600);
        startTimer(20);
    }
    ~ManagerScene() override
    {
        stopTimer();
        manager.removeChangeListener(this);
    }

    void resized() override { manager.setBounds(getLocalBounds()); }

    void describeTable()
    {
        auto& table = manager.getTable();
        const auto r = table.getBoundsInParent();
        say("table " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " "
            + juce::String(r.getHeight()) + " " + juce::String(table.getRowHeight()) + " "
            + juce::String(table.getHeader().getHeight()));
    }

    // Before the manager, which reads it.
    velk::PropertyContainer editing;
    velk::audio::PlugInManager manager;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override
    {
        juce::StringArray names;
        for (int r = 0; r < manager.getNumRows(); ++r)
            names.add(manager.getCellText(r, 1));
        const auto line = "rows " + names.joinIntoString("|");
        if (line != last && manager.getScanButton().isEnabled())
            say(line);
        last = line;
    }

    void timerCallback() override
    {
        const auto status = manager.getStatusLabel().getText();
        if (status != lastStatus)
            say("status " + status);
        lastStatus = status;
    }

    juce::String last, lastStatus;
};

class Gallery : public velk::uitest::GalleryApplication
{
public:
    Gallery() : GalleryApplication("velk-devicegallery") {}

private:
    std::unique_ptr<juce::Component> createScene(const velk::uitest::GalleryArguments& arguments) override
    {
        for (const auto& name : arguments.getNames())
            if (!juce::StringArray{"--scene", "--title", "--vst3", "--validator", "--extra"}.contains(name))
                return refuse("unknown option " + name);
        const auto scene = arguments.get("--scene");
        if (scene == "devicepage" || scene == "channelmap")
        {
            devices = std::make_unique<juce::AudioDeviceManager>();
            devices->addAudioDeviceType(
                std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
            devices->addAudioDeviceType(
                std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
            auto setup = std::make_unique<juce::XmlElement>("AUDIO-IO");
            auto* device = setup->createNewChildElement("DEVICESETUP");
            device->setAttribute("deviceType", "JACK");
            device->setAttribute("audioOutputDeviceName", "system");
            device->setAttribute("audioInputDeviceName", "system");
            audio = std::make_unique<velk::audio::AudioIO>(*devices, std::move(setup));
            audio->setErrorReporter([](const std::string& t, const std::string& m) { say("error " + t + ": " + m); });
            auto page = std::make_unique<velk::audio::AudioDeviceSettingsComponent>(*audio, nullptr,
                                                                                   velk::PropertyEditor::window);
            // The channel-map dialog of the output, run modally once the window shows.
            if (scene == "channelmap")
                juce::MessageManager::callAsync(
                    [raw = juce::Component::SafePointer<velk::audio::AudioDeviceSettingsComponent>(page.get())] {
                        if (raw != nullptr)
                            raw->showChannelMap(false);
                    });
            return page;
        }
        if (scene == "pluginmanager")
        {
            velk::audio::hosting::addPlatformFormats(formats, juce::FileSearchPath());
            for (const auto& name : juce::StringArray::fromTokens(arguments.get("--extra"), ",", ""))
                if (name.isNotEmpty())
                    known.addToBlacklist("/nowhere/" + name);
            return std::make_unique<ManagerScene>(formats, known, juce::File(arguments.get("--vst3")),
                                                  juce::File(arguments.get("--validator")));
        }
        return refuse("unknown scene " + scene);
    }

    void prepareWindow(velk::uitest::TestWindow&, juce::Component& scene) override
    {
        if (auto* manager = dynamic_cast<ManagerScene*>(&scene))
        {
            manager->describeTable();
            manager->manager.buttonClicked(&manager->manager.getScanButton());
        }
    }

    void release() override
    {
        audio = nullptr;
        devices = nullptr;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<juce::AudioDeviceManager> devices;
    std::unique_ptr<velk::audio::AudioIO> audio;
};
} // namespace

START_JUCE_APPLICATION(Gallery)
