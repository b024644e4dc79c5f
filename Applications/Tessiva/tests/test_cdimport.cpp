// The CD import dialog over a disc image made from sox tones: the drive
// list, the track table against cd-info, and the imported clips opening as
// tabs.

#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "document/AudioClip.h"

#include <regex>

namespace velk
{
namespace
{
using shelltest::TestView;

// Builds the disc image and the titled clips that the tests below feed to the dialog. Some tests
// construct the dialog directly and read its table at once. The others run the import command,
// which holds the test until the dialog ends, so they queue their clicks as messages before they
// call it. Failures the shell reports are gathered in the fixture's errors list and compared at
// the end.
class CdImport : public shelltest::RunningEditor
{
protected:
    // Two audio tracks of 3 and 2 seconds and a data track of 1 second.
    juce::File makeImage()
    {
        const auto folder = juce::File(temp.path().string()).getChildFile("image");
        folder.createDirectory();
        // The sox options give headerless 16-bit little-endian stereo at 44,100 Hz, the sample
        // layout of CD audio, so the bytes can go into the image as they are. The checks here are
        // EXPECT because ASSERT returns without a value, which a function with a result can't do.
        const auto raw = [&](const char* name, const char* seconds, const char* frequency) {
            const auto file = folder.getChildFile(name);
            EXPECT_EQ(uitest::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                                   file.getFullPathName().toStdString(), "synth", seconds, "sine", frequency}),
                      0);
            juce::MemoryBlock bytes;
            file.loadFileAsData(bytes);
            return bytes;
        };
        juce::MemoryBlock disc = raw("t1.raw", "3", "440");
        // One second is 44,100 frames of 4 bytes, 176,400 bytes, which is also 75 sectors of
        // 2,352. The temporary block lives until the end of this statement, long enough for append
        // to copy from it.
        disc.append(raw("t2.raw", "2", "880").getData(), 2 * 176400);
        // One second of zeroed sectors stands for the data track; only its length and the type in
        // the cue sheet matter.
        juce::MemoryBlock data(75 * 2352, true);
        disc.append(data.getData(), data.getSize());
        EXPECT_TRUE(folder.getChildFile("disc.bin").replaceWithData(disc.getData(), disc.getSize()));
        const auto cue = folder.getChildFile("disc.cue");
        // Times are minutes, seconds and frames of 1/75 s, so the tracks start at sectors 0, 225
        // and 375. They must match the lengths joined above; the file ends at sector 450.
        EXPECT_TRUE(cue.replaceWithText("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n"
                                        "  TRACK 03 MODE1/2352\n    INDEX 01 00:05:00\n"));
        return cue;
    }

    // An empty clip with just a title, enough where the view made for it looks at nothing but the
    // name.
    static std::shared_ptr<audio::AudioClip> clipNamed(const std::string& name)
    {
        auto clip = std::make_shared<audio::AudioClip>();
        clip->setProperty(audio::AudioClip::TitleProperty, name, false);
        return clip;
    }
};

