// The main window's processing-chain panel without an audio device: its
// layout, the buttons that need a target editor, the chain's format from the
// target, enable (the preview's reader follows it, off resets the chain),
// mono check, the members' bypass, the stored output level, and the apply
// button with its drop-down going through the command manager.
#include "support/EngineUiTestSupport.h"

#include "document/AudioProcessingReader.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "multitrack/views/base/tests/support/GestureEditor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velk;
using namespace velk::audio;
using enginetest::GainProcessor;
using enginetest::pumpMessages;

namespace
{
// An editor over a clip whose format the test chooses.
class FormatEditor : public editortest::GestureEditor
{
public:
    FormatEditor(AudioFormat f, AudioIO* io = nullptr)
        : GestureEditor(cliptest::makeClip(cliptest::testSignal(std::max(f.getNumOfChannels(), 1), 4800),
                                           f.sampleRate > 0.0 ? f.sampleRate : 44100.0),
                        io),
          format(std::move(f))
    {
    }
    AudioFormat getAudioFormat() override { return format; }
    AudioFormat format;
};

// A member that counts its resets.
class ResetCounter : public GainProcessor
{
public:
    void reset() override
    {
        ++resets;
        GainProcessor::reset();
    }
    int resets = 0;
};

// The two commands of the panel, recording what is invoked.
class CommandTarget : public juce::ApplicationCommandTarget
{
public:
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override
    {
        ids.add(DockableChainEditor::applyCommandId);
        ids.add(DockableChainEditor::renderCommandId);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        if (id == DockableChainEditor::applyCommandId)
            info.setInfo("Apply to Selection", "", "Edit", 0);
        else
            info.setInfo("Render to New File...", "", "Edit", 0);
    }
    bool perform(const InvocationInfo& info) override
    {
        invoked.push_back(info.commandID);
        return true;
    }
    std::vector<int> invoked;
};

class ProcessingChainPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        commands.registerAllCommandsForTarget(&target);
        commands.setFirstCommandTarget(&target);
        panel = std::make_unique<DockableChainEditor>(nullptr, &enginetest::host().formats,
                                                      &enginetest::host().known, &commands);
        panel->setSize(300, 200);
    }
    void TearDown() override
    {
        panel.reset();
        commands.setFirstCommandTarget(nullptr);
    }

    // A processing reader over the editor's clip, as a preview has.
    std::shared_ptr<AudioProcessingReader> previewReader(FormatEditor& editor)
    {
        auto reader = std::make_shared<AudioProcessingReader>(editor.clip->createAudioReader(0), panel->chain);
        editor.playbackReader = reader;
        return reader;
    }

    enginetest::MenuAndAlertCatcher catcher;
    juce::ApplicationCommandManager commands;
    CommandTarget target;
    std::unique_ptr<DockableChainEditor> panel;
};

