// The speech recognition settings page over a temporary data folder with a
// catalogue of three models (one installed) and a stub installation manager
// that records its arguments and writes the model file: the catalogue read
// and its unsafe entries, the chosen row, download, removal, the missing
// manager, apply, and the rows as drawn in a window on a private X server.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/SpeechRecognitionSettings.h"
#include "core/tests/support/TemporaryFolder.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk
{
namespace
{
namespace es = editing_settings;

// Five entries, of which the last two hold a slash and are dropped when read. The page then lists
// row 0 Base, row 1 Tiny English and row 2 Spaced, and the tests below address the models by these
// row numbers.
const char* const catalogue = R"({"models": [
    {"name": "Base", "fileName": "ggml-base.bin"},
    {"name": "Tiny English", "fileName": "ggml-tiny.en.bin"},
    {"name": "Spaced", "fileName": "ggml large v3.bin"},
    {"name": "Escape", "fileName": "../x.bin"},
    {"name": "Folder", "fileName": "sub/x.bin"}
]})";

class SpeechSettings : public ::testing::Test
{
protected:
    // The data home is set before a page is built, because the page finds its model folder through
    // it. The catalogue and the files must be in place by then too.
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ::setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
        models = juce::File(folder.file("data")).getChildFile("Velk Digital/AIModels");
        ASSERT_TRUE(models.createDirectory());
        ASSERT_TRUE(models.getChildFile("WhisperModels.json").replaceWithText(catalogue));
        // A model counts as installed when its file exists, so this short text is enough to make
        // row 1 the installed one.
        ASSERT_TRUE(models.getChildFile("ggml-tiny.en.bin").replaceWithText("model"));
        // A file above the model folder, which the removal test later expects to find untouched.
        ASSERT_TRUE(juce::File(folder.file("x.bin")).replaceWithText("outside"));
        stub = juce::File(folder.file("velk-installation-manager"));
        arguments = juce::File(folder.file("arguments"));
        // The script prints its arguments one to a line, then strips "-aimodel=" from the first
        // and writes a model file of that name: "-aimodel=ggml large v3.bin" makes "ggml large
        // v3.bin". The last arguments ask for plain text without a byte order mark and with bare
        // line feeds, which the "#!" line needs.
        ASSERT_TRUE(stub.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments.getFullPathName()
                                         + "'\nname=\"${1#-aimodel=}\"\nprintf model > '"
                                         + models.getFullPathName() + "/'\"$name\"\n",
                                         false, false, "\n"));
        ASSERT_TRUE(stub.setExecutePermission(true));
        // Stands in for the message boxes: it notes "title: text" and answers within the call, so
        // a test needs no click. The button list is ignored, and a box without an answer function
        // is just recorded.
        ASRSettingsComponent::askHook = [this](const juce::String& title, const juce::String& text,
                                               const juce::StringArray&, std::function<void(int)> answer) {
            asked.add(title + ": " + text);
            if (answer)
                answer(answerWith);
        };
    }
    // The hook is shared by all pages and captures this fixture, so left in place it would point
    // to a destroyed object in the next test.
    void TearDown() override { ASRSettingsComponent::askHook = nullptr; }

    // A test that cares about stored values has to write them to the settings before this call.
    // The address stays empty unless the test wants a second argument passed to the manager.
    std::unique_ptr<ASRSettingsComponent> makePage(const juce::String& address = {})
    {
        auto page = std::make_unique<ASRSettingsComponent>(settings, address);
        page->installationManager = stub;
        page->setSize(600, 400);
        return page;
    }
    // Waits for the stub's record of its arguments.
    juce::StringArray waitForArguments()
    {
        // Gives up after 100 rounds. The lines are then empty and the caller's comparison fails,
        // rather than the test hanging.
        for (int i = 0; i < 100 && !arguments.existsAsFile(); ++i)
            uitest::pump(20);
        // The shell creates the record before it has filled it, and writes the model file after
        // that, so seeing the record is not yet the end of the script.
        uitest::pump(50);
        juce::StringArray lines;
        arguments.readLines(lines);
        lines.removeEmptyStrings();
        return lines;
    }

    // Before JUCE first touches the desktop.
    std::string displayError = uitest::startPrivateDisplay();
    // Members are built in the order declared and destroyed in reverse, so JUCE starts after the
    // display above and outlives the members below.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder{"speechsettings"};
    juce::File models, stub, arguments;
    PropertyContainer settings;
    juce::StringArray asked;
    // The index of the button the hook presses; in the removal question 0 is "Yes" and 1 is "No".
    int answerWith = 0;
};

