// The plug-in's editor in a window of the host's own, on a private X server:
// the window takes the panel's size, follows the panel when it grows, opens
// again at the size the panel kept, gives the panel exactly the size the host
// sets, and shows the header in the theme of its product. The host here is
// the project's plug-in hosting in this process, loading the built VST3s.

#include "GuiTestSupport.h"
#include "ThemeTestSupport.h"
#include "PlugIns/shell/tests/support/EditorWindowSupport.h"
#include "PlugIns/shell/tests/support/ShellTestFolders.h"
#include "core/audio/Signals.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace velk;

namespace
{
const juce::File settingsRoot = [] {
    auto root = shelltest::makeTestFolders("shell-editor");
    ::setenv("LANG", "C", 1);
    return root;
}();

using shelltest::HostWindow;

class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        velk::audio::hosting::addPlatformFormats(formats);
    }

    std::unique_ptr<juce::AudioPluginInstance> load(const char* bundle)
    {
        juce::KnownPluginList known;
        const auto id = enginetest::addPluginType(formats, known, velk::audio::hosting::vst3FormatName, bundle);
        auto description = known.getTypeForIdentifierString(id);
        if (description == nullptr)
            return nullptr;
        juce::String error;
        auto instance = formats.createPluginInstance(*description, 48000.0, 256, error);
        if (instance != nullptr)
            instance->prepareToPlay(48000.0, 256);
        return instance;
    }

    static juce::Image shotOfSize(const std::string& window, int width, int height)
    {
        return shelltest::shotOfSize(window, width, height);
    }
    static double headerMatch(const juce::Image& shot, BaseTheme& theme) { return shelltest::headerMatch(shot, theme); }

    juce::AudioPluginFormatManager formats;
};

juce::XmlElement* child(juce::XmlElement& e, const char* name)
{
    return e.getChildByName(name);
}
} // namespace

TEST_F(EditorWindow, FollowsThePanelAndGivesItTheHostsSize)
{
    auto instance = load(VELK_SHELL_VST3_ShellTestA);
    ASSERT_NE(instance, nullptr);
    const std::string title = "Shell Test A editor";

    // Opens at the panel's size, in the dark theme.
    auto window = std::make_unique<HostWindow>(title, instance->createEditorIfNeeded());
    auto id = uitest::findWindow(title);
    ASSERT_NE(id, "");
    auto shot = shotOfSize(id, 480, 300);
    uitest::keepScreenshot(shot, "shell-editor-a-480x300.png");
    auto dark = uitest::makeTheme(false);
    auto modern = uitest::makeTheme(true);
    EXPECT_GT(headerMatch(shot, *dark), 0.6);

    // The panel enlarges itself (its "Grow" button): the window follows.
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--sync", "60", "134"}));
    ASSERT_TRUE(uitest::xdotool({"click", "1"}));
    shot = shotOfSize(id, 600, 360);
    uitest::keepScreenshot(shot, "shell-editor-a-grown-600x360.png");

    // Closed and opened again, it has the size the panel kept.
    window.reset();
    uitest::pump(100);
    window = std::make_unique<HostWindow>(title, instance->createEditorIfNeeded());
    id = uitest::findWindow(title);
    ASSERT_NE(id, "");
    shot = shotOfSize(id, 600, 360);

    // The host resizes: the panel gets exactly that size, and keeps it.
    window->getContentComponent()->setSize(700, 420);
    shot = shotOfSize(id, 700, 420);
    uitest::keepScreenshot(shot, "shell-editor-a-host-700x420.png");
    EXPECT_GT(headerMatch(shot, *dark), 0.6);

    // Closing the editor while the host processes changes nothing it hears.
    const auto blockOf = [&] {
        juce::AudioBuffer<float> b(2, 256);
        b.clear();
        b.setSample(0, 7, 0.5f);
        b.setSample(1, 9, -0.25f);
        juce::MidiBuffer midi;
        instance->processBlock(b, midi);
        return b;
    };
    const auto before = blockOf();
    window.reset();
    uitest::pump(100);
    const auto after = blockOf();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(before.getSample(c, i), after.getSample(c, i)) << c << " " << i;

    juce::PropertiesFile settings(settingsRoot.getChildFile("config/Velk Digital/ShellSuite.prop"),
                                  juce::PropertiesFile::Options());
    auto ui = settings.getXmlValue("Shell-Test-A-Settings");
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(child(*ui, "Width")->getStringAttribute("val"), "700");
    EXPECT_EQ(child(*ui, "Height")->getStringAttribute("val"), "420");
    instance->releaseResources();
}

TEST_F(EditorWindow, TheRemixProductShowsTheModernTheme)
{
    auto instance = load(VELK_SHELL_VST3_ShellRemix);
    ASSERT_NE(instance, nullptr);
    const std::string title = "Remix editor";
    auto window = std::make_unique<HostWindow>(title, instance->createEditorIfNeeded());
    const auto id = uitest::findWindow(title);
    ASSERT_NE(id, "");
    const auto shot = shotOfSize(id, 480, 300);
    uitest::keepScreenshot(shot, "shell-editor-remix-480x300.png");
    auto dark = uitest::makeTheme(false);
    auto modern = uitest::makeTheme(true);
    EXPECT_GT(headerMatch(shot, *modern), 0.6);
    EXPECT_LT(headerMatch(shot, *dark), 0.3);
    window.reset();
    uitest::pump(100);
}