TEST_F(CdImport, TheTrackTableListsTheImageAsCdInfoReadsIt)
{
    VELK_NEED_TOOLS("sox", "cd-info");
    const auto cue = makeImage();
    std::string report;
    // The options cut the report down to little more than the track list, which the pattern below
    // picks out.
    ASSERT_EQ(uitest::run({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--no-disc-mode", "--cue-file",
                           cue.getFullPathName().toStdString()},
                          &report),
              0);
    // "  1: 00:02:00  000000 audio ..." and the lead-out as 170.
    std::vector<std::tuple<int, long, std::string>> rows;
    // Captures the track number, the start sector and the type, and skips the clock time between
    // them. Lines of any other shape don't match and are passed over.
    const std::regex line(R"(^\s*(\d+): \S+\s+(\d+) (\w+))");
    std::istringstream lines(report);
    for (std::string text; std::getline(lines, text);)
        if (std::smatch m; std::regex_search(text, m, line))
            rows.emplace_back(std::stoi(m[1]), std::stol(m[2]), m[3]);
    // Three tracks and the lead-out. The loop below reads one row past the track it checks, so it
    // relies on this count.
    ASSERT_EQ(rows.size(), 4u) << report;

    ExtractCDAudioComponent dialog(nullptr, juce::StringArray(cue.getFullPathName()));
    // Item ids start at 1, as 0 means no selection in a combo box. The synchronous notification
    // fills the table before the next line reads it.
    dialog.deviceComboBox.setSelectedId(1, juce::sendNotificationSync);
    ASSERT_EQ(dialog.getNumRows(), 3);
    for (int row = 0; row < 3; ++row)
    {
        const auto& [number, lsn, type] = rows[size_t(row)];
        // A track ends where the next one starts: track 2 runs from 225 to 375, and track 3 ends
        // at the lead-out, 450.
        const long next = std::get<1>(rows[size_t(row) + 1]);
        EXPECT_EQ(dialog.getCellText(row, ExtractCDAudioComponent::numberColumn), juce::String(number));
        EXPECT_EQ(dialog.getCellText(row, ExtractCDAudioComponent::typeColumn), type == "audio" ? "Audio" : "Data");
        EXPECT_EQ(dialog.getCellText(row, ExtractCDAudioComponent::beginColumn), cd::formatSectors(lsn));
        EXPECT_EQ(dialog.getCellText(row, ExtractCDAudioComponent::endColumn), cd::formatSectors(next));
        EXPECT_EQ(dialog.getCellText(row, ExtractCDAudioComponent::durationColumn), cd::formatSectors(next - lsn));
    }
    // The clock at 44,100 Hz: hours, minutes, seconds and milliseconds.
    EXPECT_EQ(dialog.getCellText(0, ExtractCDAudioComponent::durationColumn), "00:00:03:000");
    EXPECT_EQ(dialog.getCellText(1, ExtractCDAudioComponent::beginColumn), "00:00:03:000");
    EXPECT_EQ(dialog.getCellText(1, ExtractCDAudioComponent::durationColumn), "00:00:02:000");
    EXPECT_EQ(dialog.getCellText(2, ExtractCDAudioComponent::endColumn), "00:00:06:000");
    // 3,661 seconds are 1 h 1 min 1 s, and 30 of 75 sectors are 0.4 s. This covers the hours and
    // the milliseconds, which the short image leaves at zero.
    EXPECT_EQ(cd::formatSectors(75 * 3661 + 30), "01:01:01:400");

    auto& header = dialog.trackTable.getHeader();
    const std::vector<std::pair<juce::String, int>> columns{
        {"#", 30}, {"Track type", 120}, {"Duration", 120}, {"Begin", 120}, {"End", 120}};
    ASSERT_EQ(header.getNumColumns(false), 5);
    for (int i = 0; i < 5; ++i)
    {
        // Names and widths are looked up by column id, not by position, so the id is fetched
        // first; false counts hidden columns too.
        const int id = header.getColumnIdOfIndex(i, false);
        EXPECT_EQ(header.getColumnName(id), columns[size_t(i)].first);
        EXPECT_EQ(header.getColumnWidth(id), columns[size_t(i)].second);
    }
    EXPECT_EQ(header.getColumnIdOfIndex(2, false), ExtractCDAudioComponent::durationColumn);

    dialog.trackTable.selectRow(0);
    // The last false keeps the row already selected, so this adds to the selection instead of
    // replacing it.
    dialog.trackTable.selectRow(1, false, false);
    const auto selected = dialog.getSelectedTracks();
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[1].number, 2);
}

TEST_F(CdImport, WithoutADriveTheListSaysSoAndTheTableIsEmpty)
{
    ExtractCDAudioComponent dialog(nullptr, juce::StringArray());
    dialog.deviceComboBox.setSelectedId(1, juce::sendNotificationSync);
    // Called directly as well, so the case with nothing selected is run whatever the box does with
    // an id it has no item for.
    dialog.showTracksOfSelectedDevice();
    EXPECT_EQ(dialog.deviceComboBox.getNumItems(), 0);
    EXPECT_EQ(dialog.deviceComboBox.getTextWhenNoChoicesAvailable(), "(no devices found)");
    // The text for no choices belongs to the opened list, this one to the closed box, so both have
    // to be set.
    EXPECT_EQ(dialog.deviceComboBox.getTextWhenNothingSelected(), "(no devices found)") << "shown in the box";
    EXPECT_EQ(dialog.getNumRows(), 0);

    // A drive without a disc lists nothing either.
    ExtractCDAudioComponent empty(nullptr, juce::StringArray("/nonexistent/drive"));
    empty.deviceComboBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(empty.getNumRows(), 0);
    EXPECT_EQ(empty.statusBar.statusTextLabel.getText(), "No disc found in /nonexistent/drive");
    // The bar shows only while tracks are read, so the message stands over the empty table.
    EXPECT_TRUE(empty.noDiscLabel.isVisible());
    EXPECT_EQ(empty.noDiscLabel.getText(), "No disc found in /nonexistent/drive");
    // Lays the dialog out at a real size first; two empty rectangles at the same place would also
    // count as one containing the other.
    empty.setSize(600, 480);
    EXPECT_TRUE(empty.trackTable.getBounds().contains(empty.noDiscLabel.getBounds()));
    EXPECT_FALSE(dialog.noDiscLabel.isVisible()) << "no drive chosen, nothing to say";
    for (const char* name : {"deviceLabel", "deviceComboBox", "extractButton", "cancelButton", "playButton",
                             "m_pauseButton", "trackTable"})
    {
        bool found = false;
        // Looks at direct children by component name, so the names are part of what is checked,
        // and a hidden child counts as missing.
        for (auto* child : dialog.getChildren())
            found |= child->getName() == name && child->isVisible();
        EXPECT_TRUE(found) << name;
    }
}

