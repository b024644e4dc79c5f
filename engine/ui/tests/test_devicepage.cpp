// The audio device settings page on a private JACK server with the dummy
// driver (48 kHz, period 256) and on a hinted ALSA PCM of a private HOME:
// its rows, what apply stores under "AUDIOSETUP" (checked with xmllint),
// the channel-map dialog, failures, and what happens to the device while
// the page is open.

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/AudioDeviceSettingsComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace
{
using namespace velk::jacktest;
using velk::BasePropertyUiElement;
using velk::PropertyEditor;
using velk::TabbedPropertyEditor;
using velk::audio::AudioDeviceSettingsComponent;
using velk::audio::AudioIO;
using velk::audio::PlaybackState;
using velk::audio::SpeakerId;
using Range = velk::types::Range<int64_t>;

// A private HOME with an .asoundrc that hints a PCM of type null (it opens
// and takes audio) and one on a card that does not exist (it never opens).
// Set once, before ALSA first reads its configuration in this process.
class AlsaHome
{
public:
    // The static object is built on the first call only, so the file is written and HOME set once
    // per process, however many tests call this.
    static AlsaHome& get()
    {
        static AlsaHome home;
        return home;
    }

private:
    AlsaHome()
    {
        std::ofstream rc(folder.file(".asoundrc"));
        rc << "pcm.velknull {\n type null\n hint { show on description \"Velk null PCM\" }\n}\n"
              "pcm.velkbroken {\n type hw\n card 57\n hint { show on description \"Velk broken PCM\" }\n}\n";
        // Closed before HOME points here, so that ALSA finds the complete file on disk.
        rc.close();
        ::setenv("HOME", folder.path().c_str(), 1);
    }
    // Owned by the static object, so the folder stays until the process ends and later reads by
    // ALSA still find it.
    TempFolder folder;
};

// The text of the control in the row labelled `label` ("" when none).
juce::Component* controlOf(PropertyEditor& page, const juce::String& label)
{
    // The labels on the page end in a colon, so "Buffer size" finds the row "Buffer size:". Rows
    // without a label, such as the button rows, are passed over, and the first match is returned.
    for (const auto& row : page.getRows())
        if (auto* l = row->getLabelComponent(); l != nullptr)
            if (auto* text = dynamic_cast<juce::Label*>(l); text != nullptr && text->getText() == label + ":")
                return row->getControlComponent();
    // The helpers that take the result accept null, because a dynamic_cast of a null pointer gives
    // null again.
    return nullptr;
}

// Gives an empty list for null or for a control that is not a choice box, so a missing row shows
// up as a failed comparison and not as a crash.
juce::StringArray itemsOf(juce::Component* control)
{
    juce::StringArray items;
    if (auto* box = dynamic_cast<juce::ComboBox*>(control))
        for (int i = 0; i < box->getNumItems(); ++i)
            items.add(box->getItemText(i));
    return items;
}

// Lists the label texts, with their colons, in row order. Rows without a label leave no gap in the
// list.
juce::StringArray labelsOf(PropertyEditor& page)
{
    juce::StringArray labels;
    for (const auto& row : page.getRows())
        if (auto* l = dynamic_cast<juce::Label*>(row->getLabelComponent()))
            labels.add(l->getText());
    return labels;
}

// A button row is recognised by having no label and a button as its control.
int buttonRows(PropertyEditor& page)
{
    int count = 0;
    for (const auto& row : page.getRows())
        if (row->getLabelComponent() == nullptr && dynamic_cast<juce::Button*>(row->getControlComponent()) != nullptr)
            ++count;
    return count;
}

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

// Each test runs its own server, device manager, engine and settings file, so nothing a test
// applies or stores reaches the next one. The page's errors are collected for the tests to check.
class DevicePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before anything that uses ALSA in this process, as HOME must be set when
        // ALSA reads its configuration.
        AlsaHome::get();
        server = std::make_unique<JackServer>(48000, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        manager = std::make_unique<juce::AudioDeviceManager>();
        // The order in which the two types are added is the order in the "Driver type" row, and
        // the indexes from typeIndex count in it.
        manager->addAudioDeviceType(
            std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
        manager->addAudioDeviceType(
            std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
        io = std::make_unique<AudioIO>(*manager, jackSetup());
        // Silences the engine's own reports. The page gets a separate reporter in makePage, and
        // only that one fills the error list.
        io->setErrorReporter([](const std::string&, const std::string&) {});
        ASSERT_TRUE(io->initialize()) << io->getLastError();
        settings = std::make_unique<juce::PropertiesFile>(juce::File(folder.file("settings.xml")), fileOptions());
    }
    void TearDown() override
    {
        // Taken down in reverse order of building. The engine refers to the device manager and has
        // to go first, and the server stops last so that the JACK device closes while it still
        // runs.
        settings.reset();
        io.reset();
        manager.reset();
        server.reset();
    }

    // The page refers to the engine and the settings file, so a test must let go of it before
    // replacing either. Errors are kept as "title | message", and the tests compare that form.
    std::unique_ptr<AudioDeviceSettingsComponent> makePage()
    {
        auto page = std::make_unique<AudioDeviceSettingsComponent>(*io, settings.get(), PropertyEditor::modalDialog);
        page->setErrorReporter([this](const juce::String& title, const juce::String& message) {
            errors.add(title + " | " + message);
        });
        return page;
    }

    // Gives the position that the driver type setting uses as its value, or -1 when there is no
    // such type.
    int typeIndex(const juce::String& name) const
    {
        const auto& types = manager->getAvailableDeviceTypes();
        for (int i = 0; i < types.size(); ++i)
            if (types[i]->getTypeName() == name)
                return i;
        return -1;
    }

    // A device may exist without being open, so both are checked.
    bool deviceOpen() const
    {
        auto* device = manager->getCurrentAudioDevice();
        return device != nullptr && device->isOpen();
    }

    TempFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::unique_ptr<juce::PropertiesFile> settings;
    juce::StringArray errors;
};

TEST_F(DevicePage, OffersTheTypesAndTheServersDevicesPeriodAndRate)
{
    auto page = makePage();
    EXPECT_EQ(page->getName(), juce::String("Audio device settings"));
    EXPECT_EQ(itemsOf(controlOf(*page, "Driver type")), juce::StringArray({"JACK", "ALSA"}));
    EXPECT_EQ(labelsOf(*page),
              juce::StringArray({"Driver type:", "Input device:", "Output device:", "Buffer size:", "Sample rate:"}));
    // Two channel-map buttons, and no control-panel button on Linux.
    EXPECT_EQ(buttonRows(*page), 2);

    const auto inputs = itemsOf(controlOf(*page, "Input device"));
    ASSERT_FALSE(inputs.isEmpty());
    // The first entry is no device: choosing it corresponds to the setting -1, which other tests
    // below set directly.
    EXPECT_EQ(inputs[0], juce::String("No recording device"));
    EXPECT_TRUE(inputs.contains("system"));
    EXPECT_TRUE(itemsOf(controlOf(*page, "Output device")).contains("system"));
    // The server fixes the period for all its clients, so its own value is the only choice.
    EXPECT_EQ(itemsOf(controlOf(*page, "Buffer size")), juce::StringArray({"256"}));
    EXPECT_EQ(itemsOf(controlOf(*page, "Sample rate")),
              juce::StringArray({"Adapt sample rate to source audio", "48000"}));
    EXPECT_EQ(page->getSettings().getProperty<int>(AudioDeviceSettingsComponent::bufferSizeSetting, -1), 256);
    // A rate of 0 stands for the entry "Adapt sample rate to source audio", the first in the list.
    EXPECT_EQ(page->getSettings().getProperty<double>(AudioDeviceSettingsComponent::sampleRateSetting, -1.0), 0.0);
}

TEST_F(DevicePage, TypeAndDeviceChangesRebuildTheRowsBufferAndRateDoNot)
{
    auto page = makePage();
    // Rebuilt rows are new objects, so the address of the first row tells whether a rebuild took
    // place.
    auto first = page->getRows().front().get();
    page->userChangedValue(AudioDeviceSettingsComponent::bufferSizeSetting, velk::Variant(512));
    page->userChangedValue(AudioDeviceSettingsComponent::sampleRateSetting, velk::Variant(44100.0));
    EXPECT_EQ(page->getRows().front().get(), first);
    // The server does not offer 512, and the setting still holds the 256 the page started with.
    EXPECT_EQ(page->getSettings().getProperty<int>(AudioDeviceSettingsComponent::bufferSizeSetting, -1), 256);

    page->userChangedValue(AudioDeviceSettingsComponent::outputDeviceSetting, velk::Variant(0));
    EXPECT_NE(page->getRows().front().get(), first);
    first = page->getRows().front().get();

    page->userChangedValue(AudioDeviceSettingsComponent::driverTypeSetting, velk::Variant(typeIndex("ALSA")));
    EXPECT_NE(page->getRows().front().get(), first);
    EXPECT_TRUE(itemsOf(controlOf(*page, "Output device")).contains("Velk null PCM"));

    // Chosen in the row's own choice box: the rows are rebuilt from inside
    // its callback, and the box lives on until the callback has returned.
    first = page->getRows().front().get();
    auto* types = dynamic_cast<juce::ComboBox*>(controlOf(*page, "Driver type"));
    ASSERT_NE(types, nullptr);
    // The synchronous notification runs the page's callback inside this call. The box must
    // therefore not be deleted during the rebuild, or the call would return into a destroyed
    // object.
    types->setSelectedItemIndex(typeIndex("JACK"), juce::sendNotificationSync);
    EXPECT_NE(page->getRows().front().get(), first);
    EXPECT_EQ(page->getSettings().getProperty<int>(AudioDeviceSettingsComponent::driverTypeSetting, -1),
              typeIndex("JACK"));
    EXPECT_TRUE(itemsOf(controlOf(*page, "Output device")).contains("system"));
    runFor(50); // the old rows go from the message loop
}

TEST_F(DevicePage, ApplyStoresAValidSetupThatOpensTheSameDevice)
{
    VELK_NEED_TOOLS("xmllint");
    auto page = makePage();
    page->apply();
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    EXPECT_TRUE(deviceOpen());

    auto stored = settings->getXmlValue("AUDIOSETUP");
    ASSERT_NE(stored, nullptr);
    const auto file = juce::File(folder.file("setup.xml"));
    ASSERT_TRUE(stored->writeTo(file));
    std::string out;
    // xmllint prints nothing and exits with 0 when the XML is well-formed. The quotes keep the
    // path together as one argument.
    EXPECT_EQ(std::system(("xmllint --noout '" + file.getFullPathName().toStdString() + "'").c_str()), 0);

    EXPECT_EQ(stored->getTagName(), juce::String("AUDIO-IO"));
    // The two channel maps come first and the device set-up last, and the checks below go by these
    // positions.
    ASSERT_EQ(stored->getNumChildElements(), 3);
    EXPECT_EQ(stored->getChildElement(0)->getTagName(), juce::String("INPUT-CHANNELMAP"));
    EXPECT_EQ(stored->getChildElement(1)->getTagName(), juce::String("OUTPUT-CHANNELMAP"));
    auto* device = stored->getChildElement(2);
    EXPECT_EQ(device->getTagName(), juce::String("DEVICESETUP"));
    EXPECT_EQ(device->getStringAttribute("audioDeviceBufferSize"), juce::String("256"));
    // Agrees with the rate setting of 0, and the engine's fixed-rate flag checked below is
    // therefore off.
    EXPECT_EQ(device->getStringAttribute("audioFixedSampleRate"), juce::String("0"));
    EXPECT_EQ(device->getStringAttribute("deviceType"), juce::String("JACK"));
    for (auto* map : {stored->getChildElement(0), stored->getChildElement(1)})
    {
        ASSERT_GT(map->getNumChildElements(), 0);
        for (auto* entry : map->getChildIterator())
        {
            EXPECT_EQ(entry->getTagName(), juce::String("PROPERTY"));
            EXPECT_TRUE(entry->hasAttribute("ID") && entry->hasAttribute("VALUE"));
        }
    }
    EXPECT_FALSE(io->fixedSampleRate.load());

    // A new engine from the stored element opens the same device.
    page.reset();
    io.reset();
    // The manager outlives the old engine, so its device is closed here. The new engine then has
    // to open one from the stored element and cannot simply find it open.
    manager->closeAudioDevice();
    // Hands the element over to the new engine, so the pointer is empty from here on and the
    // checks on its content had to come first.
    io = std::make_unique<AudioIO>(*manager, std::move(stored));
    io->setErrorReporter([](const std::string&, const std::string&) {});
    ASSERT_TRUE(io->initialize()) << io->getLastError();
    EXPECT_EQ(manager->getCurrentAudioDeviceType(), juce::String("JACK"));
    EXPECT_EQ(io->getDeviceSetup().outputDeviceName, juce::String("system"));
    EXPECT_EQ(io->getDeviceSetup().bufferSize, 256);
}

TEST_F(DevicePage, NoRecordingDeviceClearsTheInput)
{
    auto page = makePage();
    // -1 selects "No recording device".
    page->getSettings().setProperty(AudioDeviceSettingsComponent::inputDeviceSetting, -1, true);
    page->apply();
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    EXPECT_TRUE(io->getDeviceSetup().inputDeviceName.isEmpty());
    // Clearing the name is not enough: the set-up must not ask for input channels either.
    EXPECT_EQ(io->getDeviceSetup().inputChannels.countNumberOfSetBits(), 0);
    auto stored = settings->getXmlValue("AUDIOSETUP");
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->getChildByName("DEVICESETUP")->getStringAttribute("audioInputDeviceName").isEmpty());
}

TEST_F(DevicePage, ChannelMapDialogShowsTheDevicesChannelsAndOkSetsTheMaps)
{
    // Entries beyond the dummy's two channels, besides L, R and mono.
    io->getOutputChannelMap().setProperty(int(SpeakerId::C), 7, false);
    // The device has only channels 0 and 1, so 7 and 5 are both out of range, and the dialog
    // treats them differently. The centre shows as "Not assigned", while the mono input falls back
    // to channel 0.
    io->getInputChannelMap().setProperty(int(SpeakerId::M), 5, false);
    auto page = makePage();

    // The checks inside the runner count only if it was called, so the calls are counted and
    // compared after the dialog.
    int shown = 0;
    // Takes the place of the modal dialog: it works on the real pages and returns the result that
    // a button would give.
    page->setDialogRunner([&](TabbedPropertyEditor& dialog) {
        ++shown;
        EXPECT_EQ(dialog.getName(), juce::String("Edit Audio I/O Channel Map"));
        EXPECT_EQ(dialog.getWidth(), 640);
        EXPECT_EQ(dialog.getHeight(), 480);
        EXPECT_FALSE(dialog.getApplyButton().isVisible());
        auto& tabs = dialog.getTabs();
        EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"Input channel map", "Output channel map"}));
        EXPECT_EQ(tabs.getCurrentTabIndex(), 1);
        auto* input = dynamic_cast<PropertyEditor*>(tabs.getTabContentComponent(0));
        auto* output = dynamic_cast<PropertyEditor*>(tabs.getTabContentComponent(1));
        if (input == nullptr || output == nullptr)
        {
            // An ASSERT cannot be used here because the lambda returns an int, so the failure is
            // added by hand and the dialog cancelled.
            ADD_FAILURE() << "the pages are no property editors";
            return int(TabbedPropertyEditor::cancelled);
        }
        auto selected = [](juce::Component* c) {
            auto* box = dynamic_cast<juce::ComboBox*>(c);
            // -99 is no index a choice box can return, not even -1 for no selection, so a missing
            // control fails each comparison.
            return box != nullptr ? box->getSelectedItemIndex() : -99;
        };
        const std::string left = velk::audio::SpeakerDescription(SpeakerId::L).name;
        const std::string right = velk::audio::SpeakerDescription(SpeakerId::R).name;
        const std::string centre = velk::audio::SpeakerDescription(SpeakerId::C).name;
        // Item 0 is "Not assigned", item k + 1 device channel k.
        EXPECT_EQ(selected(controlOf(*input, "Mono input")), 1);
        EXPECT_EQ(selected(controlOf(*output, left)), 1);
        EXPECT_EQ(selected(controlOf(*output, right)), 2);
        EXPECT_EQ(selected(controlOf(*output, centre)), 0);
        EXPECT_EQ(itemsOf(controlOf(*output, centre))[0], juce::String("Not assigned"));
        // "Not assigned" and the two device channels.
        EXPECT_EQ(itemsOf(controlOf(*output, left)).size(), 3);

        // Swap left and right.
        dynamic_cast<juce::ComboBox*>(controlOf(*output, left))->setSelectedItemIndex(2, juce::dontSendNotification);
        dynamic_cast<juce::ComboBox*>(controlOf(*output, right))->setSelectedItemIndex(1, juce::dontSendNotification);
        // Nobody presses OK here, so the runner applies both pages itself before it reports the
        // dialog as confirmed.
        input->apply();
        output->apply();
        return int(TabbedPropertyEditor::confirmed);
    });
    // With false the dialog opens on the output tab, as the tab index checked in the runner shows.
    page->showChannelMap(false);
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(io->getOutputChannelMap().getProperty<int>(int(SpeakerId::L), -1), 1);
    EXPECT_EQ(io->getOutputChannelMap().getProperty<int>(int(SpeakerId::R), -1), 0);
    // An unassigned speaker is stored as -1. The default of 0 differs from that, so a missing
    // entry cannot pass for an unassigned one.
    EXPECT_EQ(io->getOutputChannelMap().getProperty<int>(int(SpeakerId::C), 0), -1);
    EXPECT_EQ(io->getInputChannelMap().getProperty<int>(int(SpeakerId::M), -1), 0);

    // Cancel changes nothing.
    page->setDialogRunner([](TabbedPropertyEditor&) { return int(TabbedPropertyEditor::cancelled); });
    // Set after the first dialog, so the check below sees whether a cancelled dialog leaves the
    // engine's map alone.
    io->getOutputChannelMap().setProperty(int(SpeakerId::C), 1, false);
    page->showChannelMap(true);
    EXPECT_EQ(io->getOutputChannelMap().getProperty<int>(int(SpeakerId::C), -1), 1);
}