TEST_F(SpeechSettings, CatalogueListsOnlyNamesInsideTheFolder)
{
    const auto page = makePage();
    EXPECT_EQ(page->getModelFolder(), models);
    const auto& listed = page->getModels();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, "Base");
    EXPECT_EQ(listed[2].file, models.getChildFile("ggml large v3.bin"));
    EXPECT_FALSE(ASRSettingsComponent::isInstalled(listed[0]));
    EXPECT_TRUE(ASRSettingsComponent::isInstalled(listed[1]));

    // Two outcomes are kept apart here: an entry with wrong types or an empty name still makes a
    // row, while a name that could lead out of the folder makes none. An empty name resolves to
    // the folder itself, which exists, so the loop also checks that such a row does not pass for
    // installed.
    const struct
    {
        const char* json;
        size_t count;
    } cases[] = {
        {"not json", 0},
        {"[1, 2]", 0},
        {R"({"models": 3})", 0},
        {R"({"models": [{"name": 7, "fileName": ["a"]}]})", 1}, // wrong types read as empty texts
        {R"({"models": [{"name": "Folder itself", "fileName": ""}]})", 1},
        {R"({"models": [{"fileName": ".."}, {"fileName": "."}, {"fileName": "a\\b"}, {"fileName": "/etc/x"}]})", 0},
        {R"({"models": [{"fileName": "~"}, {"fileName": "~user"}]})", 0}, // the home folder, not a child
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        const auto parsed = ASRSettingsComponent::parseCatalogue(c.json, models);
        ASSERT_EQ(parsed.size(), c.count);
        for (const auto& model : parsed)
            EXPECT_FALSE(ASRSettingsComponent::isInstalled(model)) << "the folder itself is not installed";
    }
    // A catalogue beyond 1 MiB is no catalogue.
    juce::String big = R"({"models": [{"name": "A", "fileName": "a"}], "pad": ")";
    // The padding alone is 1,048,576 characters, so the text around it takes the file past the
    // limit. The JSON is well formed, so the empty result comes from the size and not from a parse
    // error.
    big << juce::String::repeatedString("x", 1024 * 1024) << "\"}";
    ASSERT_TRUE(models.getChildFile("WhisperModels.json").replaceWithText(big));
    EXPECT_TRUE(ASRSettingsComponent::readCatalogue(models).empty());
}

TEST_F(SpeechSettings, ChosenRowDeviceAndOptionReachTheSettingsOnlyOnApply)
{
    // The upper-case path still finds row 1, so the match ignores case. A path outside the
    // catalogue falls back to row 0. The combo id is the device plus one, so device 1 shows as id
    // 2, and the unlisted device 7 shows as id 0, no selection, yet survives apply.
    const struct
    {
        const char* title;
        std::string storedModel;
        int storedDevice;
        int chosen;
        int comboId;
        int deviceAfter;
    } cases[] = {
        {"stored model listed", models.getChildFile("GGML-TINY.EN.BIN").getFullPathName().toStdString(), 1, 1, 2, 1},
        {"model outside the catalogue", "/elsewhere/model.bin", 0, 0, 1, 0},
        {"device outside the list", "", 7, 0, 0, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        settings.setProperty(es::whisperModelFile, c.storedModel, true);
        settings.setProperty(es::whisperDeviceId, c.storedDevice, true);
        settings.setProperty(es::useGpuWhisper, juce::String("yes").toStdString(), true); // not a bool
        auto page = makePage();
        EXPECT_EQ(page->getChosenRow(), c.chosen);
        EXPECT_EQ(page->getDeviceBox().getSelectedId(), c.comboId);
        EXPECT_TRUE(page->getOptionToggle().getToggleState()) << "the default for a stored non-bool";
        // No notification is sent, so apply has to read the toggle's state itself for the new
        // value to reach the settings.
        page->getOptionToggle().setToggleState(false, juce::dontSendNotification);
        // The fallback -1 differs from the stored devices 1, 0 and 7, so a property that had
        // vanished would show up here.
        EXPECT_EQ(settings.getProperty<int>(es::whisperDeviceId, -1), c.storedDevice) << "nothing before apply";
        page->apply();
        EXPECT_EQ(settings.getProperty<int>(es::whisperDeviceId, -1), c.deviceAfter);
        EXPECT_FALSE(settings.getProperty<bool>(es::useGpuWhisper, true));
        // Apply writes the chosen row's path, so the upper-case spelling becomes the catalogue's,
        // and "/elsewhere/model.bin" is replaced by the path of row 0.
        EXPECT_EQ(settings.getProperty<std::string>(es::whisperModelFile, std::string()),
                  page->getModels()[size_t(c.chosen)].file.getFullPathName().toStdString());
    }

    // Only installed rows can be chosen.
    auto page = makePage();
    // The page starts on row 0, whose path the last case's apply stored. The event is built by
    // hand so that cellClicked can be called without a window.
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, page.get(), page.get(), juce::Time::getCurrentTime(), {},
                                 juce::Time::getCurrentTime(), 1, false);
    page->cellClicked(0, 2, click);
    EXPECT_EQ(page->getChosenRow(), 0) << "unchanged by a row that is not installed";
    page->cellClicked(1, 2, click);
    EXPECT_EQ(page->getChosenRow(), 1);
}