TEST_F(CdImport, ImportedClipsOpenAsTabsTheLastFirstAndSelected)
{
    // Replaces the view made for a clip, so a tab needs only the name it is given.
    getShellParts().clipViewFromClip.factory = [](std::shared_ptr<audio::AudioClip>,
                                                  const juce::String& name) -> BaseDocumentView* {
        return new TestView(name);
    };
    juce::String name;
    juce::Rectangle<int> size;
    bool onDesktop = false;
    // Stands in for the extraction that the dialog's button starts. The clips must be in place
    // before finish ends the dialog, since the command opens its tabs from them.
    getDocumentParts().extractCdTracks.factory = [&](juce::Component& component) {
        auto& dialog = dynamic_cast<ExtractCDAudioComponent&>(component);
        dialog.importedClips = {clipNamed("CD Track 1"), clipNamed("CD Track 2")};
        dialog.finish();
    };
    // Queued before the command runs, because perform returns only after the dialog has closed;
    // the dialog's own message loop delivers this. The locals it captures by reference are still
    // in scope then.
    juce::MessageManager::callAsync([&] {
        auto* dialog = dynamic_cast<ExtractCDAudioComponent*>(juce::Component::getCurrentlyModalComponent());
        if (dialog == nullptr)
        {
            ADD_FAILURE() << "no modal CD import dialog";
            return;
        }
        // Name, bounds and desktop state are copied while the dialog is open, for the checks after
        // it has ended.
        name = dialog->getName();
        size = dialog->getBounds();
        onDesktop = dialog->isOnDesktop();
        // Posts the click instead of running it here, so this callback returns before the dialog
        // is finished.
        dialog->extractButton.triggerClick();
    });
    EXPECT_TRUE(perform(commands::importCdTracks));
    EXPECT_EQ(name, "Import CD Audio");
    EXPECT_EQ(size.getWidth(), 600);
    EXPECT_EQ(size.getHeight(), 480);
    EXPECT_TRUE(onDesktop);
    // Stops here on a wrong count, as the lines below index both tabs.
    ASSERT_EQ(tabs().getNumTabs(), 2);
    EXPECT_EQ(tabName(0), "CD Track 2");
    EXPECT_EQ(tabName(1), "CD Track 1");
    EXPECT_EQ(tabs().selectedTab, tabs().getTabComponent(0));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(CdImport, UntilTheExtractionIsBuiltItsButtonsSaySoAndCancelOpensNothing)
{
    juce::MessageManager::callAsync([&] {
        auto* dialog = dynamic_cast<ExtractCDAudioComponent*>(juce::Component::getCurrentlyModalComponent());
        if (dialog == nullptr)
        {
            ADD_FAILURE() << "no modal CD import dialog";
            return;
        }
        // Both clicks are posted as messages and handled in order after this callback returns,
        // each adding one entry to errors.
        dialog->extractButton.triggerClick();
        dialog->playButton.triggerClick();
        // Queued behind the two clicks, so Cancel comes last. The dialog stays open until then,
        // which keeps the captured pointer valid.
        juce::MessageManager::callAsync([dialog] { dialog->cancelButton.triggerClick(); });
    });
    EXPECT_TRUE(perform(commands::importCdTracks));
    EXPECT_EQ(errors, juce::StringArray("The CD track extraction is not built yet.",
                                        "The CD track extraction is not built yet."));
    EXPECT_EQ(tabs().getNumTabs(), 0);

    // The window's close button ends it the same way.
    juce::MessageManager::callAsync([] {
        // Nothing but the base component is needed here, so no cast to the dialog's type.
        if (auto* dialog = juce::Component::getCurrentlyModalComponent())
            dialog->userTriedToCloseWindow();
    });
    EXPECT_TRUE(perform(commands::importCdTracks));
    EXPECT_EQ(tabs().getNumTabs(), 0);
}
} // namespace
} // namespace velk