TEST_F(DevicePage, HintedAlsaPcmIsListedAndApplies)
{
    auto page = makePage();
    page->userChangedValue(AudioDeviceSettingsComponent::driverTypeSetting, velk::Variant(typeIndex("ALSA")));
    const auto outputs = itemsOf(controlOf(*page, "Output device"));
    const int index = outputs.indexOf("Velk null PCM");
    ASSERT_GE(index, 0) << outputs.joinIntoString(", ").toStdString();
    // The setting takes the position in the list, and the rows are rebuilt for the chosen device.
    page->userChangedValue(AudioDeviceSettingsComponent::outputDeviceSetting, velk::Variant(index));
    // With no input chosen, only the output PCM has to open.
    page->getSettings().setProperty(AudioDeviceSettingsComponent::inputDeviceSetting, -1, true);
    page->apply();
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    EXPECT_EQ(manager->getCurrentAudioDeviceType(), juce::String("ALSA"));
    ASSERT_NE(manager->getCurrentAudioDevice(), nullptr);
    // The device goes by the description from its hint and not by its PCM name, velknull.
    EXPECT_EQ(manager->getCurrentAudioDevice()->getName(), juce::String("Velk null PCM"));
    auto stored = settings->getXmlValue("AUDIOSETUP");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getChildByName("DEVICESETUP")->getStringAttribute("deviceType"), juce::String("ALSA"));
    runFor(50);
}

