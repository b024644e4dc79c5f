// The track and master panes and their column over a real session, without
// a window: every edit of a stored setting is one change that marks the
// session modified without an undo step, the meters stay registered once
// with the track their pane shows, the controls follow the track's format
// and curves, and a reorder is one undo step that no mixed block sees half
// done.
#include "meters/LevelMeter.h"
#include "multitrack/model/tests/support/SessionFixtures.h"
#include "multitrack/views/SessionPanes.h"
#include "engine/ui/ChainEditor.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::editing;
using namespace velk::editing::sessiontest;

// Counts finished changes rather than written values: a drag of three values is expected to arrive
// here once. Tests that need a count zero it through settle().
struct ChangeCounter : Timeline::Listener
{
    void contentChanged(Timeline*) override { ++changes; }
    int changes = 0;
};

// The session holds the counter by plain pointer. Members are destroyed in reverse order, so the
// counter goes before the session, and TearDown has to take it off the listener list first.
class PanesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session = std::make_shared<Timeline>();
        // An empty writer replaces the recovery output, so the edits in these tests leave no
        // recovery data behind through it.
        session->setRecoveryWriter([](Timeline&, const files::File&) {});
        session->setAudioRenderFormat(stereoFormat());
        session->addListener(&counter);
    }
    void TearDown() override { session->removeListener(&counter); }

    // A fresh start: saved, nothing counted.
    void settle()
    {
        // The flag is cleared before the count, so a notification sent by markSaved() itself would
        // not be counted against the edit that follows.
        session->markSaved();
        counter.changes = 0;
    }

    std::shared_ptr<Timeline> session;
    ChangeCounter counter;
};

// A drag as the slider reports it: start, several values, end.
void dragKnob(PaneKnob& knob, std::initializer_list<double> values)
{
    // The start and end callbacks bracket the values into one change. The synchronous
    // notifications in between matter: each value is handled before the end is reported, so none
    // falls outside the bracket.
    knob.onDragStart();
    for (double v : values)
        knob.setValue(v, juce::sendNotificationSync);
    knob.onDragEnd();
}

