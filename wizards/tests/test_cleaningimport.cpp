// The cleaning wizard's import page without a window: what Next imports from
// the browser's selection (rows in list order, folders skipped, a file that
// cannot be read reported while the others still come), Next with nothing
// selected, and a double click or Return that imports one file and moves on
// at once whatever else is selected.

#include "core/LanguageCode.h"
#include "core/tests/support/ExternalTools.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "wizards/CleaningWizard.h"
#include "workspace/MediaFileBrowser.h"

#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace velk;
using W = wizards::CleaningWizard;
using codectest::quoted;
using editing::properties::_gPropertiesContainer;
namespace fs = std::filesystem;

namespace
{
// Every case runs against the same four-entry folder, which the browser finds through a global
// property instead of an argument. The wizard is therefore built only after SetUp has written the
// files and set that property.
class CleaningImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        formats.registerDefaultFileFormats();
        // The hook captures this fixture and drops the alert's title. It is a global that would
        // outlive the fixture, so TearDown has to clear it.
        audio::warningAlertHook = [this](const juce::String&, const juce::String& message) {
            errors.push_back(message.toStdString());
        };
        // Listed as a.wav (1 s), b broken.wav (no audio), c folder, d.wav (2 s).
        fs::create_directories(media / "c folder");
        ASSERT_EQ(codectest::run("sox -n -r 44100 -c 2 -b 16 " + quoted((media / "a.wav").string()) + " synth 1 sine 440")
                      .status,
                  0);
        ASSERT_EQ(codectest::run("sox -n -r 44100 -c 2 -b 16 " + quoted((media / "d.wav").string()) + " synth 2 sine 660")
                      .status,
                  0);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // any browser lists the folder.
        std::ofstream(media / "b broken.wav") << "not a wave file";
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, media.string(), false);
    }
    void TearDown() override
    {
        // The wizard goes first, while the hook is still set, so a warning raised during its
        // destruction still has a live place to land.
        wizard.reset();
        audio::warningAlertHook = nullptr;
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, std::string(), false);
    }

    // A new wizard on its import page, the browser's list read.
    MediaFileBrowser& openImportPage()
    {
        wizards::CleaningWizard::Settings settings;
        settings.destination = juce::File(tmp.path().string());
        // Assignment builds the new wizard before it destroys the old one. The test resets the
        // pointer after each case so that two never overlap.
        wizard = std::make_unique<W>(formats, std::make_unique<wizardtest::EffectsFactory>(), settings);
        wizard->setSize(1000, 700);
        EXPECT_TRUE(wizard->goTo(W::importPage));
        auto* list = wizardtest::findNamed(*wizard->getCurrentPage(), "fileList");
        auto* browser = list == nullptr ? nullptr : dynamic_cast<MediaFileBrowser*>(list->getParentComponent());
        // An ASSERT macro needs a void function, and this one returns a reference, so a missing
        // browser is reported by throwing.
        if (browser == nullptr)
            throw std::runtime_error("no browser on the import page");
        // Both conditions matter: the loading flag alone could be false before reading has begun,
        // and 4 is the number of entries SetUp made. Running out of rounds raises no failure here;
        // the test's comparison of the row names catches it.
        for (int i = 0; i < 500 && (browser->isStillLoading() || browser->getNumRows() < 4); ++i)
            uitest::pump(10);
        uitest::pump(30);
        return *browser;
    }

    static std::vector<std::string> rows(MediaFileBrowser& browser)
    {
        std::vector<std::string> names;
        for (int row = 0; row < browser.getNumRows(); ++row)
            names.push_back(browser.getRowFile(row).getFileName().toStdString());
        return names;
    }

    // Calls the list model's callback directly with a click count of 2. No single click comes
    // first, so the selection stays as the case set it, and a row outside the selection can be
    // opened.
    static void doubleClick(MediaFileBrowser& browser, int row)
    {
        const auto now = juce::Time::getCurrentTime();
        auto& list = browser.getFileList();
        browser.listBoxItemDoubleClicked(row, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {},
                                                               {}, 1.0f, 0, 0, 0, 0, &list, &list, now, {}, now, 2,
                                                               false));
    }

    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const auto& track : wizard->getSession().getTracks())
            out.push_back(track.title);
        return out;
    }

    // Members are initialised in this order: media reads tmp, so tmp must stay above it. The
    // wizard comes after formats and is thus destroyed before it.
    uitest::TempFolder tmp;
    fs::path media = tmp.path() / "media";
    files::MediaFileFormatManager formats;
    std::unique_ptr<W> wizard;
    std::vector<std::string> errors;
};