TEST_F(DevicePage, DeviceThatDoesNotOpenShowsTheErrorAndStoresNothing)
{
    auto page = makePage();
    page->userChangedValue(AudioDeviceSettingsComponent::driverTypeSetting, velk::Variant(typeIndex("ALSA")));
    // The hint alone puts this PCM in the list. That it cannot be opened shows only when the page
    // applies it.
    const int index = itemsOf(controlOf(*page, "Output device")).indexOf("Velk broken PCM");
    ASSERT_GE(index, 0);
    page->userChangedValue(AudioDeviceSettingsComponent::outputDeviceSetting, velk::Variant(index));
    page->getSettings().setProperty(AudioDeviceSettingsComponent::inputDeviceSetting, -1, true);
    page->apply();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Sorry, an error occurred :( | ")) << errors[0];
    // Longer than the title and separator alone, so the report also gives a reason. Its wording is
    // left open.
    EXPECT_GT(errors[0].length(), juce::String("Sorry, an error occurred :( | ").length());
    EXPECT_EQ(settings->getXmlValue("AUDIOSETUP"), nullptr);
    // The engine's set-up is what the framework runs.
    EXPECT_EQ(io->getDeviceSetup().outputDeviceName, manager->getAudioDeviceSetup().outputDeviceName);
    runFor(50);
}

TEST_F(DevicePage, IdleDeviceIsClosedAndReopenedWithItsSetupWhenNotApplied)
{
    ASSERT_TRUE(deviceOpen());
    // Taken before the page closes the device, for comparison with the set-up it reopens with.
    const auto before = io->getDeviceSetup();
    {
        auto page = makePage();
        // Nothing is playing or recording, so the page closes the device as soon as it is built.
        // Its destructor has to open it again if nothing was applied.
        EXPECT_TRUE(page->hasClosedDevice());
        EXPECT_FALSE(deviceOpen());
        // Changed but never applied: the device must come back with the old buffer size, and
        // nothing may be stored.
        page->userChangedValue(AudioDeviceSettingsComponent::bufferSizeSetting, velk::Variant(512));
    }
    EXPECT_TRUE(deviceOpen()) << io->getLastError();
    EXPECT_EQ(manager->getCurrentAudioDeviceType(), juce::String("JACK"));
    EXPECT_EQ(io->getDeviceSetup().outputDeviceName, before.outputDeviceName);
    EXPECT_EQ(io->getDeviceSetup().bufferSize, before.bufferSize);
    EXPECT_EQ(settings->getXmlValue("AUDIOSETUP"), nullptr);
}

TEST_F(DevicePage, PlaybackKeepsRunningWhileThePageIsOpenAndAfterCancel)
{
    // 20 s of audio at 48 kHz are 960000 samples. The three waits below need only some 24000 of
    // them (4800 + 9600 + 9600), so the source does not run out.
    std::vector<std::vector<float>> tone(2, std::vector<float>(48000 * 20));
    for (size_t i = 0; i < tone[0].size(); ++i)
        tone[0][i] = tone[1][i] = 0.25f * float(std::sin(double(i) * 0.05));
    const auto path = folder.file("tone.wav");
    ASSERT_TRUE(writeWav(path, 48000.0, tone));
    ASSERT_TRUE(io->connectSource(openWav(path))) << io->getLastError();
    io->play(0, Range(0, 0), false);
    // Waits until 0.1 s has been played, so the page is opened on a device that is really running.
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > 4800; }, 5000));
    {
        auto page = makePage();
        // Closing the device would stop the sound, so the page leaves it open during playback.
        EXPECT_FALSE(page->hasClosedDevice());
        // The rows come from temporary devices beside the open one.
        EXPECT_EQ(itemsOf(controlOf(*page, "Buffer size")), juce::StringArray({"256"}));
        const auto position = io->getPosition();
        EXPECT_TRUE(waitFor([&] { return io->getPosition() > position + 9600; }, 5000));
        EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    }
    // Measured again after the page has gone, because its destructor must not touch a device that
    // the page did not close.
    const auto position = io->getPosition();
    EXPECT_TRUE(waitFor([&] { return io->getPosition() > position + 9600; }, 5000));
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    io->stopPlayback();
    runFor(50);
}

