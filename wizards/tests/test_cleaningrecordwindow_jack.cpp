// The cleaning wizard's record route in a real window on a private X
// server, recording from a private JACK server: the probe plays a "record"
// of three 21 s tones with 3 s gaps while Record, Pause and Next are
// clicked with xdotool, and the default detection splits it into three
// tracks. A second recording starts at a split of its own without an undo
// entry, and a visit that records nothing adds nothing. Screenshots of the
// record page before, during and after recording and of the track list.

#include "wizards/tests/support/CleaningWindowFixture.h"

#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace velk;
using W = wizards::CleaningWizard;
using wizardtest::findNamed;

namespace
{
class CleaningRecordWindow : public wizardtest::CleaningWindowOnJack
{
protected:
    // The record: 2 s of lead-in, three 21 s tones 3 s apart, 1 s of tail.
    static std::vector<float> threeTones()
    {
        std::vector<float> out(size_t(2 * 44100), 0.0f);
        const double frequencies[] = {440.0, 660.0, 880.0};
        for (int i = 0; i < 3; ++i)
        {
            const auto t = tone(21.0, frequencies[i], 0.4f);
            out.insert(out.end(), t.begin(), t.end());
            out.insert(out.end(), size_t((i < 2 ? 3 : 1) * 44100), 0.0f);
        }
        return out;
    }
};
} // namespace