TEST_F(ProcessingChainPanelTest, LaysOutTheToolbarTheLevelColumnAndTheChainEditor)
{
    struct Case
    {
        juce::Component* child;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        {panel->chainEditor.get(), {0, 36, 236, 164}},   {&panel->getLevelLabel(), {236, 4, 64, 28}},
        {&panel->getLevelSlider(), {236, 32, 64, 160}},  {&panel->getEnableButton(), {4, 4, 32, 28}},
        {&panel->getMonoButton(), {36, 4, 32, 28}},      {&panel->getLoadButton(), {76, 4, 32, 28}},
        {&panel->getSaveButton(), {108, 4, 32, 28}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.child->getBounds(), c.bounds) << c.child->getName();
    // The apply button follows save after a gap, with its name and arrow;
    // the status labels share what is left of the toolbar (nothing at 300,
    // where apply takes the rest).
    EXPECT_EQ(panel->getApplyButton().getBounds(), juce::Rectangle<int>(148, 4, 84, 28));
    panel->setSize(500, 200);
    const auto apply = panel->getApplyButton().getBounds();
    EXPECT_EQ(apply.getX(), 148);
    EXPECT_GT(apply.getWidth(), 35 + 14);
    EXPECT_LT(apply.getWidth(), 200);
    EXPECT_EQ(panel->getSrcLabel().getBounds(), juce::Rectangle<int>(apply.getRight() + 8, 4, 432 - apply.getRight() - 8, 14));
    EXPECT_EQ(panel->getRateLabel().getBounds(), juce::Rectangle<int>(apply.getRight() + 8, 18, 432 - apply.getRight() - 8, 14));
    EXPECT_EQ(panel->getLevelSlider().getBounds(), juce::Rectangle<int>(436, 32, 64, 160));
    EXPECT_EQ(panel->getName(), "Processing Chain");
    EXPECT_EQ(panel->dockName, "Processing Chain");

    // Tiny and empty sizes give no negative sizes.
    for (auto size : {juce::Point<int>{0, 0}, {20, 10}, {70, 30}})
    {
        panel->setSize(size.x, size.y);
        for (auto* child : panel->getChildren())
        {
            EXPECT_GE(child->getWidth(), 0) << child->getName();
            EXPECT_GE(child->getHeight(), 0) << child->getName();
        }
    }
}

// Narrower than the one-row toolbar (the docked panel of the default layout
// is about 190 wide), the apply button and the status labels move to a
// second row and the chain editor below it; every control keeps a usable
// size and none covers another.
TEST_F(ProcessingChainPanelTest, NarrowPanelsKeepEveryControlInView)
{
    const struct
    {
        int width;
        int chainTop;     // where the chain editor starts: one or two rows
        bool applyNamed;  // the apply button shows its name
        bool statusShown; // the status labels have room
        int buttonWidth;  // of enable, mono check, load and save
    } cases[] = {
        {150, 68, false, false, 18}, {190, 68, false, true, 28}, {208, 68, false, true, 32},
        {230, 68, true, true, 32},   {250, 68, true, true, 32},  {251, 36, true, false, 32},
        {300, 36, true, false, 32},  {500, 36, true, true, 32},
    };
    for (const auto& c : cases)
    {
        panel->setSize(c.width, 190);
        const juce::Rectangle<int> whole(0, 0, c.width, 190);
        EXPECT_EQ(panel->chainEditor->getY(), c.chainTop) << c.width;
        EXPECT_EQ(panel->chainEditor->getBottom(), 190) << c.width;
        EXPECT_EQ((panel->getApplyButton().getStyleFlags() & IconButton::textStyle) != 0, c.applyNamed) << c.width;
        EXPECT_EQ(panel->getSrcLabel().getWidth() >= 60, c.statusShown) << c.width;

        std::vector<juce::Component*> shown{&panel->getEnableButton(), &panel->getMonoButton(),
                                            &panel->getLoadButton(),   &panel->getSaveButton(),
                                            &panel->getApplyButton(),  &panel->getLevelLabel(),
                                            &panel->getLevelSlider(),  panel->chainEditor.get()};
        if (c.statusShown)
        {
            shown.push_back(&panel->getSrcLabel());
            shown.push_back(&panel->getRateLabel());
        }
        for (size_t i = 0; i < shown.size(); ++i)
        {
            const auto area = shown[i]->getBounds();
            EXPECT_TRUE(whole.contains(area)) << c.width << " " << shown[i]->getName() << " " << area.toString();
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(area.intersects(shown[j]->getBounds()))
                    << c.width << " " << shown[i]->getName() << " and " << shown[j]->getName();
        }
        for (auto* button : {&panel->getEnableButton(), &panel->getMonoButton(), &panel->getLoadButton(),
                             &panel->getSaveButton()})
            EXPECT_EQ(button->getWidth(), c.buttonWidth) << c.width << " " << button->getName();
        EXPECT_GE(panel->getApplyButton().getWidth(), 35) << c.width;
        EXPECT_EQ(panel->getApplyButton().getHeight(), 28) << c.width;
    }
    // Back at 300 x 200 the one-row geometry returns exactly.
    panel->setSize(300, 200);
    EXPECT_EQ(panel->getApplyButton().getBounds(), juce::Rectangle<int>(148, 4, 84, 28));
    EXPECT_EQ(panel->chainEditor->getBounds(), juce::Rectangle<int>(0, 36, 236, 164));
}

TEST_F(ProcessingChainPanelTest, WithoutATargetNothingCanBeSwitchedAppliedOrPlayed)
{
    auto buttonsEnabled = [&] {
        return std::vector<bool>{panel->getEnableButton().isEnabled(), panel->getMonoButton().isEnabled(),
                                 panel->getApplyButton().isEnabled(), panel->getLoadButton().isEnabled(),
                                 panel->getSaveButton().isEnabled()};
    };
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{false, false, false, true, true}));
    EXPECT_TRUE(panel->getEnableButton().getToggleState());

    // Play without a target neither plays nor complains.
    panel->previewProcessor(nullptr, nullptr, false);
    pumpMessages(20);
    EXPECT_TRUE(catcher.alerts.empty());

    FormatEditor editor(AudioFormat(2, 48000.0));
    panel->setTargetEditor(&editor);
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{true, true, true, true, true}));
    // With a target but no engine, the editor's refusal is shown.
    panel->previewProcessor(nullptr, nullptr, false);
    ASSERT_EQ(catcher.alerts.size(), 1u);
    EXPECT_EQ(catcher.alerts[0].first, "Sorry, an error occurred :(");
    EXPECT_FALSE(catcher.alerts[0].second.empty());

    panel->setTargetEditor(nullptr);
    EXPECT_EQ(buttonsEnabled(), (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(panel->getTargetEditor(), nullptr);

    // A member's apply window reports to the panel: its play does nothing
    // without a target and asks the target's editor with one.
    panel->chain->addProcessor(0, std::make_shared<GainProcessor>(0.5f));
    panel->chainEditor->updateElements();
    panel->chainEditor->openProcessorEditor(0);
    auto* window = dynamic_cast<ApplyProcessorComponent*>(panel->chainEditor->getOpenPanel(0));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getTarget(), panel.get());
    window->play();
    pumpMessages(20);
    EXPECT_EQ(catcher.alerts.size(), 1u);
    window->stopPreview();
    panel->setTargetEditor(&editor);
    window->play();
    pumpMessages(20);
    EXPECT_EQ(catcher.alerts.size(), 2u);
    // The window stays open while the panel goes (in TearDown); it is
    // deleted later and must not report to the panel then.
    panel->setTargetEditor(nullptr);
}