TEST_F(DevicePage, RecordingKeepsGoingWhileThePageIsOpenAndIsWrittenWhole)
{
    const velk::audio::AudioFormat stereo({SpeakerId::L, SpeakerId::R}, 48000.0);
    auto writer = std::make_shared<MemoryWriter>();
    // Only the address is used, as a mark of who armed the engine. Disarming has to pass the same
    // one.
    int client = 0;
    ASSERT_TRUE(io->arm(stereo, writer, stereo, &client)) << io->getLastError();
    io->setRecordedSampleCount(0);
    io->startRecording();
    ASSERT_TRUE(waitFor([&] { return io->getRecordedSampleCount() > 4800; }, 5000));
    {
        auto page = makePage();
        EXPECT_FALSE(page->hasClosedDevice());
        const auto count = io->getRecordedSampleCount();
        // Another 9600 samples, or 0.2 s, must arrive while the page is open, so a recording that
        // stalls does not pass.
        EXPECT_TRUE(waitFor([&] { return io->getRecordedSampleCount() > count + 9600; }, 5000));
    }
    const auto count = io->getRecordedSampleCount();
    EXPECT_TRUE(waitFor([&] { return io->getRecordedSampleCount() > count + 4800; }, 5000));
    io->stopRecording();
    runFor(50);
    // Read after the stop and a short run of the message loop, so that the count is final.
    const auto recorded = io->getRecordedSampleCount();
    ASSERT_TRUE(io->disarm(&client));
    // The writer must hold as many samples as the engine counted, so nothing was dropped while the
    // page opened or closed.
    EXPECT_EQ(int64_t(writer->length()), recorded);
}