// The edits share one session and one pair of panes and run in table order, so each starts from
// what the previous one left: the typed volume of -12 replaces the -6 of the drag. settle() resets
// the modified flag and the count, not the stored values.
TEST_F(PanesTest, EveryPaneEditIsOneChangeThatMarksTheSessionModifiedWithoutAnUndoStep)
{
    session->addTrack();
    auto track = session->getTrackAtIndex(0);
    auto aux = session->getBus(Timeline::AuxiliaryBus);
    auto master = session->getBus(Timeline::MasterBus);
    TrackPane pane(session, 0);
    MasterPane masterPane(session);
    struct Edit
    {
        // "stored" asks the track or bus and not the control, so a knob that moves without writing
        // to the session fails the check.
        const char* what;
        std::function<void()> act;
        std::function<bool()> stored;
    };
    // Volumes are stored in dB and pans on the knob's own scale, but the send is stored as a gain:
    // the drag that ends at 0 dB must leave 1.0 in sendLevels[1]. Where a drag has several values,
    // the last one is what must remain.
    const Edit edits[] = {
        {"volume knob drag", [&] { dragKnob(*pane.volumeKnob, {-1.0, -3.0, -6.0}); },
         [&] { return std::abs(track->getProperty<float>(TimelineTrack::volume, 0.0f) + 6.0f) < 1e-4f; }},
        {"pan knob drag", [&] { dragKnob(*pane.panKnob, {10.0, 25.0}); },
         [&] { return std::abs(track->getProperty<float>(TimelineTrack::leftToRightPan, 0.0f) - 25.0f) < 1e-4f; }},
        {"typed volume", [&] { pane.volumeKnob->setValue(-12.0, juce::sendNotificationSync); },
         [&] { return std::abs(track->getProperty<float>(TimelineTrack::volume, 0.0f) + 12.0f) < 1e-4f; }},
        {"send knob drag", [&] { dragKnob(*pane.sendKnob, {-20.0, 0.0}); },
         [&] { return track->sendLevels.size() == 2 && std::abs(track->sendLevels[1] - 1.0f) < 1e-4f; }},
        {"solo", [&] { pane.soloButton.triggerClick(); },
         [&] { return track->getProperty<bool>(TimelineTrack::isSoloed, false); }},
        {"mute", [&] { pane.muteButton.triggerClick(); },
         [&] { return track->getProperty<bool>(TimelineTrack::isMuted, false); }},
        {"name", [&] { pane.nameLabel.setText("Drums", juce::sendNotificationSync); },
         [&] { return track->getProperty<std::string>(TimelineTrack::trackName, "") == "Drums"; }},
        {"master volume drag", [&] { dragKnob(*masterPane.masterVolume, {-2.0, -4.0}); },
         [&] { return std::abs(master->getProperty<float>(AudioBus::volume, 0.0f) + 4.0f) < 1e-4f; }},
        {"send bus pan drag", [&] { dragKnob(*masterPane.auxPan, {-30.0, -50.0}); },
         [&] { return std::abs(aux->getProperty<float>(AudioBus::leftToRightPan, 0.0f) + 50.0f) < 1e-4f; }},
        {"send bus mute", [&] { masterPane.muteSendBusButton.triggerClick(); },
         [&] { return aux->getProperty<bool>(AudioBus::isMuted, false) && !master->getProperty<bool>(AudioBus::isMuted, false); }},
        {"height", [&] { storeTrackHeight(*session, 0, 120); },
         [&] { return track->getProperty<int16_t>(TimelineTrack::trackHeight, 0) == 120; }},
    };
    for (const auto& edit : edits)
    {
        SCOPED_TRACE(edit.what);
        settle();
        edit.act();
        // Clicks arrive through the message loop.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_TRUE(edit.stored());
        // If each value of a drag were a change of its own, the volume drag would count 3 here; if
        // an edit were not reported, 0.
        EXPECT_EQ(counter.changes, 1) << "one change per edit, also for a whole drag";
        EXPECT_TRUE(session->isModified());
        EXPECT_TRUE(session->getUndoNames().empty());
        // A start without its matching end would leave the depth above zero, and later edits would
        // then be swallowed by the change still open.
        EXPECT_EQ(session->getChangeDepth(), 0) << "no change left open";
    }
}

TEST_F(PanesTest, APickedColourIsStoredOpaqueWithoutAnUndoStep)
{
    session->addTrack();
    TrackPane pane(session, 0);
    // With an alpha slider the selector keeps the alpha it is given.
    juce::ColourSelector selector(juce::ColourSelector::showColourspace | juce::ColourSelector::showAlphaChannel);
    // Setting the colour silently leaves the direct callback below as the one report, so the count
    // of 1 is that call's alone.
    selector.setCurrentColour(juce::Colour(0x802966cc), juce::dontSendNotification);
    settle();
    pane.colourButton.changeListenerCallback(&selector);
    // The alpha of 0x80 is replaced by 0xff while the red, green and blue parts 29, 66 and cc are
    // kept.
    EXPECT_EQ(session->getTrackAtIndex(0)->getProperty<uint32_t>(TimelineTrack::color, 0u), 0xff2966ccu);
    EXPECT_EQ(counter.changes, 1);
    EXPECT_TRUE(session->isModified());
    EXPECT_TRUE(session->getUndoNames().empty());
    // The same colour again (the selector's echo on opening) is no change.
    pane.colourButton.changeListenerCallback(&selector);
    EXPECT_EQ(counter.changes, 1);
}

