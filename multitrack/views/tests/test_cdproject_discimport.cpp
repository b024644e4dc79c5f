// The CD import dialog's extraction over a disc image: the selected tracks
// come back as clips titled by their number whose samples are the BIN's
// sectors, under "Importing track N" in the dialog's bar, the dialog closing
// at the end; hiding it during the second of three tracks keeps the first.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "multitrack/views/CdProjectView.h"
#include "support/CdImageFixture.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace velk
{
namespace
{
class CdDiscImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        formats.registerDefaultFileFormats();
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
        installCdImportParts(getDocumentParts());
    }
    void TearDown() override
    {
        BaseApplication::errorHook = nullptr;
        getDocumentParts() = DocumentParts{};
    }

    // The dialog on the image with the rows selected, shown, its extraction started.
    std::unique_ptr<ExtractCDAudioComponent> startExtraction(const std::string& cue, std::vector<int> rows)
    {
        auto dialog = std::make_unique<ExtractCDAudioComponent>(nullptr, juce::StringArray(juce::String(cue)));
        dialog->deviceComboBox.setSelectedId(1, juce::dontSendNotification);
        dialog->showTracksOfSelectedDevice();
        EXPECT_EQ(dialog->getNumRows(), 3);
        for (int row : rows)
            dialog->trackTable.selectRow(row, false, false);
        dialog->setVisible(true);
        barShown.reset();
        dialog->statusBar.addComponentListener(&barShown);
        // The click's handler itself: a click through the message loop could
        // let the reader's first reports pass before the texts are watched.
        dialog->buttonClicked(&dialog->extractButton);
        return dialog;
    }

    // The buttons as they were when the bar first came up (a short read
    // may be over before the test looks).
    struct BarShown : juce::ComponentListener
    {
        void componentVisibilityChanged(juce::Component& bar) override
        {
            auto* dialog = dynamic_cast<ExtractCDAudioComponent*>(bar.getParentComponent());
            if (seen || !bar.isVisible() || dialog == nullptr)
                return;
            seen = true;
            extractEnabled = dialog->extractButton.isEnabled();
            for (auto* button : std::initializer_list<juce::Button*>{&dialog->extractButton, &dialog->cancelButton,
                                                                     &dialog->playButton, &dialog->pauseButton})
                if (button->isVisible())
                    visibleButtons.push_back(button->getName().toStdString());
        }
        void reset()
        {
            seen = false;
            extractEnabled = true;
            visibleButtons.clear();
        }
        bool seen = false;
        bool extractEnabled = true;
        std::vector<std::string> visibleButtons;
    } barShown;

    // Runs the message loop until the dialog hides or the time is up; each
    // import's status text shown meanwhile, once, in order (taken as the bar
    // changes, so two reports handled in one turn of the loop both count).
    std::vector<std::string> waitUntilHidden(ExtractCDAudioComponent& dialog, const std::string& cancelAt = {})
    {
        struct Texts : juce::Label::Listener
        {
            void labelTextChanged(juce::Label* label) override
            {
                const auto text = label->getText().toStdString();
                if (!stopped && text.rfind("Importing", 0) == 0 && (seen.empty() || seen.back() != text))
                    seen.push_back(text);
                // What comes after the cancel's text is the clip count's to judge.
                stopped = stopped || (!cancelAt.empty() && text == cancelAt);
            }
            std::string cancelAt;
            bool stopped = false;
            std::vector<std::string> seen;
        } texts;
        texts.cancelAt = cancelAt;
        dialog.statusBar.statusTextLabel.addListener(&texts);
        texts.labelTextChanged(&dialog.statusBar.statusTextLabel);
        for (int i = 0; i < 6000 && dialog.isVisible(); ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            // The click's own effect at once (a click comes through the
            // message loop, behind the reader's later reports).
            if (!cancelAt.empty() && dialog.statusBar.statusTextLabel.getText().toStdString() == cancelAt)
            {
                dialog.statusBar.buttonClicked(&dialog.statusBar.cancelButton);
                keep(dialog, "cd-import-cancelled");
            }
        }
        dialog.statusBar.statusTextLabel.removeListener(&texts);
        EXPECT_FALSE(dialog.isVisible()) << "the dialog did not close";
        return texts.seen;
    }

    // The dialog's picture in VELK_SCREENSHOT_DIR, when that is set.
    static void keep(ExtractCDAudioComponent& dialog, const char* name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable("VELK_SCREENSHOT_DIR", {});
        if (folder.isEmpty())
            return;
        juce::File(folder).createDirectory();
        const auto file = juce::File(folder).getChildFile(juce::String(name) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(dialog.createComponentSnapshot(dialog.getLocalBounds()), out);
    }

    static std::string title(const std::shared_ptr<audio::AudioClip>& clip)
    {
        return clip->getProperty<std::string>(audio::AudioClip::TitleProperty, std::string());
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder{"velk-cddiscimport"};
    files::MediaFileFormatManager formats;
    juce::StringArray errors;
};

TEST_F(CdDiscImport, SelectedTracksBecomeClipsOfTheImagesSectors)
{
    const auto cue = cdimage::burnImage(folder.path(), {1.0, 1.5, 0.7}, formats);
    ASSERT_FALSE(cue.empty());
    const auto bin = cdimage::binBytes(cue);
    auto dialog = startExtraction(cue, {1, 2});
    // The bar stands over the button row while tracks are read.
    ASSERT_TRUE(barShown.seen) << "the bar never showed";
    EXPECT_FALSE(barShown.extractEnabled) << "Extract waits while tracks are read";
    EXPECT_EQ(barShown.visibleButtons, std::vector<std::string>{});
    const auto texts = waitUntilHidden(*dialog);
    EXPECT_EQ(texts, (std::vector<std::string>{"Importing track 2", "Importing track 3"}));
    ASSERT_EQ(dialog->importedClips.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& track = dialog->tracks[i + 1];
        SCOPED_TRACE(track.number);
        EXPECT_EQ(title(dialog->importedClips[i]), "CD Track " + std::to_string(track.number));
        const long long frames = track.sectors() * 588;
        ASSERT_EQ(dialog->importedClips[i]->getLength(), frames);
        auto reader = dialog->importedClips[i]->createAudioReader(0);
        audio::Signal32 block(2, int(frames));
        reader->setPosition(0);
        reader->read(block);
        long long wrong = 0;
        for (long long k = 0; k < frames; ++k)
            for (int c = 0; c < 2; ++c)
                wrong += block.getReadPointer(c)[k] != cdimage::binSample(bin, track.firstSector * 588 + k, c);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
}

// Cancel during the second of three: one clip, no message.
TEST_F(CdDiscImport, CancelDuringTheSecondOfThreeKeepsTheFirst)
{
    // Long enough that the second track is still being read when its report
    // comes, on a loaded machine too.
    const auto cue = cdimage::burnImage(folder.path(), {90.0, 90.0, 90.0}, formats);
    ASSERT_FALSE(cue.empty());
    auto dialog = startExtraction(cue, {0, 1, 2});
    const auto texts = waitUntilHidden(*dialog, "Importing track 2");
    EXPECT_EQ(texts, (std::vector<std::string>{"Importing track 1", "Importing track 2"}));
    ASSERT_EQ(dialog->importedClips.size(), 1u);
    EXPECT_EQ(title(dialog->importedClips[0]), "CD Track 1");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("|");
    // Nothing comes late once the dialog is gone.
    dialog.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}
} // namespace
} // namespace velk