TEST_F(DevicePage, ChannelMapOkRoutesTheNextPlayback)
{
    Probe probe(10, 48000);
    ASSERT_TRUE(probe.isOk());
    auto page = makePage();
    // Left and right swapped in the dialog.
    page->setDialogRunner([](TabbedPropertyEditor& dialog) {
        // Tab 1 is the output map. The input map is left alone, since the test only plays.
        auto* output = dynamic_cast<PropertyEditor*>(dialog.getTabs().getTabContentComponent(1));
        if (output == nullptr)
            return int(TabbedPropertyEditor::cancelled);
        const std::string left = velk::audio::SpeakerDescription(SpeakerId::L).name;
        const std::string right = velk::audio::SpeakerDescription(SpeakerId::R).name;
        dynamic_cast<juce::ComboBox*>(controlOf(*output, left))->setSelectedItemIndex(2, juce::dontSendNotification);
        dynamic_cast<juce::ComboBox*>(controlOf(*output, right))->setSelectedItemIndex(1, juce::dontSendNotification);
        output->apply();
        return int(TabbedPropertyEditor::confirmed);
    });
    page->showChannelMap(false);
    // The swapped map has to survive the apply and be in use for the playback that follows.
    page->apply();
    ASSERT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    page.reset();

    // A tone on the left only, silence on the right.
    std::vector<std::vector<float>> audio(2, std::vector<float>(48000));
    // Only channel 0 is filled. The other keeps the zeros it was created with.
    for (size_t i = 0; i < audio[0].size(); ++i)
        audio[0][i] = 0.25f * float(std::sin(double(i) * 0.05));
    const auto path = folder.file("left.wav");
    ASSERT_TRUE(writeWav(path, 48000.0, audio));
    ASSERT_TRUE(io->connectSource(openWav(path))) << io->getLastError();
    ASSERT_TRUE(probe.connectEngine(true, false));
    runFor(100);
    // Capturing starts before playback and ends after it, so the whole second is in the capture
    // wherever exactly it begins.
    probe.startCapture();
    io->play(0, Range(0, 48000), false);
    ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 5000));
    runFor(100);
    probe.stopCapture();
    // Sums the squares of the captured samples of one channel. Silent frames before and after the
    // tone add nothing, so its exact position does not matter.
    auto energy = [&](int channel) {
        double sum = 0.0;
        const auto& captured = probe.getCaptured(channel);
        for (int64_t i = 0; i < probe.getCapturedFrames(); ++i)
            sum += double(captured[size_t(i)]) * double(captured[size_t(i)]);
        return sum;
    };
    // A sine of amplitude 0.25 has a mean square of about 0.031, which over 48000 samples makes
    // about 1500, well above 100. The tone was on the left only and has to come out on channel 1.
    EXPECT_GT(energy(1), 100.0);
    // Exactly zero, so not even a small part of the tone may reach the channel it was moved away
    // from.
    EXPECT_EQ(energy(0), 0.0);
}

