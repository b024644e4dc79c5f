// The edit history panel docked in the running editor on a private X server,
// its context menu opened with a real right click and answered with the
// keyboard: "Show Processor Settings..." on a -6 dB "Volume" step reopens
// the effect at -6 dB, and its "Process" on another range equals sox's
// "vol -6dB" there, and a double click on row 0 brings back the saved file;
// a menu left open while its tab closes does nothing when an entry is chosen.

#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include "document/ClipCommand.h"
#include "effects/more/VolumeProcessor.h"
#include "waveeditor/ClipViewParts.h"
#include "waveeditor/EditHistoryComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

constexpr long long clipLength = 96000;

class EditHistoryShell : public clipeffectstest::ClipEffectsTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        // The program's real panel, as the editor's start installs it.
        installClipViewParts(getShellParts());
        BaseDocumentView::questionHook = [](const juce::String&, const juce::String&) { return 2; };
        clipeffectstest::ClipEffectsTest::SetUp();
    }
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        source = (temp.path() / "noise.wav").string();
        EXPECT_TRUE(soxclips::run("sox -D -R -n -r 48000 -c 2 -e floating-point -b 32 " + soxclips::quoted(source)
                                  + " synth 2 pinknoise vol 0.4"));
        return soxclips::openClip(source, formats);
    }

    EditHistoryComponent& panel()
    {
        auto* history = dynamic_cast<EditHistoryComponent*>(content().editHistory.get());
        if (history == nullptr)
            throw std::runtime_error("the edit history panel is not the program's");
        return *history;
    }
    // Brings the panel's tab to the front of its dock when another covers it.
    bool showPanel()
    {
        if (!panel().isShowing())
            content().perform(juce::ApplicationCommandTarget::InvocationInfo(0x100a8)); // "Edit History"
        pumpUntil([&] { return panel().isShowing(); }, 3000);
        return panel().isShowing();
    }

    // A right click on the row's command cell: the panel's menu opens.
    void rightClickRow(int row)
    {
        auto& table = panel().getTable();
        table.updateContent();
        const auto cell = table.getCellPosition(1, row, true);
        const auto at = table.localPointToGlobal(cell.getCentre());
        uitest::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
        uitest::pump(300);
        uitest::xdotool({"click", "3"});
        uitest::pump(1200);
    }
    // The n-th entry of the open menu, by the keyboard.
    void chooseEntry(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            uitest::xdotool({"key", "Down"});
            uitest::pump(150);
        }
        uitest::xdotool({"key", "Return"});
        uitest::pump(600);
    }
    // A popup menu's window on the desktop.
    static bool menuOpen()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c != nullptr && c->isShowing() && c->getName() == "menu")
                return true;
        return false;
    }

    // Applies the volume at the level on the editor's time range, as its
    // window does, and waits for the step.
    void applyVolume(ClipDocumentView& shown, types::Range<long long> range, float level)
    {
        shown.getEditor().setSelection(Selection::fromTimeRange(range.start, range.end));
        const size_t steps = shown.getClip()->getUndoStates().size();
        ASSERT_TRUE(perform(shown, 0x1006C)); // "Volume..."
        auto* window = waitForApplyWindow();
        ASSERT_NE(window, nullptr);
        auto* ui = dynamic_cast<audio::VolumeUI*>(window->getProcessorPanel());
        ASSERT_NE(ui, nullptr);
        ui->getLevelSlider().setValue(level, juce::sendNotificationSync);
        window->process();
        ASSERT_TRUE(pumpUntil([&] { return shown.getClip()->getUndoStates().size() == steps + 1; }, 20000));
        ASSERT_TRUE(pumpUntil([] { return onDesktop<audio::ApplyProcessorComponent>().empty(); }, 15000));
    }

    std::string source;
};

std::vector<float> readF32(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}
} // namespace