TEST_F(SpeechSettings, DownloadStartsTheManagerWithWholeArguments)
{
    // The second address holds a space and something that looks like another option. The stub
    // writes one line per argument, so an address split at the space would give three lines
    // instead of two.
    const struct
    {
        int row;
        juce::String address;
        juce::StringArray expected;
    } cases[] = {
        {0, {}, juce::StringArray("-aimodel=ggml-base.bin")},
        {2, "https://example.invalid/ad x.json -aimodel=evil",
         juce::StringArray("-aimodel=ggml large v3.bin", "-adurl=https://example.invalid/ad x.json -aimodel=evil")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.row);
        // An old record would end the wait at once and be compared in place of the new one.
        arguments.deleteFile();
        auto page = makePage(c.address);
        page->runAction(c.row);
        EXPECT_EQ(waitForArguments(), c.expected);
        // The page follows the file the manager wrote on its next refresh.
        page->timerCallback();
        EXPECT_TRUE(ASRSettingsComponent::isInstalled(page->getModels()[size_t(c.row)]));
        // With no existing component passed in, the page makes a new cell. No table takes it over
        // here, so the test owns it and deletes it below.
        auto* cell = page->refreshComponentForCell(c.row, 3, false, nullptr);
        ASSERT_NE(cell, nullptr);
        auto* button = dynamic_cast<juce::TextButton*>(cell->getChildComponent(0));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getButtonText(), "Remove");
        delete cell;
    }
    EXPECT_TRUE(asked.isEmpty()) << asked.joinIntoString("\n");

    // Without the manager: the box, and nothing started.
    auto page = makePage();
    page->installationManager = juce::File(folder.file("missing-manager"));
    arguments.deleteFile();
    // The stub wrote this file in the first case. While it exists row 0 offers removal, so it has
    // to go before runAction can mean a download again.
    models.getChildFile("ggml-base.bin").deleteFile();
    page->runAction(0);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Missing Component: The Velk Digital Installation Manager is not installed on this system. "
                        "Please reinstall Tessiva.");
    // Leaves time for a wrongly started process to write its record before its absence is checked.
    uitest::pump(100);
    EXPECT_FALSE(arguments.exists());
}

TEST_F(SpeechSettings, RemoveDeletesOnlyAfterYesAndSaysWhyItCouldNot)
{
    const juce::File installed = models.getChildFile("ggml-tiny.en.bin");
    auto page = makePage();
    answerWith = 1; // "No"
    page->runAction(1);
    EXPECT_TRUE(installed.existsAsFile());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Are you sure?: Are you sure that you want to delete the model file?");

    answerWith = 0; // "Yes"
    page->runAction(1);
    EXPECT_FALSE(installed.exists());
    EXPECT_TRUE(juce::File(folder.file("x.bin")).existsAsFile()) << "nothing outside the folder is touched";

    // A file that cannot be deleted: the reason is shown, the row stays installed.
    // Root may delete from a read-only folder, so then the file checks are made
    // as another user (this thread's file-system identity only), with the test's
    // folders open to reading for it.
    ASSERT_TRUE(installed.replaceWithText("model"));
    // As root the folder's mode alone would not stop the deletion, so the answer decides whether
    // the identity is switched below.
    const bool root = ::geteuid() == 0;
    // The walk collects "Velk Digital", "data" and the temporary folder, and stops before the
    // latter's parent. The other user must be able to pass through these to reach the model file.
    std::vector<juce::File> opened;
    if (root)
        for (auto f = models.getParentDirectory(); f != juce::File(folder.path().string()).getParentDirectory();
             f = f.getParentDirectory())
            opened.push_back(f);
    for (const auto& f : opened)
        ::chmod(f.getFullPathName().toRawUTF8(), 0755);
    ::chmod(models.getFullPathName().toRawUTF8(), 0555);
    if (root)
        ::setfsuid(65534);
    asked.clear();
    // The answer is still "Yes", so the deletion is tried and fails. Identity first and folder
    // mode second are put back right after, ahead of the assertions, because a failing ASSERT
    // leaves the test at once and the chmod needs root's identity again.
    page->runAction(1);
    if (root)
        ::setfsuid(0);
    ::chmod(models.getFullPathName().toRawUTF8(), 0755);
    // The question comes first and the error second.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].startsWith("Sorry, an error occurred :(: The model file could not be deleted")) << asked[1];
    EXPECT_TRUE(installed.existsAsFile());
}