// No server at all: the page still builds, and apply reports the failure
// without storing anything.
TEST(DevicePageWithoutServer, BuildsAndReportsTheFailedApply)
{
    // The process ID in the name keeps it from matching a server that happens to run on the
    // machine. The variable stays set until the end of the test.
    const velk::testsupport::ScopedEnvironmentVariable server("JACK_DEFAULT_SERVER",
                                                              "velk-none-" + std::to_string(::getpid()));
    auto manager = jackDeviceManager();
    AudioIO io(*manager, jackSetup());
    io.setErrorReporter([](const std::string&, const std::string&) {});
    TempFolder folder;
    juce::PropertiesFile settings(juce::File(folder.file("settings.xml")), fileOptions());
    juce::StringArray errors;
    {
        AudioDeviceSettingsComponent page(io, &settings, PropertyEditor::modalDialog);
        // Keeps only the title, because the message depends on the failure.
        page.setErrorReporter([&](const juce::String& title, const juce::String&) { errors.add(title); });
        // No device was ever opened, so there is none to close or to reopen later.
        EXPECT_FALSE(page.hasClosedDevice());
        ASSERT_FALSE(page.getRows().empty());
        page.getSettings().setProperty(AudioDeviceSettingsComponent::driverTypeSetting, 0, true);
        page.apply();
    }
    // Exactly one report: neither building the page nor destroying it after the failed apply may
    // add another.
    EXPECT_EQ(errors, juce::StringArray({"Sorry, an error occurred :("}));
    EXPECT_EQ(settings.getXmlValue("AUDIOSETUP"), nullptr);
    runFor(50);
}
} // namespace