// The knob works in dB and the track keeps gains, gain = 10^(dB/20): 12 dB gives 3.981, -6 dB
// gives 0.501 and -20 dB gives 0.1. Entry 1 of sendLevels belongs to the send bus; the other
// entries must survive an edit of it.
TEST_F(PanesTest, TheSendKnobStoresTheSendBusGainAndShowsIt)
{
    session->addTrack();
    auto track = session->getTrackAtIndex(0);
    TrackPane pane(session, 0);
    struct Case
    {
        std::vector<float> before;
        double knob;
        std::vector<float> after;
    };
    // A list that is too short grows to two entries. A missing entry 0 is filled with 0.0, as in
    // the third case where an empty list becomes {0, 0.501}; a third entry, such as the 0.7, stays
    // where it is.
    const Case cases[] = {
        {{1.0f}, 0.0, {1.0f, 1.0f}},
        {{0.5f}, 12.0, {0.5f, 3.981f}},
        {{}, -6.0, {0.0f, 0.501f}},
        {{1.0f, 0.25f, 0.7f}, -20.0, {1.0f, 0.1f, 0.7f}},
    };
    for (const auto& c : cases)
    {
        track->sendLevels = c.before;
        // A slider does not notify when it is set to the value it already has. The knob is
        // therefore first moved silently to something else: to 1 for the 0 dB case, to 0 for the
        // others.
        pane.sendKnob->setValue(c.knob == 0.0 ? 1.0 : 0.0, juce::dontSendNotification);
        pane.sendKnob->setValue(c.knob, juce::sendNotificationSync);
        // The sizes must match before the loop, which indexes the stored list up to the expected
        // length.
        ASSERT_EQ(track->sendLevels.size(), c.after.size()) << c.knob;
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_NEAR(track->sendLevels[i], c.after[i], 1e-3f) << c.knob << " entry " << i;
    }
    // The knob's floor is -60 dB. A missing entry, a gain of 0 and a gain of 1e-5 (which is -100
    // dB) all show as that floor, while 0.5 shows as 20*log10(0.5) = -6.0206.
    const std::pair<std::vector<float>, double> shown[] = {
        {{1.0f}, -60.0}, {{1.0f, 0.0f}, -60.0}, {{1.0f, 1e-5f}, -60.0}, {{1.0f, 0.5f}, -6.0206}, {{1.0f, 2.0f}, 6.0206}};
    for (const auto& [levels, db] : shown)
    {
        // Writing the list directly tells the pane nothing; setTrack() with the same index makes
        // it read the track again.
        track->sendLevels = levels;
        pane.setTrack(0);
        // The tolerance accepts a knob that rounds to -6.0, which is 0.0206 away from the exact
        // value.
        EXPECT_NEAR(pane.sendKnob->getValue(), db, 0.06) << levels.size();
    }
}

TEST_F(PanesTest, MetersStayRegisteredOnceWithTheTrackTheirPaneShows)
{
    for (int i = 0; i < 3; ++i)
        session->addTrack();
    const auto tracks = session->getTracks();
    TrackPaneContainer column(session);
    column.setSize(278, 600);
    column.update(false);
    ASSERT_EQ(column.getNumPanes(), 3);
    // A count of 0 would mean that a pane lost its meter on the way, 2 that it registered again
    // without leaving first. The comparison of track() adds that the pane at index i shows the
    // track at index i.
    const auto expectOnce = [&](const char* when) {
        for (int i = 0; i < 3; ++i)
        {
            auto t = session->getTrackAtIndex(i);
            EXPECT_EQ(t->getNumAnalyzerOutputs(), 1u) << when << " track " << i;
            EXPECT_EQ(column.getPane(i)->track(), t) << when;
        }
    };
    expectOnce("built");
    // Reordered elsewhere: the same count re-targets the panes.
    ASSERT_TRUE(moveTrackToPosition(*session, 0, 3));
    // Moving track 0 behind the last of three gives the order 1, 2, 0, so pane 0 now has to show
    // another track. The pointer is taken before the update to prove that the same pane object
    // carried its meter over.
    auto* first = column.getPane(0);
    column.update(false);
    EXPECT_EQ(column.getPane(0), first) << "re-targeted, not rebuilt";
    expectOnce("re-targeted");
    column.update(false);
    expectOnce("re-targeted again");
    // With true the panes are built anew although the number of tracks is unchanged; the old panes
    // must withdraw their meters or the counts would reach 2.
    column.update(true);
    expectOnce("rebuilt");
    session->addTrack();
    column.update(false);
    EXPECT_EQ(column.getNumPanes(), 4);
    EXPECT_EQ(session->getTrackAtIndex(3)->getNumAnalyzerOutputs(), 1u);
    // A removed track's pane lets go of its meter.
    auto removed = session->getTrackAtIndex(1);
    // The shared pointer taken above keeps the track alive after its removal, so that its outputs
    // can still be counted once the column has let go of it.
    session->removeTrackAtIndex(1, true);
    column.update(false);
    EXPECT_EQ(removed->getNumAnalyzerOutputs(), 0u);
    {
        TrackPaneContainer gone(session);
        gone.update(false);
        // Two columns over one session register one meter each on the track. Leaving the scope
        // destroys the second column, and the count must return to 1.
        EXPECT_EQ(session->getTrackAtIndex(0)->getNumAnalyzerOutputs(), 2u);
    }
    EXPECT_EQ(session->getTrackAtIndex(0)->getNumAnalyzerOutputs(), 1u) << "a deleted pane's meter leaves";
}

