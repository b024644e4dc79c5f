// The import page's browser previewing on a private JACK server: leaving the
// page by Next, by Back or by opening another file stops the preview (the
// probe hears silence, the engine has no source, no row plays), and a row
// selected after coming back starts no preview of its own.

#include "core/LanguageCode.h"
#include "formats/tests/CodecTestSupport.h"
#include "workspace/MediaFileBrowser.h"

#include "wizards/tests/support/CleaningJackFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace velk;
using W = wizards::CleaningWizard;
using editing::properties::_gPropertiesContainer;
namespace fs = std::filesystem;

namespace
{
// The base fixture supplies the wizard, engine and probe. This one adds two tones to preview and
// sets the browser's folder before the wizard is made.
class CleaningImportPreview : public wizardtest::CleaningOnJack
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        CleaningOnJack::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the setup would carry on with a half-built fixture.
        if (HasFatalFailure())
            return;
        fs::create_directories(media);
        // At 20 s the tones outlast the measurements, so silence heard later cannot simply be the
        // end of the file.
        for (const auto& [name, frequency] : {std::pair<const char*, int>{"one.wav", 440}, {"two.wav", 660}})
            ASSERT_EQ(codectest::run("sox -n -r 44100 -c 2 -b 16 " + codectest::quoted((media / name).string()) +
                                     " synth 20 sine " + std::to_string(frequency) + " vol 0.5")
                          .status,
                      0);
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, media.string(), false);
        makeWizard();
    }
    void TearDown() override
    {
        CleaningOnJack::TearDown();
        _gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId, std::string(), false);
    }

    // Searches the current page only, so the import page must be showing; otherwise the result can
    // be null.
    MediaFileBrowser* browser() const
    {
        auto* list = wizardtest::findNamed(*wizard->getCurrentPage(), "fileList");
        return list == nullptr ? nullptr : dynamic_cast<MediaFileBrowser*>(list->getParentComponent());
    }

    // The root mean square of what the engine plays over `milliseconds`.
    float heard(int milliseconds)
    {
        probe->startCapture();
        jacktest::runFor(milliseconds);
        probe->stopCapture();
        const auto& left = probe->getCaptured(0);
        // Only frames that were really captured count; unused space at the end of the buffer would
        // pull the mean down.
        const size_t n = std::min<size_t>(left.size(), size_t(probe->getCapturedFrames()));
        double sum = 0.0;
        for (size_t k = 0; k < n; ++k)
            sum += double(left[k]) * double(left[k]);
        return n == 0 ? -1.0f : float(std::sqrt(sum / double(n)));
    }

    // The base class is constructed before this member, so its folder already has a path here.
    fs::path media = folder.path() / "media";
};

enum class Leave
{
    next,
    back,
    openOther
};
} // namespace

// All cases share one wizard and engine, so each begins with whatever the one before left behind,
// including imported audio in the clip.
TEST_F(CleaningImportPreview, LeavingThePageStopsThePreview)
{
    const struct
    {
        const char* name;
        Leave how;
        int page;
    } cases[] = {
        {"Next", Leave::next, W::restorationPage},
        {"Back", Leave::back, W::startPage},
        {"a double click on the other file", Leave::openOther, W::restorationPage},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A finished case ends on the import page. Going through the start page makes the next one
        // enter the import page afresh.
        if (wizard->getCurrentPage()->getPageId() != W::startPage)
            ASSERT_TRUE(wizard->goTo(W::startPage));
        ASSERT_TRUE(wizard->goTo(W::importPage));
        auto* b = browser();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(jacktest::waitFor([&] { return !b->isStillLoading() && b->getNumRows() == 2; }, 5000));
        jacktest::runFor(30);
        ASSERT_EQ(b->getRowFile(0).getFileName(), "one.wav");

        // The preview of the first file, heard.
        b->getFileList().selectRow(0);
        b->startPlayback(0);
        // The browser marks the row at once, while the engine reaches Playing later and has to be
        // waited for.
        ASSERT_EQ(b->getPlayingRow(), 0);
        ASSERT_TRUE(jacktest::waitFor([&] { return engine->getPlaybackState() == audio::PlaybackState::Playing; }, 5000));
        ASSERT_TRUE(jacktest::waitFor([&] { return probe->connectEngine(true, false); }, 10000)) << "the engine's outputs";
        jacktest::runFor(200);
        // A sine of amplitude 0.5 has a root mean square of 0.5 / sqrt(2), about 0.35, which
        // leaves a margin above 0.2.
        EXPECT_GT(heard(300), 0.2f) << "the preview plays";

        switch (c.how)
        {
        case Leave::next:
            // The click is posted as a message, so the loop must run before the page is checked.
            wizard->getNextButton().triggerClick();
            jacktest::runFor(50);
            break;
        case Leave::back:
            wizard->getBackButton().triggerClick();
            jacktest::runFor(50);
            break;
        case Leave::openOther:
        {
            const auto now = juce::Time::getCurrentTime();
            auto& list = b->getFileList();
            // Row 1 is opened while row 0 is still selected and playing. The call is direct, so no
            // wait is needed before the checks.
            b->listBoxItemDoubleClicked(1, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                                            1.0f, 0, 0, 0, 0, &list, &list, now, {}, now, 2, false));
            break;
        }
        }
        ASSERT_EQ(wizard->getCurrentPage()->getPageId(), c.page);
        EXPECT_EQ(engine->getSource(), nullptr);
        EXPECT_EQ(engine->getPlaybackState(), audio::PlaybackState::Stopped);
        // The pointer was taken before the page was left and is used again after the return, so
        // the test relies on the wizard keeping this browser across page changes.
        EXPECT_EQ(b->getPlayingRow(), -1);
        // Lets audio already on its way to the probe run out before silence is measured.
        jacktest::runFor(200);
        EXPECT_LT(heard(300), 1e-3f) << "silence after the page was left";

        // Back on the page, moving the selection previews nothing.
        ASSERT_TRUE(waitUntilIdle());
        // Back has already led to the start page; the other two cases still have to return there.
        if (c.page != W::startPage)
            ASSERT_TRUE(wizard->goTo(W::startPage));
        ASSERT_TRUE(wizard->goTo(W::importPage));
        b->getFileList().selectRow(1);
        // Gives a preview that starts with a delay time to show itself; checking at once could
        // miss it.
        jacktest::runFor(100);
        EXPECT_EQ(engine->getSource(), nullptr);
        EXPECT_EQ(b->getPlayingRow(), -1);
    }
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
}
