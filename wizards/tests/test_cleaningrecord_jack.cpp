// The cleaning wizard's record page on a private JACK server, without a
// window: the embedded recorder records what the probe plays, and leaving
// the page inserts it at the clip's end. The first piece is split by the
// automatic detection; a later one starts at a split of its own that adds
// no undo entry; leaving without a recording changes nothing.

#include "wizards/tests/support/CleaningJackFixture.h"

#include <gtest/gtest.h>

using namespace velk;
using W = wizards::CleaningWizard;

namespace
{
class CleaningRecordPage : public wizardtest::CleaningOnJack
{
protected:
    void next() { wizard->buttonClicked(&wizard->getNextButton()); }
    void back() { wizard->buttonClicked(&wizard->getBackButton()); }
    int page() const { return wizard->getCurrentPage()->getPageId(); }
    long long length() const { return wizard->getSession().getClip()->getLength(); }

    // Record, the piece played, Pause: the samples recorded.
    long long recordPiece(const std::vector<float>& piece)
    {
        auto* rec = recorder();
        if (rec == nullptr)
        {
            ADD_FAILURE() << "no recorder on the page";
            return -1;
        }
        if (!connectProbe())
        {
            ADD_FAILURE() << "the engine's inputs did not appear";
            return -1;
        }
        const int64_t from = play(piece);
        rec->buttonClicked(&rec->recordButton);
        if (!waitForState(audio::RecordingState::Recording))
            ADD_FAILURE() << "Record did not start a recording";
        const int64_t end = from + int64_t(piece.size()) + rate / 10;
        if (!jacktest::waitFor([&] { return probe->getFrame() >= end; }, 60000))
            ADD_FAILURE() << "the probe did not play the piece";
        rec->buttonClicked(&rec->pauseButton);
        if (!waitForState(audio::RecordingState::Idle))
            ADD_FAILURE() << "Pause did not stop the recording";
        return engine->getRecordedSampleCount();
    }

    // Shows the record page from wherever the wizard is.
    void toRecordPage()
    {
        if (page() != W::startPage)
            ASSERT_TRUE(wizard->goTo(W::startPage));
        ASSERT_TRUE(wizard->goTo(W::recordPage));
        auto* rec = recorder();
        ASSERT_NE(rec, nullptr);
        ASSERT_TRUE(rec->isVisible()) << "the recorder shows with its page";
        ASSERT_TRUE(waitForState(audio::RecordingState::Idle));
    }
};

TEST_F(CleaningRecordPage, RecordingsJoinTheClipAtItsEndWhenThePageIsLeft)
{
    makeWizard();

    // The embedded recorder leaves the joining to the page.
    ASSERT_NO_FATAL_FAILURE(toRecordPage());
    auto* rec = recorder();
    for (juce::Component* hidden : std::initializer_list<juce::Component*>{
             &rec->closeButton, &rec->overWriteButton, &rec->insertButton, &rec->preRollLabel, &rec->preRollCombo,
             &rec->addLabelButton})
        EXPECT_FALSE(hidden->isVisible()) << hidden->getName();
    EXPECT_EQ(rec->host, wizard->getCurrentPage());

    // Leaving an empty clip without a recording: no detection, nothing added.
    next();
    ASSERT_EQ(page(), W::restorationPage);
    EXPECT_FALSE(rec->isVisible()) << "the recorder hides (and disarms) with its page";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(length(), 0);
    EXPECT_TRUE(undoNames().empty()) << undoNames().front();

    // The first recording, left by Next: inserted at 0 and run through the
    // default detection (a piece this short holds no 20 s track).
    ASSERT_NO_FATAL_FAILURE(toRecordPage());
    const long long first = recordPiece(tone(1.5, 440.0, 0.4f));
    ASSERT_GT(first, rate);
    next();
    ASSERT_EQ(page(), W::restorationPage);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(length(), first);
    EXPECT_NEAR(peak(0, first), 0.4f, 0.02f);
    EXPECT_EQ(undoNames(), (std::vector<std::string>{"Automatic track splitting", "Record audio"}));
    EXPECT_TRUE(splitPositions().empty());

    // A second recording, left by Back: appended, starting at an unnamed
    // split at the old end that has no undo entry of its own.
    ASSERT_NO_FATAL_FAILURE(toRecordPage());
    EXPECT_EQ(rec->insertPosition, first);
    const long long second = recordPiece(tone(1.0, 660.0, 0.25f));
    ASSERT_GT(second, rate / 2);
    back();
    ASSERT_EQ(page(), W::startPage);
    EXPECT_FALSE(wizard->getSession().isBusy()) << "only the first recording is detected";
    EXPECT_EQ(length(), first + second);
    EXPECT_NEAR(peak(0, first), 0.4f, 0.02f);
    EXPECT_NEAR(peak(first, first + second), 0.25f, 0.02f);
    EXPECT_EQ(splitPositions(), (std::vector<long long>{first}));
    const auto tracks = wizard->getSession().getTracks();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].title, "");
    EXPECT_EQ(tracks[0].range.end, first + second);
    const std::vector<std::string> undoAfterSecond{"Record audio", "Automatic track splitting", "Record audio"};
    EXPECT_EQ(undoNames(), undoAfterSecond);

    // Leaving without a recording, by Next and by Back, adds no split at the end.
    for (const bool byNext : {true, false})
    {
        SCOPED_TRACE(byNext ? "left by Next" : "left by Back");
        ASSERT_NO_FATAL_FAILURE(toRecordPage());
        byNext ? next() : back();
        ASSERT_EQ(page(), byNext ? W::restorationPage : W::startPage);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(length(), first + second);
        EXPECT_EQ(splitPositions(), (std::vector<long long>{first}));
        EXPECT_EQ(undoNames(), undoAfterSecond);
    }

    // One undo takes the second piece and its split away together.
    ASSERT_TRUE(wizard->getSession().getClip()->undo(1));
    EXPECT_EQ(length(), first);
    EXPECT_TRUE(splitPositions().empty());
    EXPECT_TRUE(errors.empty()) << errors.front();
}
} // namespace