TEST_F(ProcessingChainPanelTest, TheChainTakesTheTargetsFormatOrStereoAt44100)
{
    struct Case
    {
        AudioFormat format;
        int channels;
        double rate;
    };
    const Case cases[] = {
        {AudioFormat(2, 44100.0), 2, 44100.0},
        {AudioFormat(1, 48000.0), 1, 48000.0},
        {AudioFormat(6, 96000.0), 6, 96000.0},
        {AudioFormat(), 2, 44100.0},          // no format at all
        {AudioFormat(2, 0.0), 2, 44100.0},    // channels without a rate
        {AudioFormat(0, 22050.0), 2, 44100.0} // a rate without channels
    };
    panel->chain->addProcessor(0, std::make_shared<GainProcessor>(0.5f));
    for (const auto& c : cases)
    {
        FormatEditor editor(c.format);
        panel->setTargetEditor(&editor);
        for (const auto* f : {&panel->chain->getInputFormat(), &panel->chain->getOutputFormat()})
        {
            EXPECT_EQ(f->getNumOfChannels(), c.channels) << c.format.getNumOfChannels() << " " << c.format.sampleRate;
            EXPECT_EQ(f->sampleRate, c.rate) << c.format.getNumOfChannels() << " " << c.format.sampleRate;
        }
        EXPECT_EQ(panel->chain->getProcessor(0)->getInputFormat().sampleRate, c.rate);
        panel->setTargetEditor(nullptr);
    }
}

TEST_F(ProcessingChainPanelTest, EnableSwitchesThePreviewReaderAndResetsTheChainWhenOff)
{
    auto member = std::make_shared<ResetCounter>();
    panel->chain->addProcessor(0, member);
    FormatEditor editor(AudioFormat(2, 48000.0));
    panel->setTargetEditor(&editor);
    auto reader = previewReader(editor);
    const int before = member->resets; // setting the format resets too

    // Clicks on the button and calls of the shell, each with what follows.
    struct Step
    {
        const char* what;
        bool enabled, readerBypass;
        int resets;
    };
    const Step steps[] = {{"click", false, true, 1},        {"click", true, false, 1},
                          {"bypassed", false, true, 2},     {"bypassed", false, true, 3},
                          {"not bypassed", true, false, 3}, {"click", false, true, 4}};
    for (const auto& s : steps)
    {
        if (std::string(s.what) == "click")
            panel->buttonClicked(&panel->getEnableButton());
        else
            panel->setBypassState(std::string(s.what) == "bypassed");
        EXPECT_EQ(panel->getEnableButton().getToggleState(), s.enabled) << s.what;
        EXPECT_EQ(reader->bypass.load(), s.readerBypass) << s.what;
        EXPECT_EQ(member->resets - before, s.resets) << s.what;
    }

    // A reader that does not process is left alone.
    editor.playbackReader = editor.clip->createAudioReader(0);
    panel->buttonClicked(&panel->getEnableButton());
    EXPECT_TRUE(panel->getEnableButton().getToggleState());
}