TEST_F(EditHistoryShell, ShowProcessorSettingsReopensTheVolumeWhoseProcessEqualsSox)
{
    pumpUntil([&] { return view->getEditor().getContentLength() == clipLength; }, 5000);
    auto clip = view->getClip();
    clip->smoothSplices = false;
    const std::string saved = (temp.path() / "saved.wav").string();
    ASSERT_TRUE(soxclips::writeWav(*clip, saved, formats));
    ASSERT_TRUE(showPanel()) << "the edit history panel is not on screen";
    applyVolume(*view, {4800, 24000}, -6.0f);
    ASSERT_EQ(panel().getNumRows(), 2);
    EXPECT_EQ(panel().getContentStateFromIndex(1).name, "Apply Volume");

    // Another range selected, then the step's settings reopened from its menu.
    view->getEditor().setSelection(Selection::fromTimeRange(48000, 72000));
    uitest::pump(200);
    rightClickRow(1);
    ASSERT_TRUE(menuOpen()) << "no menu after the right click";
    chooseEntry(3); // "Show Processor Settings..."
    auto* window = waitForApplyWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(dynamic_cast<audio::VolumeProcessor*>(window->getProcessor().get()), nullptr);
    EXPECT_FLOAT_EQ(window->getProcessor()->getParameterValue(audio::VolumeProcessor::VolumeLevel), -6.0f);
    auto* ui = dynamic_cast<audio::VolumeUI*>(window->getProcessorPanel());
    ASSERT_NE(ui, nullptr);
    EXPECT_DOUBLE_EQ(ui->getLevelSlider().getValue(), -6.0) << "the panel shows the step's level";

    window->process();
    ASSERT_TRUE(pumpUntil([&] { return clip->getUndoStates().size() == 2; }, 20000));
    EXPECT_EQ(clip->getUndoNames(), (std::list<std::string>{"Apply Volume", "Apply Volume"}));

    // The judge: sox's gain on the same range of the source file.
    const std::string expected = (temp.path() / "expected.f32").string();
    ASSERT_TRUE(soxclips::run("sox -D " + soxclips::quoted(source) + " -t f32 " + soxclips::quoted(expected)
                              + " trim 48000s 24000s vol -6dB"));
    const auto judged = readF32(expected);
    ASSERT_EQ(judged.size(), size_t(2 * 24000));
    const audio::Signal32 now = cliptest::readClip(*clip);
    const audio::Signal32 original = cliptest::readClip(*soxclips::openClip(source, formats));
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 24000; ++k)
            worst = std::max(worst, std::abs(double(now.getReadPointer(c)[48000 + k]) - judged[size_t(2 * k + c)]));
    std::cout << "largest difference to sox on the second range: " << worst << std::endl;
    EXPECT_LE(worst, 1e-6);
    // Outside both ranges the audio is the file's.
    for (int c = 0; c < 2; ++c)
        for (long long k : {0LL, 4799LL, 24000LL, 47999LL, 72000LL, clipLength - 1})
            EXPECT_EQ(now.getReadPointer(c)[k], original.getReadPointer(c)[k]) << c << " " << k;

    // A double click on row 0 undoes both steps: saved, the clip is the
    // file as it was saved before the first step.
    const auto cell = panel().getTable().getCellPosition(1, 0, true);
    const auto at = panel().getTable().localPointToGlobal(cell.getCentre());
    uitest::xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)});
    uitest::pump(300);
    uitest::xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(pumpUntil([&] { return clip->getUndoStates().empty(); }, 5000)) << "row 0 did not undo every step";
    EXPECT_EQ(clip->getRedoStates().size(), 2u);
    const std::string again = (temp.path() / "again.wav").string();
    ASSERT_TRUE(soxclips::writeWav(*clip, again, formats));
    EXPECT_TRUE(soxclips::run("cmp " + soxclips::quoted(saved) + " " + soxclips::quoted(again)));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(EditHistoryShell, AMenuLeftOpenWhileItsTabClosesDoesNothing)
{
    pumpUntil([&] { return view->getEditor().getContentLength() == clipLength; }, 5000);
    ASSERT_TRUE(showPanel()) << "the edit history panel is not on screen";
    applyVolume(*view, {4800, 24000}, -6.0f);
    std::shared_ptr<audio::AudioClip> first = view->getClip(); // kept to look at after the close

    // "Switch to state" on row 0 would undo the step.
    rightClickRow(0);
    ASSERT_TRUE(menuOpen()) << "no menu after the right click";
    ASSERT_TRUE(tabs().closeDocument(view));
    view = nullptr;
    uitest::pump(200);
    // The panel shows what is current now (the start's new recording), not
    // the closed tab's clip.
    ASSERT_NE(panel().getClipEditor(), nullptr);
    EXPECT_NE(panel().getClipEditor()->getClip(), first);
    ASSERT_TRUE(menuOpen()) << "the menu went with the tab";
    chooseEntry(1);
    EXPECT_FALSE(menuOpen());
    EXPECT_EQ(first->getUndoStates().size(), 1u) << "the closed tab's clip was switched";

    // "Recall Selection" on a second tab's step, whose editor then goes, and
    // a third tab that is current when the choice arrives.
    auto& second = openView(soxclips::openClip(source, formats), "second.wav");
    applyVolume(second, {100, 200}, -3.0f);
    second.getEditor().setSelection(Selection::fromTimeRange(9000, 9100));
    rightClickRow(1);
    ASSERT_TRUE(menuOpen()) << "no menu after the right click";
    std::shared_ptr<audio::AudioClip> secondClip = second.getClip();
    ASSERT_TRUE(tabs().closeDocument(&second));
    // The third has as many rows as the menu was opened on.
    auto& third = openView(soxclips::openClip(source, formats), "third.wav");
    applyVolume(third, {300, 400}, -3.0f);
    third.getEditor().setSelection(Selection::fromTimeRange(50, 60));
    uitest::pump(200);
    ASSERT_EQ(panel().getClipEditor(), &third.getEditor());
    ASSERT_EQ(panel().getNumRows(), 2);
    ASSERT_TRUE(menuOpen()) << "the menu went with the tab";
    chooseEntry(2);
    EXPECT_FALSE(menuOpen());
    EXPECT_EQ(third.getEditor().getSelection().timeRange, (types::Range<long long>{50, 60}))
        << "the other tab's step was recalled here";
    EXPECT_EQ(secondClip->getUndoStates().size(), 1u);
    EXPECT_TRUE(onDesktop<audio::ApplyProcessorComponent>().empty());
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace velk