enum class Action
{
    next,
    doubleClick,
    returnKey
};
} // namespace

TEST_F(CleaningImport, NextImportsTheSelectedFilesInListOrderAndOneOpenedFileAlone)
{
    const struct
    {
        const char* name;
        // Rows selected one after another (the last is the list's anchor for Return).
        std::vector<int> selected;
        Action action;
        // The row that is double clicked, or the expected anchor for Return; -1 where Next is
        // clicked and no row is opened.
        int openedRow;
        std::vector<std::string> imported;
        // Clip length in samples at 44100 per second: a.wav gives 44100, d.wav 88200, and both
        // together 3 * 44100 = 132300.
        long long length;
        size_t failures;
    } cases[] = {
        {"Next with nothing selected", {}, Action::next, -1, {}, 0, 0},
        {"Next with every row, chosen from the bottom up",
         {3, 2, 1, 0},
         Action::next,
         -1,
         {"a", "d"},
         3 * 44100,
         1},
        {"a double click on one file among selected ones", {0, 2, 3}, Action::doubleClick, 3, {"d"}, 2 * 44100, 0},
        {"a double click on an unselected file", {3, 2}, Action::doubleClick, 0, {"a"}, 44100, 0},
        {"Return on the last of several selected files", {3, 0}, Action::returnKey, 0, {"a"}, 44100, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture lives through all cases, so the broken file's warning from the second case
        // would otherwise be counted in the third.
        errors.clear();
        auto& browser = openImportPage();
        ASSERT_EQ(rows(browser), (std::vector<std::string>{"a.wav", "b broken.wav", "c folder", "d.wav"}));
        auto& list = browser.getFileList();
        list.deselectAllRows();
        // The third argument replaces the selection for the first row only; later rows are added
        // to it. With {3, 0}, row 3 is selected alone, then row 0 joins it and becomes the last
        // selected row.
        for (size_t i = 0; i < c.selected.size(); ++i)
            list.selectRow(c.selected[i], true, i == 0);
        ASSERT_EQ(list.getNumSelectedRows(), int(c.selected.size()));
        switch (c.action)
        {
        case Action::next:
            // triggerClick only posts the click, so messages must be pumped before the page can
            // change.
            wizard->getNextButton().triggerClick();
            uitest::pump(50);
            break;
        case Action::doubleClick:
            // The callback runs synchronously and nothing is pumped before the check, so the page
            // has to turn within the call itself.
            doubleClick(browser, c.openedRow);
            EXPECT_EQ(wizard->getCurrentPage()->getPageId(), W::restorationPage) << "at once";
            break;
        case Action::returnKey:
            // The list box passes its last selected row to the model on Return, so this
            // precondition decides which file is opened.
            ASSERT_EQ(list.getLastRowSelected(), c.openedRow);
            EXPECT_TRUE(list.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
            EXPECT_EQ(wizard->getCurrentPage()->getPageId(), W::restorationPage) << "at once";
            break;
        }
        EXPECT_EQ(wizard->getCurrentPage()->getPageId(), W::restorationPage);
        // The page turns before the imports are known to be finished; titles and length are only
        // meaningful once the session is idle.
        ASSERT_TRUE(wizard->getSession().waitUntilIdle(60000));
        uitest::pump(150);
        EXPECT_EQ(titles(), c.imported);
        EXPECT_EQ(wizard->getSession().getClip()->getLength(), c.length);
        EXPECT_EQ(errors.size(), c.failures);
        if (c.imported.empty())
            EXPECT_TRUE(wizard->getSession().getClip()->getUndoNames().empty()) << "the clip is unchanged";
        wizard.reset();
    }
}