TEST_F(ProcessingChainPanelTest, MonoCheckFoldsTheChainAndMembersBypassOnlyThemselves)
{
    auto first = std::make_shared<GainProcessor>(1.0f);
    auto second = std::make_shared<GainProcessor>(1.0f);
    panel->chain->addProcessor(0, first);
    panel->chain->addProcessor(1, second);
    FormatEditor editor(AudioFormat(2, 48000.0));
    panel->setTargetEditor(&editor);

    Signal32 input(2, 64);
    for (int i = 0; i < 64; ++i)
    {
        input.getWritePointer(0)[i] = 0.5f;
        input.getWritePointer(1)[i] = -0.25f * float(i % 3);
    }
    panel->buttonClicked(&panel->getMonoButton());
    EXPECT_TRUE(panel->getMonoButton().getToggleState());
    EXPECT_TRUE(panel->chain->isMono());
    const auto folded = panel->chain->process(input, false);
    ASSERT_EQ(folded.getNumOfChannels(), 2);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(folded.getReadPointer(0)[i], folded.getReadPointer(1)[i]) << i;
    panel->buttonClicked(&panel->getMonoButton());
    EXPECT_FALSE(panel->chain->isMono());

    panel->bypassModeChanged(nullptr, second, true);
    EXPECT_EQ((std::vector<bool>{panel->chain->isBypassed(0), panel->chain->isBypassed(1)}),
              (std::vector<bool>{false, true}));
    panel->bypassModeChanged(nullptr, second, false);
    panel->bypassModeChanged(nullptr, std::make_shared<GainProcessor>(2.0f), true); // not a member
    EXPECT_EQ((std::vector<bool>{panel->chain->isBypassed(0), panel->chain->isBypassed(1)}),
              (std::vector<bool>{false, false}));
}

TEST_F(ProcessingChainPanelTest, TheLevelSliderStoresItsValueAndStartsFromIt)
{
    auto& settings = editing::properties::_gPropertiesContainer;
    settings.setProperty(editing::settings::outputVolume, -3.5f, false);
    auto second = std::make_unique<DockableChainEditor>(nullptr, nullptr, nullptr, nullptr);
    pumpMessages(50);
    EXPECT_NEAR(second->getLevelSlider().getValue(), -3.5, 1e-9);

    auto& slider = panel->getLevelSlider();
    EXPECT_EQ(slider.getMinimum(), -36.0);
    EXPECT_EQ(slider.getMaximum(), 12.0);
    EXPECT_EQ(slider.getInterval(), 0.1);
    EXPECT_TRUE(slider.isDoubleClickReturnEnabled());
    EXPECT_EQ(slider.getDoubleClickReturnValue(), 0.0);
    for (double value : {-6.0, 12.0, -36.0, 0.0})
    {
        slider.setValue(value, juce::sendNotificationSync);
        EXPECT_EQ(settings.getProperty<float>(editing::settings::outputVolume, 99.0f), float(value)) << value;
    }
    settings.setProperty(editing::settings::outputVolume, 0.0f, false);
}

TEST_F(ProcessingChainPanelTest, ApplyInvokesApplyToSelectionAndItsDropDownOffersRendering)
{
    FormatEditor editor(AudioFormat(2, 48000.0));
    panel->setTargetEditor(&editor);
    panel->buttonClicked(&panel->getApplyButton());
    pumpMessages(50);
    EXPECT_EQ(target.invoked, (std::vector<int>{0x100e7}));

    panel->dropDownButtonClicked(&panel->getApplyButton());
    ASSERT_EQ(catcher.menus.size(), 1u);
    EXPECT_EQ(enginetest::listMenu(catcher.menus[0].menu),
              (std::vector<std::string>{"Apply to Selection=65767", "Render to New File...=65710"}));
    catcher.menus[0].choose(0x100ae);
    pumpMessages(50);
    EXPECT_EQ(target.invoked, (std::vector<int>{0x100e7, 0x100ae}));

    // A choice that arrives after the panel went does nothing.
    panel->dropDownButtonClicked(&panel->getApplyButton());
    ASSERT_EQ(catcher.menus.size(), 2u);
    panel.reset();
    catcher.menus[1].choose(0x100e7);
    pumpMessages(50);
    EXPECT_EQ(target.invoked.size(), 2u);
}
} // namespace