TEST_F(PanesTest, TheMeterShowsWhatTheTrackIsFed)
{
    session->addTrack();
    TrackPane pane(session, 0);
    pane.setSize(278, 72);
    auto& meter = *pane.levelMeter;
    EXPECT_EQ(meter.compact, 1);
    // The meter takes the right edge at full height: 262 + 16 = 278, the width of the pane.
    EXPECT_EQ(meter.getBounds(), juce::Rectangle<int>(262, 0, 16, 72));
    // A half-scale block in both channels, as the mixdown feeds it.
    audio::Signal32 block(2, 4800, 0.0f);
    // At 48 samples per cycle the sine reaches its crest exactly on a sample (the 12th after
    // zero), so the block's peak is 0.5, or -6.02 dB. The 4800 samples are 100 ms, a whole 100
    // cycles.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4800; ++i)
            block.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 48000.0));
    for (int round = 0; round < 100 && meter.peakLevels.empty(); ++round)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    // The reading reaches peakLevels through the message loop, so the block is fed again and the
    // loop pumped until the peak passes 0.4 (about -8 dB). The deadline turns a dead meter into a
    // failure instead of a hang.
    while ((meter.peakLevels.empty() || meter.peakLevels[0] < 0.4f) && juce::Time::getMillisecondCounter() < deadline)
    {
        session->getTrackAtIndex(0)->feedAnalyzerOutputs(block);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    // The loop may also end by its deadline with no levels at all, and the next check reads entry
    // 0.
    ASSERT_FALSE(meter.peakLevels.empty());
    EXPECT_NEAR(20.0f * std::log10(meter.peakLevels[0]), -6.02f, 0.5f);
}