TEST_F(EditorWindow, ASliderDraggedInThePanelReachesTheHostAsOneGesture)
{
    struct HostListener : juce::AudioProcessorParameter::Listener
    {
        juce::StringArray events;
        juce::StringArray all;
        void parameterValueChanged(int, float v) override
        {
            all.add(juce::String(v, 3));
            if (!events.isEmpty() && events[events.size() - 1] == "value")
                return; // one entry for a run of changes
            events.add("value");
        }
        void parameterGestureChanged(int, bool starting) override
        {
            events.add(starting ? "begin" : "end");
            all.add(starting ? "begin" : "end");
        }
    };
    auto instance = load(VELK_SHELL_VST3_ShellTestB);
    ASSERT_NE(instance, nullptr);
    auto* gain = instance->getParameters()[0];
    ASSERT_EQ(gain->getName(100), "Gain");
    HostListener host;
    gain->addListener(&host);
    const std::string title = "Shell Test B editor";
    auto window = std::make_unique<HostWindow>(title, instance->createEditorIfNeeded());
    const auto id = uitest::findWindow(title);
    ASSERT_NE(id, "");
    shotOfSize(id, 480, 300);
    const float before = gain->getValue();
    // The slider runs from x 140 to 370 at y 80: press its thumb where it
    // stands (a press beside it jumps there, a gesture of its own) and drag.
    const int thumb = 140 + int(before * 230);
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"mousemove", "--sync", std::to_string(thumb), "80"}, {"mousedown", "1"},
          {"mousemove", "--sync", std::to_string(thumb + 20), "80"},
          {"mousemove", "--sync", std::to_string(thumb + 40), "80"},
          {"mousemove", "--sync", std::to_string(thumb + 60), "80"}, {"mouseup", "1"}})
    {
        ASSERT_TRUE(uitest::xdotool(step));
        uitest::pump(60);
    }
    uitest::pump(300);
    EXPECT_EQ(host.events.joinIntoString(" "), "begin value end") << host.all.joinIntoString(" ");
    EXPECT_GT(gain->getValue(), before);
    gain->removeListener(&host);
    window.reset();
    uitest::pump(100);
}

TEST_F(EditorWindow, ClosingTheEditorWhileAnotherThreadProcessesChangesNoBlock)
{
    auto instance = load(VELK_SHELL_VST3_ShellTestA);
    ASSERT_NE(instance, nullptr);
    // Every block gets the same input; the effect keeps no history at these
    // settings, so every output must equal the first one.
    const auto fill = [](juce::AudioBuffer<float>& b) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(c, i, float((i * 7 + c * 3) % 31 - 15) / 32.0f);
    };
    juce::AudioBuffer<float> expected(2, 256);
    fill(expected);
    juce::MidiBuffer midi;
    instance->processBlock(expected, midi);

    std::atomic<bool> running{true}, closing{false};
    std::atomic<int64_t> blocks{0}, blocksWhileClosing{0}, wrong{0};
    std::mutex firstMutex;
    std::string first;
    std::thread audio([&] {
        juce::AudioBuffer<float> b(2, 256);
        juce::MidiBuffer m;
        while (running.load())
        {
            fill(b);
            instance->processBlock(b, m);
            const bool duringClose = closing.load();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (b.getSample(c, i) != expected.getSample(c, i))
                    {
                        if (wrong.fetch_add(1) == 0)
                        {
                            std::lock_guard lock(firstMutex);
                            first = "channel " + std::to_string(c) + " sample " + std::to_string(i) + ": " +
                                    std::to_string(b.getSample(c, i)) + " instead of " +
                                    std::to_string(expected.getSample(c, i));
                        }
                    }
            blocks.fetch_add(1);
            if (duringClose && closing.load())
                blocksWhileClosing.fetch_add(1);
        }
    });

    const std::string title = "Shell Test A closing";
    for (int round = 0; round < 30; ++round)
    {
        auto window = std::make_unique<HostWindow>(title, instance->createEditorIfNeeded());
        const auto id = uitest::findWindow(title);
        ASSERT_NE(id, "") << "round " << round;
        uitest::pump(30);
        if (round == 0)
            uitest::keepScreenshot(uitest::screenshot(id), "shell-editor-a-while-processing.png");
        closing = true;
        window.reset();
        closing = false;
        uitest::pump(30);
    }
    running = false;
    audio.join();
    EXPECT_EQ(wrong.load(), 0) << first;
    EXPECT_GT(blocks.load(), 30);
    // The blocks did overlap the closing of the window.
    EXPECT_GT(blocksWhileClosing.load(), 0);
    instance->releaseResources();
}