TEST_F(CleaningRecordWindow, RecordPauseNextSplitsTheRecordIntoTracks)
{
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    makeWizard();
    const auto record = threeTones();
    {
        wizardtest::WizardWindow window("velk-cleaning-record", *wizard);
        uitest::pump(300);
        const auto id = uitest::findWindow("velk-cleaning-record");
        ASSERT_FALSE(id.empty());

        std::vector<std::string> faults;
        std::map<std::string, juce::Image> shots;
        std::atomic<bool> done{false};
        std::vector<int> pages;
        int64_t firstOffset = -1; // frames from the recording's start to the record's
        long long firstLength = -1, secondLength = -1;
        std::vector<long long> splitsAfterFirst, splitsAfterSecond, splitsAfterVisit;
        std::vector<std::string> titlesAfterFirst, undoAfterSecond, undoAfterVisit;
        long long lengthAfterVisit = -1;

        std::thread user([&] {
            const auto locked = [&](auto&& f) {
                const juce::MessageManagerLock lock;
                return f();
            };
            const auto sleep = [](const char* seconds) { uitest::xdotool({"sleep", seconds}); };
            const auto centre = [&](juce::Component* c) {
                return locked([&] { return window.getLocalArea(c, c->getLocalBounds()).getCentre(); });
            };
            const auto named = [&](const char* name) {
                return locked([&] { return findNamed(*wizard->getCurrentPage(), name); });
            };
            const auto press = [&](juce::Point<int> p) {
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y)});
                sleep("0.1");
                uitest::xdotool({"click", "1"});
            };
            const auto click = [&](juce::Point<int> p) {
                press(p);
                sleep("0.3");
            };
            const auto page = [&] { return locked([&] { return wizard->getCurrentPage()->getPageId(); }); };
            const auto turn = [&](juce::Point<int> p) {
                const int before = page();
                click(p);
                for (int i = 0; i < 100 && page() == before; ++i)
                    sleep("0.1");
                pages.push_back(page());
            };
            // Polls often, so that a start is seen soon after it happened.
            const auto waitUntil = [&](auto&& condition, int tenths) {
                for (int i = 0; i < tenths * 20 && !condition(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return condition();
            };
            const auto idle = [&] {
                if (!waitUntil([&] { return locked([&] { return !wizard->getSession().isBusy(); }); }, 600))
                    faults.push_back("the clip's tasks did not end");
            };
            const auto state = [&] { return engine->getRecordingState(); };
            const auto next = centre(&wizard->getNextButton());
            const auto back = centre(&wizard->getBackButton());
            // Clicks Record, plays `piece` once the recording runs, waits for
            // its end and clicks Pause; the frames between the two starts.
            const auto recordPiece = [&](const std::vector<float>& piece, const char* shot) {
                auto* rec = dynamic_cast<recording::RecorderComponent*>(named("recorder"));
                if (rec == nullptr)
                {
                    faults.push_back("no recorder");
                    return int64_t(-1);
                }
                if (!waitUntil([&] { return probe->connectEngine(false, true); }, 100))
                    faults.push_back("the engine's inputs did not appear");
                press(centre(&rec->recordButton));
                if (!waitUntil([&] { return state() == audio::RecordingState::Recording; }, 200))
                {
                    faults.push_back("Record did not start a recording");
                    return int64_t(-1);
                }
                const int64_t startedBy = probe->getFrame();
                const int64_t from = play(piece);
                const int64_t end = from + int64_t(piece.size()) + rate / 5;
                if (shot != nullptr)
                {
                    waitUntil([&] { return probe->getFrame() >= from + 4 * rate; }, 600);
                    shots[shot] = uitest::screenshot(id);
                }
                if (!waitUntil([&] { return probe->getFrame() >= end; }, 1500))
                    faults.push_back("the probe did not play the piece");
                click(centre(&rec->pauseButton));
                if (!waitUntil([&] { return state() == audio::RecordingState::Idle; }, 200))
                    faults.push_back("Pause did not stop the recording");
                sleep("0.2");
                return from - startedBy;
            };
            const auto splits = [&] {
                return locked([&] {
                    std::vector<long long> out;
                    for (const auto& t : wizard->getSession().getTracks())
                        out.push_back(t.range.start);
                    return out;
                });
            };
            const auto clipLength = [&] { return locked([&] { return wizard->getSession().getClip()->getLength(); }); };

            // The start page's record tile leads to the embedded recorder.
            turn(centre(named("recordButton")));
            locked([&] {
                auto* p = wizard->getCurrentPage();
                auto* rec = dynamic_cast<recording::RecorderComponent*>(findNamed(*p, "recorder"));
                auto* header = findNamed(*p, "headerLabel");
                if (rec == nullptr || header == nullptr)
                {
                    faults.push_back("no recorder or header on the record page");
                    return 0;
                }
                const int w = p->getWidth(), h = p->getHeight(), rh = rec->getHeight();
                if (header->getBounds() != juce::Rectangle<int>(8, (h - rh) / 2, w - 16, 24))
                    faults.push_back("header bounds " + header->getBounds().toString().toStdString());
                if (rec->getBounds() != juce::Rectangle<int>((w - rec->getWidth()) / 2, (h - rh) / 2 + 24, 536, 400))
                    faults.push_back("recorder bounds " + rec->getBounds().toString().toStdString());
                for (juce::Component* c : std::initializer_list<juce::Component*>{
                         &rec->closeButton, &rec->overWriteButton, &rec->insertButton, &rec->preRollLabel,
                         &rec->preRollCombo, &rec->addLabelButton})
                    if (c->isVisible())
                        faults.push_back(c->getName().toStdString() + " shows in the embedded recorder");
                if (!rec->recordButton.isShowing() || !rec->pauseButton.isShowing() || !rec->monitorButton.isShowing())
                    faults.push_back("the embedded recorder hides its transport");
                return 0;
            });
            // The engine's input is the probe: Record becomes available.
            waitUntil([&] {
                return locked([&] {
                    auto* rec = dynamic_cast<recording::RecorderComponent*>(findNamed(*wizard->getCurrentPage(), "recorder"));
                    return rec != nullptr && rec->recordButton.isEnabled();
                });
            }, 100);
            shots["record"] = uitest::screenshot(id);

            // The first recording: Record, the record played, Pause, Next.
            firstOffset = recordPiece(record, "recording");
            shots["recorded"] = uitest::screenshot(id);
            firstLength = engine->getRecordedSampleCount();
            turn(next);
            idle();
            sleep("0.5"); // the track list follows on its timer
            splitsAfterFirst = splits();
            titlesAfterFirst = locked([&] {
                std::vector<std::string> out;
                for (const auto& t : wizard->getSession().getTracks())
                    out.push_back(t.title);
                return out;
            });
            shots["tracks"] = uitest::screenshot(id);

            // A second piece, recorded after going back, left by Back.
            turn(back);
            turn(centre(named("recordButton")));
            recordPiece(tone(3.0, 550.0, 0.3f), nullptr);
            secondLength = engine->getRecordedSampleCount();
            turn(back);
            idle();
            splitsAfterSecond = splits();
            undoAfterSecond = locked([&] {
                const auto names = wizard->getSession().getClip()->getUndoNames();
                return std::vector<std::string>(names.begin(), names.end());
            });

            // A visit that records nothing, left by Next.
            turn(centre(named("recordButton")));
            turn(next);
            idle();
            sleep("0.5");
            splitsAfterVisit = splits();
            lengthAfterVisit = clipLength();
            undoAfterVisit = locked([&] {
                const auto names = wizard->getSession().getClip()->getUndoNames();
                return std::vector<std::string>(names.begin(), names.end());
            });
            shots["tracks after second"] = uitest::screenshot(id);
            done = true;
        });
        while (!done)
            uitest::pump(10);
        user.join();

        for (const auto& [name, shot] : shots)
        {
            ASSERT_TRUE(shot.isValid()) << name;
            std::string file = "velk-cleaning-" + name + ".png";
            std::replace(file.begin(), file.end(), ' ', '-');
            wizardtest::saveScreenshot(shot, file);
        }
        for (const auto& fault : faults)
            ADD_FAILURE() << fault;
        EXPECT_EQ(pages, (std::vector<int>{W::recordPage, W::restorationPage, W::startPage, W::recordPage, W::startPage,
                                           W::recordPage, W::restorationPage}));

        // The record's three tones, found at their onsets (2, 26 and 50 s
        // into the record) after the lead-in the recording caught.
        ASSERT_GE(firstOffset, 0);
        ASSERT_GT(firstLength, int64_t(record.size()));
        ASSERT_EQ(splitsAfterFirst.size(), 3u);
        EXPECT_EQ(titlesAfterFirst, (std::vector<std::string>{"Track1", "Track2", "Track3"}));
        EXPECT_EQ(splitsAfterFirst[0], 0);
        const long long tolerance = rate / 4;
        EXPECT_NEAR(double(splitsAfterFirst[1]), double(firstOffset + 26 * rate), double(tolerance));
        EXPECT_NEAR(double(splitsAfterFirst[2] - splitsAfterFirst[1]), double(24 * rate), double(rate / 20));

        // The second piece follows at a split of its own; only its recording is undoable.
        ASSERT_GT(secondLength, 3 * rate);
        std::vector<long long> expected = splitsAfterFirst;
        expected.push_back(firstLength);
        EXPECT_EQ(splitsAfterSecond, expected);
        const std::vector<std::string> undo{"Record audio", "Automatic track splitting", "Record audio"};
        EXPECT_EQ(undoAfterSecond, undo);
        EXPECT_EQ(splitsAfterVisit, expected);
        EXPECT_EQ(lengthAfterVisit, firstLength + secondLength);
        EXPECT_EQ(undoAfterVisit, undo);
        EXPECT_TRUE(errors.empty()) << errors.front();
        window.clearContentComponent();
    }
    wizard.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