TEST_F(PanesTest, ControlsFollowTheTracksChannelsAndCurves)
{
    auto stereo = session->addTrack();
    auto surround = std::make_shared<TimelineTrack>();
    session->addTrack(surround);
    // The format is set on this one track, so the two panes differ by their track's channel count
    // within the same session.
    surround->setAudioRenderFormat(audio::AudioFormat(6, 48000.0));
    surround->setProperty(TimelineTrack::leftToRightPan, 50.0f, true);
    surround->setProperty(TimelineTrack::backToFrontPan, -20.0f, true);
    TrackPane stereoPane(session, 0), surroundPane(session, 1);
    EXPECT_TRUE(stereoPane.panKnob->isVisible());
    EXPECT_FALSE(stereoPane.surroundPanner.isVisible());
    EXPECT_FALSE(surroundPane.panKnob->isVisible());
    EXPECT_TRUE(surroundPane.surroundPanner.isVisible());
    // The track stores pan as a percentage and the panner uses -1 to 1: 50 becomes 0.5 and -20
    // becomes -0.2.
    EXPECT_FLOAT_EQ(surroundPane.surroundPanner.panX, 0.5f);
    EXPECT_FLOAT_EQ(surroundPane.surroundPanner.panY, -0.2f);

    // The compact panner's own echo writes nothing; the pop-up's moves do.
    settle();
    // The sender decides whether a move counts. The pane's own small panner is refreshed from
    // stored values, so treating its report as an edit would write those values back.
    surroundPane.panChanged(&surroundPane.surroundPanner, -1.0f, 1.0f, 0.0f);
    EXPECT_EQ(counter.changes, 0);
    SurroundPanComponent popup;
    surroundPane.panChanged(&popup, -0.25f, 0.75f, 0.0f);
    EXPECT_FLOAT_EQ(surround->getProperty<float>(TimelineTrack::leftToRightPan, 0.0f), -25.0f);
    EXPECT_FLOAT_EQ(surround->getProperty<float>(TimelineTrack::backToFrontPan, 0.0f), 75.0f);
    EXPECT_FLOAT_EQ(surroundPane.surroundPanner.panX, -0.25f);
    // The flags map to bits from channel 0 upwards. The first six are 1,0,1,1,0,1, which sets bits
    // 0, 2, 3 and 5; the last two flags lie beyond the track's six channels and are dropped.
    surroundPane.panChannelStatesChanged(&popup, {true, false, true, true, false, true, true, true});
    EXPECT_EQ(surround->getProperty<uint64_t>(TimelineTrack::channelStates, 0), 0b101101u) << "only the 6 channels";
    // The move set both pan axes and still counts as one change; the channel states are the
    // second.
    EXPECT_EQ(counter.changes, 2);
    // A handle's drag in the pop-up is one change.
    surroundPane.panChangeStarted(&popup);
    for (float x : {0.1f, 0.2f, 0.3f})
        surroundPane.panChanged(&popup, x, 0.0f, 0.0f);
    surroundPane.panChangeEnded(&popup);
    EXPECT_EQ(counter.changes, 3);
    EXPECT_FLOAT_EQ(surround->getProperty<float>(TimelineTrack::leftToRightPan, 0.0f), 30.0f);
    EXPECT_TRUE(session->getUndoNames().empty());

    struct Case
    {
        std::vector<TimelineTrack::AutomationCurveId> curves;
        bool volume, pan, send, panner;
    };
    // A setting driven by a curve can't be turned by hand. The knob pans left to right and ignores
    // a back-front curve, whereas the surround panner moves both axes at once and is disabled by a
    // curve on either.
    const Case cases[] = {
        {{}, true, true, true, true},
        {{TimelineTrack::VolumeCurve}, false, true, true, true},
        {{TimelineTrack::SendVolumeCurve}, true, true, false, true},
        {{TimelineTrack::LeftRightPanCurve}, true, false, true, false},
        {{TimelineTrack::BackFrontPanCurve}, true, true, true, false},
    };
    for (const auto& c : cases)
    {
        for (auto* t : {stereo.get(), surround.get()})
        {
            // Curves of the previous case are removed first; otherwise they would keep their
            // controls disabled in the next one.
            for (auto id : t->getAutomationCurveIds())
                t->removeAutomationCurve(id);
            for (auto id : c.curves)
                t->createAutomationCurve(id);
        }
        stereoPane.setTrack(0);
        surroundPane.setTrack(1);
        // front() is not allowed on an empty list, so the case without curves is traced as -1.
        SCOPED_TRACE(c.curves.empty() ? -1 : int(c.curves.front()));
        EXPECT_EQ(stereoPane.volumeKnob->isEnabled(), c.volume);
        EXPECT_EQ(stereoPane.panKnob->isEnabled(), c.pan);
        EXPECT_EQ(stereoPane.sendKnob->isEnabled(), c.send);
        EXPECT_EQ(surroundPane.surroundPanner.isEnabled(), c.panner);
    }
}