// Rows 32 high, columns 20, 400 and 120; the installed row at full opacity
// with "Remove", the others at half with "Download"; the mark in column 1.
TEST_F(SpeechSettings, RowsAsDrawnInAWindow)
{
    ASSERT_TRUE(displayError.empty()) << displayError;
    settings.setProperty(es::whisperModelFile, models.getChildFile("ggml-tiny.en.bin").getFullPathName().toStdString(),
                         true);
    auto page = makePage();
    page->setName("Speech settings test");
    page->setOpaque(true);
    page->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    page->setVisible(true);
    uitest::pump(300);
    auto& table = page->getTable();
    EXPECT_EQ(table.getRowHeight(), 32);
    auto& header = table.getHeader();
    EXPECT_EQ(header.getColumnWidth(1), 20);
    EXPECT_EQ(header.getColumnWidth(2), 400);
    EXPECT_EQ(header.getColumnWidth(3), 120);
    EXPECT_EQ(header.getColumnName(2), "Model name");
    EXPECT_EQ(header.getColumnName(3), "Action");
    for (int row = 0; row < 3; ++row)
    {
        auto* cell = dynamic_cast<juce::Component*>(table.getCellComponent(3, row));
        ASSERT_NE(cell, nullptr) << row;
        auto* button = dynamic_cast<juce::TextButton*>(cell->getChildComponent(0));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getButtonText(), row == 1 ? "Remove" : "Download") << row;
        // Four pixels off each side: a cell of 120 by 32 leaves a button of 112 by 24.
        EXPECT_EQ(button->getBounds(), cell->getLocalBounds().reduced(4));
    }

    const juce::Image shot = page->createComponentSnapshot(page->getLocalBounds());
    juce::PNGImageFormat png;
    juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile("speechsettings-page.png"));
    // JUCE opens an existing file for appending, so without the rewind and the truncation a
    // picture from an earlier run would stay at the front.
    out.setPosition(0);
    out.truncate();
    png.writeImageToStream(shot, out);

    const auto textColour = table.findColour(juce::ListBox::textColourId);
    const auto background = table.findColour(juce::ListBox::backgroundColourId);
    // The cell's position is relative to the table, while the snapshot's origin is the page's
    // corner, so the area is converted before pixels are read.
    const auto rowArea = [&](int row, int column) {
        auto cellArea = table.getCellPosition(column, row, true);
        return page->getLocalArea(&table, cellArea);
    };
    // The brightest pixel of each name tells its opacity.
    for (int row = 0; row < 3; ++row)
    {
        const auto area = rowArea(row, 2);
        // Smoothed glyph edges are dimmer than the strokes, so the maximum is taken. This relies
        // on the text being brighter than the background.
        float brightest = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                brightest = std::max(brightest, shot.getPixelAt(x, y).getBrightness());
        const float full = textColour.getBrightness();
        // An opacity of 128 out of 255 is about 0.502, so the expected colour lies almost midway
        // between background and text.
        const float half = background.interpolatedWith(textColour, 128.0f / 255.0f).getBrightness();
        EXPECT_NEAR(brightest, row == 1 ? full : half, 0.02f) << row;
    }
    // The mark: a disc of radius 4 centred in column 1 of the chosen row only.
    for (int row = 0; row < 3; ++row)
    {
        // The centre lies inside a disc of radius 4, and a point 6 pixels to the right lies
        // outside it but still within the 20-pixel column. The pair therefore checks both that the
        // mark is there and that it is no larger.
        const auto centre = rowArea(row, 1).getCentre();
        EXPECT_EQ(uitest::near(shot.getPixelAt(centre.x, centre.y), textColour, 8), row == 1) << row;
        EXPECT_FALSE(uitest::near(shot.getPixelAt(centre.x + 6, centre.y), textColour, 8)) << row;
    }
    page->removeFromDesktop();
}
} // namespace
} // namespace velk