TEST_F(PanesTest, TheMasterPaneShowsPannersForSurroundAndTheirPopupsEditTheirBus)
{
    {
        MasterPane stereo(session);
        EXPECT_TRUE(stereo.masterPan->isVisible() && stereo.auxPan->isVisible());
        EXPECT_FALSE(stereo.masterSurroundPanner.isVisible() || stereo.sendSurroundPanner.isVisible());
    }
    // The first pane was built and checked with the stereo format; this one is built after the
    // switch to six channels and must come up with panners in place of the knobs.
    session->setAudioRenderFormat(audio::AudioFormat(6, 48000.0));
    MasterPane pane(session);
    pane.setSize(278, 80);
    EXPECT_FALSE(pane.masterPan->isVisible() || pane.auxPan->isVisible());
    EXPECT_TRUE(pane.masterSurroundPanner.isVisible() && pane.sendSurroundPanner.isVisible());
    EXPECT_EQ(pane.sendSurroundPanner.getBounds(), juce::Rectangle<int>(231, 20, 40, 48));
    auto master = session->getBus(Timeline::MasterBus), aux = session->getBus(Timeline::AuxiliaryBus);
    SurroundPanComponent masterPopup, sendPopup;
    // The pane tells the buses apart by comparing the sender with these two pointers. They are set
    // by hand here, so no pop-up has to be opened.
    pane.masterPanPopup = &masterPopup;
    pane.sendPanPopup = &sendPopup;
    settle();
    pane.panChanged(&pane.masterSurroundPanner, 1.0f, 1.0f, 0.0f);
    pane.panChanged(&pane.sendSurroundPanner, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(counter.changes, 0) << "the compact panners' echoes";
    pane.panChanged(&sendPopup, 0.5f, -0.5f, 0.0f);
    EXPECT_FLOAT_EQ(aux->getProperty<float>(AudioBus::leftToRightPan, 0.0f), 50.0f);
    EXPECT_FLOAT_EQ(aux->getProperty<float>(AudioBus::backToFrontPan, 0.0f), -50.0f);
    EXPECT_FLOAT_EQ(master->getProperty<float>(AudioBus::leftToRightPan, 0.0f), 0.0f) << "the send pop-up's bus only";
    pane.panChannelStatesChanged(&masterPopup, {true, true, false, true, true, true});
    // The third flag is false, so bit 2 is clear and the other five are set.
    EXPECT_EQ(master->getProperty<uint64_t>(AudioBus::channelStates, 0), 0b111011u);
    EXPECT_EQ(counter.changes, 2);
    EXPECT_TRUE(session->isModified());
    EXPECT_TRUE(session->getUndoNames().empty());
}

// The position is a gap between tracks, counted 0 to 4 for four tracks, not the final index.
// Moving track 0 to gap 3 puts it at index 2, because taking it out shifts the others down by one:
// 1, 2, 0, 3.
TEST_F(PanesTest, AReorderIsOneUndoStepToThePositionBetweenTracks)
{
    struct Case
    {
        int from, position;
        std::vector<int> order;
        bool moved;
    };
    // Gaps 1 and 2 both border track 1, so moving it there keeps the order, yet the call reports
    // true and leaves an undo step. An index or gap out of range returns false and leaves none.
    const Case cases[] = {
        {0, 3, {1, 2, 0, 3}, true}, {0, 4, {1, 2, 3, 0}, true}, {3, 0, {3, 0, 1, 2}, true},
        {1, 1, {0, 1, 2, 3}, true}, {1, 2, {0, 1, 2, 3}, true}, {2, 1, {0, 2, 1, 3}, true},
        {4, 0, {0, 1, 2, 3}, false}, {0, 5, {0, 1, 2, 3}, false}, {-1, 0, {0, 1, 2, 3}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.position));
        // A session per case keeps the original indices and the undo list free of earlier moves.
        auto s = std::make_shared<Timeline>();
        s->setRecoveryWriter([](Timeline&, const files::File&) {});
        std::vector<std::shared_ptr<TimelineTrack>> tracks;
        for (int i = 0; i < 4; ++i)
            tracks.push_back(s->addTrack());
        EXPECT_EQ(moveTrackToPosition(*s, c.from, c.position), c.moved);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(s->getTrackAtIndex(i).get(), tracks[size_t(c.order[size_t(i)])].get()) << "index " << i;
        const auto undo = s->getUndoNames();
        if (!c.moved)
        {
            EXPECT_TRUE(undo.empty());
            continue;
        }
        // Exactly one entry also shows that the four addTrack() calls above recorded no undo step
        // of their own.
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_EQ(undo.front(), "Change track order");
        ASSERT_TRUE(s->undo(1));
        ASSERT_EQ(s->getNumTracks(), 4);
    }
}

// A mixing thread takes its snapshots under the session lock while tracks
// are reordered: every snapshot holds all tracks.
TEST_F(PanesTest, NoMixedBlockSeesAReorderHalfDone)
{
    for (int i = 0; i < 4; ++i)
        session->addTrack();
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0}, short_{0};
    // The thread just counts into atomics; the verdict is left to the test's own thread after the
    // join.
    std::thread mixer([&] {
        while (!done.load())
        {
            const auto snapshot = session->takeMixSnapshot();
            if (snapshot->tracks.size() != 4)
                ++short_;
            ++snapshots;
        }
    });
    // The source repeats every 4 rounds and the gap every 5, so 20 rounds go through all pairs of
    // the two and 3000 rounds go through them 150 times.
    for (int i = 0; i < 3000; ++i)
        moveTrackToPosition(*session, i % 4, (i * 3) % 5);
    // Enough snapshots interleaved to have met a half-done reorder.
    while (snapshots.load() < 3000)
        moveTrackToPosition(*session, 0, 4);
    // The mixer loops until this flag is set, so it must come before the join. The join in turn
    // must come before the counters it uses leave scope.
    done = true;
    mixer.join();
    EXPECT_EQ(short_.load(), 0);
}

TEST_F(PanesTest, AHeightIsStoredOnlyWhenItChanges)
{
    session->addTrack();
    session->addTrack();
    // A reorder that is undone leaves one redo step, which serves as a probe: an edit that really
    // stores something clears it, a refused one must leave it.
    ASSERT_TRUE(moveTrackToPosition(*session, 0, 2));
    ASSERT_TRUE(session->undo(1));
    ASSERT_EQ(session->getRedoNames().size(), 1u);
    settle();
    EXPECT_FALSE(storeTrackHeight(*session, 0, 72)) << "the default height";
    EXPECT_EQ(session->getRedoNames().size(), 1u) << "an equal height clears nothing";
    EXPECT_EQ(counter.changes, 0);
    EXPECT_FALSE(session->isModified());
    // An index past the two tracks is refused with false instead of being stored anywhere.
    EXPECT_FALSE(storeTrackHeight(*session, 5, 100)) << "no such track";
    EXPECT_TRUE(storeTrackHeight(*session, 1, 100));
    EXPECT_EQ(session->getTrackAtIndex(1)->getProperty<int16_t>(TimelineTrack::trackHeight, 0), 100);
    EXPECT_TRUE(session->getRedoNames().empty());
    EXPECT_TRUE(session->getUndoNames().empty());
    EXPECT_TRUE(session->isModified());
}
} // namespace

namespace
{
// An output that holds its first write until it is let go.
struct HeldWriter : audio::BaseAudioWriter
{
    // Waiting on the condition gives up the mutex, so the test can read the count and set letGo
    // while the writer is held. Once letGo is true, later writes pass straight through.
    void write(const audio::Signal32&) override
    {
        std::unique_lock lock(mutex);
        ++writes;
        entered.notify_all();
        released.wait(lock, [this] { return letGo; });
    }
    std::mutex mutex;
    std::condition_variable entered, released;
    int writes = 0;
    bool letGo = false;
};
} // namespace

// The mixing side feeds the meters without waiting on the track's list of
// outputs: a second feed while the list is held returns at once.
TEST(TrackMeterFeed, AFeedNeverWaitsForTheListOfOutputs)
{
    auto track = std::make_shared<TimelineTrack>();
    auto held = std::make_shared<HeldWriter>();
    track->addAnalyzerOutput(held);
    const audio::Signal32 block(2, 256, 0.25f);
    std::thread first([&] { track->feedAnalyzerOutputs(block); });
    {
        // The second feed may start only when the first is known to be inside the output;
        // otherwise it could arrive first and be the one that is held.
        std::unique_lock lock(held->mutex);
        ASSERT_TRUE(held->entered.wait_for(lock, std::chrono::seconds(30), [&] { return held->writes == 1; }));
    }
    // The return is watched through a flag with a time limit, because a join on a feed that really
    // waits would not come back before the release.
    std::atomic<bool> returned{false};
    std::thread second([&] {
        track->feedAnalyzerOutputs(block);
        returned = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!returned.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // This must be read before the output is released: afterwards even a feed that had waited
    // would return.
    const bool secondReturned = returned.load();
    {
        // Setting the flag under the writer's mutex keeps the wake-up from slipping in between the
        // writer's test of letGo and its going to sleep.
        const std::lock_guard lock(held->mutex);
        held->letGo = true;
    }
    held->released.notify_all();
    first.join();
    second.join();
    EXPECT_TRUE(secondReturned) << "the second feed waited for the first";
    // The second block is dropped, not queued: a queued one would have raised the count to 2 after
    // the release.
    EXPECT_EQ(held->writes, 1) << "the held block reached the output, the skipped one did not";
}

namespace
{
// Hands its input through unchanged, so it can fill a chain position without needing any setup.
// The using line keeps the base's other process() overloads visible, which the override would
// otherwise hide.
class PassProcessor : public audio::BaseAudioProcessor
{
public:
    audio::Signal32 process(const audio::Signal32& input, bool) override { return input; }
    using BaseAudioProcessor::process;
    std::string getName() const override { return "pass"; }
};
} // namespace

// A processor panel opened from a track's chain editor bypasses its
// processor in that chain, as an edit of the chain: the session is marked
// modified without an undo step.
TEST_F(PanesTest, APanelsBypassIsAnEditOfTheTracksChain)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    session->addTrack();
    auto chain = session->getTrackAtIndex(0)->processorChain;
    auto first = std::make_shared<PassProcessor>(), second = std::make_shared<PassProcessor>();
    chain->addProcessor(0, first);
    chain->addProcessor(1, second);
    TrackPane pane(session, 0);
    // Adding the processors may itself have marked the session, so the flag is cleared after the
    // chain is complete and before the bypass under test.
    settle();
    // The safe pointer becomes null if the editor is deleted meanwhile, where a plain pointer
    // would dangle.
    juce::Component::SafePointer<audio::ChainEditor> editor = pane.openChainEditor();
    ASSERT_NE(editor.getComponent(), nullptr);
    auto* target = editor->applyWindowListener;
    ASSERT_NE(target, nullptr) << "the panels have a target";
    // The processor is named by its pointer and has to be found in the chain: the second one sits
    // at index 1, so index 0 must stay active.
    target->bypassModeChanged(nullptr, second, true);
    EXPECT_FALSE(chain->isBypassed(0));
    EXPECT_TRUE(chain->isBypassed(1));
    // The chain's edit may reach the session through the message loop, so the flag is awaited for
    // up to 200 rounds of 20 ms, about 4 s.
    for (int i = 0; i < 200 && !session->isModified(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(session->isModified());
    EXPECT_TRUE(session->getUndoNames().empty());
    target->bypassModeChanged(nullptr, second, false);
    EXPECT_FALSE(chain->isBypassed(1));
    // A component without a parent is its own top-level component, so the window is deleted only
    // when it is a separate object around the editor.
    if (auto* window = editor->getTopLevelComponent(); window != nullptr && window != editor.getComponent())
        delete window;
}
