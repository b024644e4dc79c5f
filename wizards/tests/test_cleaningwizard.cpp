// The cleaning wizard in a real window, driven with xdotool through every
// page: start, the record page left without a recording, import (the
// browser aimed at a folder by its typed path, two files and a folder
// selected, Next), the restoration page's switches and
// track re-detection, the export choice, the album export with its
// progress, and the burn page writing a disc image; the files judged by
// soxi, the image by cdrdao; screenshots of each page.

#include "core/tests/support/ExternalTools.h"
#include "effects/more/MoreEffects.h"
#include "effects/restoration/RestorationEffects.h"
#include "dsp/restoration/Zuverozr.h"
#include "engine/ProcessorFactory.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"
#include "core/LanguageCode.h"
#include "recording/CdDialogs.h"
#include "recording/RecorderComponent.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "wizards/CleaningWizard.h"
#include "workspace/MediaFileBrowser.h"

#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace velk;
using wizardtest::findNamed;
using codectest::quoted;
namespace fs = std::filesystem;

namespace
{

// Command output ends in a line feed, so "44100\n" has to become "44100" before it can equal a
// literal. The empty check comes first because back() on an empty string is undefined, and output
// made only of line feeds and spaces ends up empty.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}
} // namespace

// The test runs in three stages: sox builds the input, a second thread plays the user while this
// one runs the message loop, and after the join the collected results and the written files are
// judged. The order matters, because the results are plain variables shared by both threads.
TEST(CleaningWizardWindow, ImportRepairExportAndBurnDrivenByMouseAndKeys)
{
    VELK_NEED_TOOLS("sox", "soxi", "cdrdao", "xdotool", "/usr/bin/import", "/usr/bin/python3");
    // An empty string means the display started; any other text is the reason it did not, and
    // gtest prints it. This has to come before the window is created, since the window and the
    // xdotool calls both use that display.
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    uitest::TempFolder tmp;
    const auto path = [&tmp](const char* name) { return (tmp.path() / name).string(); };
    // Three 4 s tones with 3 s gaps, cut in the second gap: a 48 kHz mono and a 44.1 kHz stereo file.
    const std::string record = path("record.wav");
    // Each file is 4 s of tone and 3 s of silence, 7 s in all. Joined, the three make 21 s, with
    // tones at 0-4, 7-11 and 14-18 s.
    ASSERT_EQ(codectest::run("sox -n -r 44100 -c 1 -b 16 " + quoted(path("t1.wav")) + " synth 4 sine 440 vol 0.4 pad 0 3")
                  .status,
              0);
    ASSERT_EQ(codectest::run("sox -n -r 44100 -c 1 -b 16 " + quoted(path("t2.wav")) + " synth 4 sine 660 vol 0.4 pad 0 3")
                  .status,
              0);
    ASSERT_EQ(codectest::run("sox -n -r 44100 -c 1 -b 16 " + quoted(path("t3.wav")) + " synth 4 sine 880 vol 0.4 pad 0 3")
                  .status,
              0);
    ASSERT_EQ(codectest::run("sox " + quoted(path("t1.wav")) + " " + quoted(path("t2.wav")) + " " +
                             quoted(path("t3.wav")) + " " + quoted(record))
                  .status,
              0);
    // The folder the browser is aimed at: the two sides and a folder listed
    // between them; the browser opens in an empty folder.
    const fs::path media = tmp.path() / "media";
    // The folder shares its stem with a file on purpose of the listing: it sorts between "side
    // a.wav" and "side b.wav", so selecting all three rows puts a folder in the middle of the
    // import.
    fs::create_directories(media / "side b");
    fs::create_directories(tmp.path() / "start");
    const std::string sideA = (media / "side a.wav").string(), sideB = (media / "side b.wav").string();
    // The cut at 12.5 s lies in the silence from 11 to 14 s, so no tone is split. Side a holds two
    // tones and is resampled to 48 kHz, which makes the import convert it to fit a 44.1 kHz clip.
    ASSERT_EQ(codectest::run("sox " + quoted(record) + " -r 48000 " + quoted(sideA) + " trim 0 12.5 rate -v 48000").status, 0);
    // The remaining 8.5 s hold the third tone after 1.5 s of silence. "remix 1 1" copies the
    // single channel into both output channels, giving a stereo file.
    ASSERT_EQ(codectest::run("sox " + quoted(record) + " -c 2 " + quoted(sideB) + " trim 12.5 remix 1 1").status, 0);
    const fs::path image = tmp.path() / "image";
    fs::create_directories(image);
    ::setenv("VELK_DISC_IMAGE_FOLDER", image.string().c_str(), 1);

    audio::registerMoreEffects();
    audio::registerRestorationEffects();
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    // The index counts savable formats only, not positions in the full list. With a load-only
    // format first and WAV second, WAV gets 0. The test on waveIndex keeps the first match if a
    // later format also accepts "wav".
    int waveIndex = -1, index = 0;
    for (const auto& f : formats.getFileFormats())
        if (f->canSave())
        {
            if (f->getFileFilter().supportsExtension("wav") && waveIndex < 0)
                waveIndex = index;
            ++index;
        }
    ASSERT_GE(waveIndex, 0);
    // The starting folder is empty, so the rows seen later can only come from the path typed into
    // the combo, not from a folder remembered by an earlier run.
    editing::properties::_gPropertiesContainer.setProperty(MediaFileBrowser::lastMediaFolderSettingId,
                                                           (tmp.path() / "start").string(), false);
    // Alerts are collected, not shown.
    std::vector<std::string> errors;
    // The hook is static and captures a local by reference, so it has to be cleared before this
    // function's variables go away. That happens right after the user thread is joined.
    audio::warningAlertHook = [&](const juce::String&, const juce::String& message) {
        errors.push_back(message.toStdString());
    };
    std::vector<float> detectionDefaults;
    // Stands in for the dialog of track detection. The incoming values are kept for a later
    // comparison with 2, 20 and -30. Only the track length is changed: the 4 s tones are shorter
    // than 20 but longer than 3, and the 3 s gaps already exceed the pause of 2.
    wizards::CleaningWizard::detectionDialogHook = [&](float& pause, float& track, float& threshold) {
        detectionDefaults = {pause, track, threshold};
        track = 3.0f; // the tones here are short
        return true;
    };
    {
        wizards::CleaningWizard::Settings settings;
        settings.destination = juce::File(tmp.path().string());
        settings.formatIndex = waveIndex;
        wizards::CleaningWizard wizard(formats, std::make_unique<audio::EngineProcessorFactory>(nullptr, nullptr),
                                       settings);
        // The title given here is what findWindow searches for below, so the two strings must stay
        // the same. The pump in between gives the window time to appear on the display.
        wizardtest::WizardWindow window("velk-cleaning-wizard", wizard);
        uitest::pump(300);
        const auto id = uitest::findWindow("velk-cleaning-wizard");
        ASSERT_FALSE(id.empty());

        // The user thread notes problems here instead of asserting, because a fatal gtest
        // assertion would only leave the lambda it stands in. It is the one writer, and the main
        // thread reads the list after the join, so no mutex is needed.
        std::vector<std::string> faults;
        std::map<std::string, juce::Image> shots;
        // Ends the message loop below. Each way out of the user thread has to set it, including
        // the early returns, or the main thread would pump for ever and never reach the join.
        std::atomic<bool> done{false};
        std::vector<int> pages;
        juce::Rectangle<int> startArea;
        // The mouse and key events sent by xdotool are handled by the message loop on the main
        // thread. The driver therefore needs a thread of its own: sleeping or polling on the main
        // thread would stop the window from reacting.
        std::thread user([&] {
            // Runs a function while the message thread is held, so components can be read and
            // changed from here. The lock lasts for this one call. It must not span a wait for the
            // window, since the window cannot process anything while it is held.
            const auto locked = [&](auto&& f) {
                const juce::MessageManagerLock lock;
                return f();
            };
            // Gives the centre in window coordinates, which is what "mousemove --window" expects.
            // For a missing component it records a fault and returns (-1, -1); the run then
            // continues, and a turn with that point simply waits out its limit.
            const auto centre = [&](const char* name) {
                return locked([&] {
                    auto* c = findNamed(*wizard.getCurrentPage(), name);
                    if (c == nullptr)
                    {
                        faults.push_back(std::string("no ") + name);
                        return juce::Point<int>(-1, -1);
                    }
                    return window.getLocalArea(c, c->getLocalBounds()).getCentre();
                });
            };
            // --sync waits for the pointer to have moved before the button is pressed. The short
            // sleeps let the window take in the movement first and the click afterwards.
            const auto click = [&](juce::Point<int> p) {
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y)});
                uitest::xdotool({"sleep", "0.1"});
                uitest::xdotool({"click", "1"});
                uitest::xdotool({"sleep", "0.4"});
            };
            const auto page = [&] { return locked([&] { return wizard.getCurrentPage()->getPageId(); }); };
            // A click that turns the page; the page it shows once it has turned
            // (or after 10 s), recorded.
            const auto turn = [&](juce::Point<int> p) {
                const int before = page();
                click(p);
                for (int i = 0; i < 100 && page() == before; ++i)
                    uitest::xdotool({"sleep", "0.1"});
                pages.push_back(page());
            };
            // Waits up to 600 times 0.1 s, about a minute, for the session's background work. It
            // gives up silently, so what the work should have produced is checked by the caller.
            const auto idle = [&] {
                for (int i = 0; i < 600 && locked([&] { return wizard.getSession().isBusy(); }); ++i)
                    uitest::xdotool({"sleep", "0.1"});
                uitest::xdotool({"sleep", "0.4"});
            };
            // Both centres are worked out once and reused on the later pages, which relies on the
            // buttons keeping their place in the window. If a page moved them, these points would
            // have to be measured again.
            const auto next = locked([&] { return window.getLocalArea(&wizard.getNextButton(), wizard.getNextButton().getLocalBounds()).getCentre(); });
            const auto back = locked([&] { return window.getLocalArea(&wizard.getBackButton(), wizard.getBackButton().getLocalBounds()).getCentre(); });

            // Start page: the two tiles under the header, with their texts; Next
            // and Back disabled.
            locked([&] {
                auto* p = wizard.getCurrentPage();
                const int w = p->getWidth(), h = p->getHeight();
                if (p->getName() != "Import")
                    faults.push_back("the start page is named " + p->getName().toStdString());
                // The positions are taken from the middle of the page, so they hold for any page
                // size. On a page of 800 by 600 the record tile would be at x 84, y 200 and the
                // import tile at x 416, y 200, leaving 36 pixels between them.
                const struct
                {
                    const char* name;
                    juce::Rectangle<int> bounds;
                    const char* text;
                } children[] = {{"headerLabel", {w / 2 - 316, h / 2 - 152, 632, 24}, "What do you want to do?"},
                                {"recordButton", {w / 2 - 316, h / 2 - 100, 296, 216}, "Record from analog source"},
                                {"importFilesButton", {w / 2 + 16, h / 2 - 100, 296, 216}, "Import audio files"}};
                // A missing child is reported twice, once for its bounds and once for its text:
                // both casts give null and the text stays empty, so nothing is dereferenced.
                for (const auto& child : children)
                {
                    auto* c = findNamed(*p, child.name);
                    if (c == nullptr || c->getBounds() != child.bounds)
                        faults.push_back(std::string("start page bounds of ") + child.name);
                    juce::String text;
                    if (auto* label = dynamic_cast<juce::Label*>(c))
                        text = label->getText();
                    else if (auto* button = dynamic_cast<juce::Button*>(c))
                    {
                        text = button->getButtonText();
                        if (button->getTooltip().isNotEmpty())
                            faults.push_back(std::string("a tooltip on ") + child.name);
                    }
                    if (text != child.text)
                        faults.push_back(std::string(child.name) + " reads " + text.toStdString());
                }
                auto* header = dynamic_cast<juce::Label*>(findNamed(*p, "headerLabel"));
                if (header == nullptr || !header->getFont().isBold() || header->getFont().getHeight() != 24.0f ||
                    header->getJustificationType() != juce::Justification::centredLeft)
                    faults.push_back("the start page's header is not bold 24 and centred-left");
                if (wizard.getNextButton().isEnabled() || wizard.getBackButton().isEnabled())
                    faults.push_back("Next or Back enabled on the start page");
                // Kept for the pixel check after the join. By then the wizard shows another page,
                // so the start page's place in the window has to be stored now.
                startArea = window.getLocalArea(p, p->getLocalBounds());
                return 0;
            });
            // Taken without the message lock, so the window can still paint while it is captured.
            shots["start"] = uitest::screenshot(id);
            // Without the start page's tiles the rest cannot be driven.
            if (!faults.empty())
            {
                done = true;
                return;
            }
            // The record page embeds the recorder (here without an engine);
            // leaving it without a recording keeps the clip empty.
            turn(centre("recordButton"));
            locked([&] {
                auto* p = wizard.getCurrentPage();
                auto* header = dynamic_cast<juce::Label*>(findNamed(*p, "headerLabel"));
                auto* recorder = dynamic_cast<recording::RecorderComponent*>(findNamed(*p, "recorder"));
                if (header == nullptr || header->getText() != "Please choose your audio source and record your tracks")
                    faults.push_back("the record page has no header");
                if (recorder == nullptr || !recorder->isVisible() || recorder->closeButton.isVisible() ||
                    recorder->insertButton.isVisible() || !recorder->recordButton.isVisible())
                    faults.push_back("the record page shows no embedded recorder");
                return 0;
            });
            shots["record"] = uitest::screenshot(id);
            turn(back);
            // The undo names are checked as well as the length, because a recording that was added
            // and removed again would leave the clip empty but not its history.
            locked([&] {
                auto& session = wizard.getSession();
                if (session.isBusy() || session.getClip()->getLength() != 0 || !session.getClip()->getUndoNames().empty())
                    faults.push_back("leaving the record page without a recording changed the clip");
                return 0;
            });
            turn(centre("importFilesButton"));
            // The import page: the header over the browser, which lists the
            // folder typed into its combo.
            MediaFileBrowser* browser = nullptr;
            locked([&] {
                auto* p = wizard.getCurrentPage();
                auto* header = dynamic_cast<juce::Label*>(findNamed(*p, "headerLabel"));
                if (header == nullptr || header->getText() != "Which files would you like to import?" ||
                    header->getBounds() != juce::Rectangle<int>(8, 8, p->getWidth() - 24, 24))
                    faults.push_back("the import page's header");
                // The list is looked up by name and the browser taken as its direct parent, so an
                // extra component between the two would make the cast give null. The pointer is
                // used only while the import page is shown.
                if (auto* list = findNamed(*p, "fileList"))
                    browser = dynamic_cast<MediaFileBrowser*>(list->getParentComponent());
                if (browser == nullptr)
                    faults.push_back("no browser on the import page");
                else if (browser->getBounds() != juce::Rectangle<int>(16, 40, p->getWidth() - 32, p->getHeight() - 56))
                    faults.push_back("the browser's bounds");
                return 0;
            });
            if (browser == nullptr)
            {
                done = true;
                return;
            }
            const juce::File mediaFolder(juce::String(media.string()));
            // Gives an empty list while another folder is shown or loading is still going on. A
            // half-filled list can therefore not be taken for the final one, and callers can
            // simply poll until the result equals the expected rows.
            const auto listed = [&] {
                return locked([&] {
                    std::vector<std::string> names;
                    if (browser->getCurrentFolder() != mediaFolder || browser->isStillLoading())
                        return names;
                    for (int row = 0; row < browser->getNumRows(); ++row)
                        names.push_back(browser->getRowFile(row).getFileName().toStdString());
                    return names;
                });
            };
            // The folder stands among the files in name order instead of being grouped before
            // them. The row numbers clicked below depend on this order.
            const std::vector<std::string> rows{"side a.wav", "side b", "side b.wav"};
            // Each attempt waits up to 5 s for the rows. Repeating is harmless, because ctrl+a
            // selects whatever an earlier attempt left in the field and the typing replaces it.
            for (int attempt = 0; attempt < 3 && listed() != rows; ++attempt)
            {
                // The keys are sent without a window id and so go to whichever window has the
                // focus, which makes this needed before typing.
                uitest::xdotool({"windowfocus", "--sync", id});
                // The combo's text, left of its arrow.
                const auto field = locked([&] {
                    auto& combo = browser->getFolderCombo();
                    const auto area = window.getLocalArea(&combo, combo.getLocalBounds());
                    return juce::Point<int>(area.getX() + 60, area.getCentreY());
                });
                click(field);
                uitest::xdotool({"key", "ctrl+a"});
                uitest::xdotool({"type", "--delay", "10", media.string()});
                uitest::xdotool({"key", "Return"});
                for (int i = 0; i < 50 && listed() != rows; ++i)
                    uitest::xdotool({"sleep", "0.1"});
            }
            if (listed() != rows)
                faults.push_back("the browser does not list the typed folder");
            // Side b, then the folder and side a added with Ctrl.
            const auto rowPoint = [&](int row) {
                return locked([&] {
                    auto& list = browser->getFileList();
                    const auto area = window.getLocalArea(&list, list.getRowPosition(row, true));
                    return juce::Point<int>(area.getX() + 100, area.getCentreY());
                });
            };
            const auto ctrlClick = [&](juce::Point<int> p) {
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y)});
                uitest::xdotool({"sleep", "0.1"});
                // Press, click and release are sent by one xdotool command, so Ctrl is not left
                // held down to alter the clicks and typing that follow.
                uitest::xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
                uitest::xdotool({"sleep", "0.4"});
            };
            // The rows are clicked from last to first. An import in click order would put side b
            // at the front, so the track check below can tell list order from click order.
            click(rowPoint(2));
            ctrlClick(rowPoint(1));
            ctrlClick(rowPoint(0));
            locked([&] {
                const auto selected = browser->getFileList().getSelectedRows();
                if (selected.size() != 3 || !selected.contains(0) || !selected.contains(1) || !selected.contains(2))
                    faults.push_back("the clicks did not select the three rows");
                if (wizard.getSession().isBusy() || wizard.getSession().getClip()->getLength() != 0)
                    faults.push_back("selecting imported something");
                return 0;
            });
            shots["import"] = uitest::screenshot(id);
            // Next appends the two files in list order; the folder is skipped.
            turn(next);
            // The page turns before the import has to be finished, so the tracks may be read only
            // once the session is no longer busy.
            idle();
            locked([&] {
                // Side b starts where side a ends: 12.5 s at 44100 samples per second is sample
                // 551250. Side a was resampled from 48 kHz, so its length may be off by a sample
                // or two.
                const auto tracks = wizard.getSession().getTracks();
                if (tracks.size() != 2 || tracks[0].title != "side a" || tracks[0].range.start != 0 ||
                    tracks[1].title != "side b" || std::abs(tracks[1].range.start - 551250) > 2)
                    faults.push_back("Next did not append side a, then side b");
                if (!errors.empty())
                    faults.push_back("the import reported " + errors.front());
                return 0;
            });
            // The restoration page at first: all off, sliders at 50 and disabled, 50 Hz toggled but disabled.
            locked([&] {
                auto* p = wizard.getCurrentPage();
                for (const char* name : {"clickSwitch", "crackleSwitch", "clipSwitch", "noiseSwitch", "humSwitch"})
                    if (auto* b = dynamic_cast<juce::Button*>(findNamed(*p, name)); b == nullptr || b->getToggleState())
                        faults.push_back(std::string(name) + " not off");
                for (const char* name : {"clickSlider", "crackleSlider", "clipSlider", "noiseSlider"})
                    if (auto* s = dynamic_cast<juce::Slider*>(findNamed(*p, name));
                        s == nullptr || s->isEnabled() || std::abs(s->getValue() - 50.0) > 1e-3)
                        faults.push_back(std::string(name) + " not at 50 and disabled");
                auto* hum50 = dynamic_cast<juce::Button*>(findNamed(*p, "hum50Button"));
                if (hum50 == nullptr || !hum50->getToggleState() || hum50->isEnabled())
                    faults.push_back("50 Hz not toggled and disabled");
                return 0;
            });
            // Only hum and clip are switched on. The noise switch stays off for the whole run,
            // while its slider is still set from code below.
            click(centre("humSwitch"));
            click(centre("clipSwitch"));
            // The sliders' per cent to the repairs' parameters; the hum switch only bypasses.
            locked([&] {
                using S = wizards::CleaningSession;
                auto* p = wizard.getCurrentPage();
                auto& session = wizard.getSession();
                auto* clipSlider = dynamic_cast<juce::Slider*>(findNamed(*p, "clipSlider"));
                auto* noiseSlider = dynamic_cast<juce::Slider*>(findNamed(*p, "noiseSlider"));
                if (clipSlider == nullptr || noiseSlider == nullptr)
                {
                    faults.push_back("no clip or noise slider");
                    return 0;
                }
                // Compares with a small tolerance, since the value has gone from a slider's double
                // through a conversion to a float parameter.
                const auto check = [&](const char* what, float value, float expected) {
                    if (std::abs(value - expected) > 1e-4f)
                        faults.push_back(std::string(what) + " is " + std::to_string(value));
                };
                // The synchronous notification runs the slider's listeners before setValue
                // returns, so the parameter can be read on the next line. An asynchronous one
                // would arrive only after the lock is released.
                clipSlider->setValue(100.0, juce::sendNotificationSync);
                check("positive threshold at 100", session.getRepair(S::clipRepairIndex).getParameterValue(0), -12.0f);
                check("negative threshold at 100", session.getRepair(S::clipRepairIndex).getParameterValue(1), -12.0f);
                // Going back to 50 tests a second point of the mapping and also restores the
                // slider's first value, so the export below runs with the page's initial
                // threshold. The noise slider is likewise left at 50.
                clipSlider->setValue(50.0, juce::sendNotificationSync);
                check("threshold at 50", session.getRepair(S::clipRepairIndex).getParameterValue(0), -6.0f);
                noiseSlider->setValue(0.0, juce::sendNotificationSync);
                check("reduction at 0", session.getRepair(S::noiseRepairIndex).getParameterValue(0), -6.0f);
                noiseSlider->setValue(50.0, juce::sendNotificationSync);
                check("reduction at 50", session.getRepair(S::noiseRepairIndex).getParameterValue(0), 0.0f);
                const float frequency = session.getRepair(S::humRepairIndex).getParameterValue(0);
                if (session.getRestorationChain().isBypassed(S::humRepairIndex))
                    faults.push_back("the hum switch did not clear the bypass flag");
                check("hum frequency", frequency, 50.0f);
                return 0;
            });
            // Detection asks for its values through the hook set above, so no dialog has to be
            // operated. It replaces the two tracks of the import, one per file, with one for each
            // tone.
            click(centre("redetectButton"));
            idle();
            uitest::xdotool({"sleep", "0.3"});
            shots["restoration"] = uitest::screenshot(id);
            turn(next);
            shots["export choice"] = uitest::screenshot(id);
            turn(centre("Save as files"));
            // Tries up to three times until the editor really holds the album name. The text
            // matters beyond this page, because the export folder checked at the end bears this
            // name.
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                uitest::xdotool({"windowfocus", "--sync", id});
                click(centre("albumEditor"));
                uitest::xdotool({"key", "ctrl+a"});
                uitest::xdotool({"type", "--delay", "10", "Live 1979"});
                uitest::xdotool({"sleep", "0.3"});
                if (locked([&] {
                        auto* e = dynamic_cast<juce::TextEditor*>(findNamed(*wizard.getCurrentPage(), "albumEditor"));
                        return e != nullptr && e->getText() == "Live 1979";
                    }))
                    break;
            }
            shots["export files"] = uitest::screenshot(id);
            turn(next); // Process
            // The export runs in the background, so its result is polled for up to a minute. The
            // lock is released between polls, which lets the progress page keep updating.
            for (int i = 0; i < 600 && !locked([&] { return wizard.getSession().hasExported(); }); ++i)
                uitest::xdotool({"sleep", "0.1"});
            // Back turns the page once the export's task has ended.
            idle();
            // The session being idle is not enough: a click on Back while it is still disabled
            // would do nothing, and the turn would record the progress page a second time.
            for (int i = 0; i < 100 && !locked([&] { return wizard.getBackButton().isEnabled(); }); ++i)
                uitest::xdotool({"sleep", "0.1"});
            shots["progress"] = uitest::screenshot(id);
            // Back from the progress page leads to the export choice, not to the file page that
            // started the export. The burn page can therefore be chosen next without further
            // steps.
            turn(back);
            turn(centre("Burn a CD"));
            uitest::xdotool({"sleep", "0.5"});
            // Button visibility and position are read in one locked step. If the dialog is
            // missing, the click goes to (-1, -1) and the wait for the disc image below runs to
            // its limit before the thread ends.
            const auto burn = locked([&] {
                auto* dialog = dynamic_cast<cd::BurnCDComponent*>(findNamed(*wizard.getCurrentPage(), "burnDialog"));
                if (dialog == nullptr)
                {
                    faults.push_back("no burn dialog");
                    return juce::Point<int>(-1, -1);
                }
                if (dialog->cancelButton.isVisible())
                    faults.push_back("the embedded burn dialog shows Cancel");
                return window.getLocalArea(&dialog->burnButton, dialog->burnButton.getLocalBounds()).getCentre();
            });
            shots["burn"] = uitest::screenshot(id);
            click(burn);
            // The toc file exists as soon as it is created, which may be before the burn has
            // ended. The extra second afterwards leaves time for the rest and for the page to show
            // the result.
            for (int i = 0; i < 600 && !fs::exists(image / "disc.toc"); ++i)
                uitest::xdotool({"sleep", "0.1"});
            uitest::xdotool({"sleep", "1"});
            shots["burnt"] = uitest::screenshot(id);
            done = true;
        });
        // Runs the message loop in slices of 10 ms, which delivers the input events and also lets
        // the other thread obtain the message lock. Joining without this loop would leave both
        // threads waiting for each other.
        while (!done)
            uitest::pump(10);
        user.join();
        // Both hooks refer to locals of this test. They are cleared before the assertions below,
        // since a failing ASSERT returns from the function at once.
        wizards::CleaningWizard::detectionDialogHook = nullptr;
        audio::warningAlertHook = nullptr;

        for (const auto& [name, shot] : shots)
        {
            ASSERT_TRUE(shot.isValid()) << name;
            std::string file = "velk-cleaning-" + name + ".png";
            // Shot names may contain spaces, so "export choice" is saved as
            // velk-cleaning-export-choice.png.
            std::replace(file.begin(), file.end(), ' ', '-');
            wizardtest::saveScreenshot(shot, file);
        }
        // front() is evaluated only when the expectation fails, so it is not called on an empty
        // list. The first fault is shown because later ones often follow from it.
        EXPECT_TRUE(faults.empty()) << faults.front();
        // The start page as drawn, judged by numpy: the tiles' dark field
        // spans exactly the two tiles' columns and the picture's rows, and the
        // header's text starts at the header's left edge.
        {
            const auto& shot = shots["start"];
            // Three bytes per pixel, row by row from the top, without a header. The script's
            // reshape(h, w, 3) relies on exactly this layout.
            std::string pixels;
            for (int y = 0; y < shot.getHeight(); ++y)
                for (int x = 0; x < shot.getWidth(); ++x)
                {
                    const auto c = shot.getPixelAt(x, y);
                    pixels += char(c.getRed());
                    pixels += char(c.getGreen());
                    pixels += char(c.getBlue());
                }
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before python opens it. The script below is written in the same way.
            std::ofstream(tmp.path() / "start.rgb", std::ios::binary) << pixels;
            const int cx = startArea.getX() + startArea.getWidth() / 2, cy = startArea.getY() + startArea.getHeight() / 2;
            // The first line printed gives the column runs of the tile colour and its first and
            // last row, the second the extent of the bright header text, all relative to the page
            // centre. If either colour is not found, indexing the empty array raises an error and
            // python exits with a non-zero status, which the assertion below catches.
            std::ofstream(tmp.path() / "start.py")
                << "import numpy as n, sys\n"
                   "w, h, cx, cy = (int(v) for v in sys.argv[2:6])\n"
                   "a = n.fromfile(sys.argv[1], dtype=n.uint8).reshape(h, w, 3).astype(int)\n"
                   "band = a[cy - 160:cy + 130]\n"
                   "field = (band == [0x1c, 0x1c, 0x22]).all(axis=2)\n"
                   "cols = n.flatnonzero(field.any(axis=0))\n"
                   "runs = n.split(cols, n.flatnonzero(n.diff(cols) > 1) + 1)\n"
                   "rows = n.flatnonzero(field.any(axis=1)) + cy - 160\n"
                   "print(' '.join('%d-%d' % (r[0] - cx, r[-1] - cx) for r in runs), rows[0] - cy, rows[-1] - cy)\n"
                   "head = (a[cy - 152:cy - 128, cx - 330:cx + 330] > 200).all(axis=2)\n"
                   "hc = n.flatnonzero(head.any(axis=0)) + cx - 330\n"
                   "print(hc[0] - cx, hc[-1] - cx)\n";
            const auto judged = codectest::run("/usr/bin/python3 " + quoted(path("start.py")) + " " + quoted(path("start.rgb")) +
                                               " " + std::to_string(shot.getWidth()) + " " + std::to_string(shot.getHeight()) +
                                               " " + std::to_string(cx) + " " + std::to_string(cy));
            ASSERT_EQ(judged.status, 0) << judged.out;
            std::istringstream lines(judged.out);
            std::string tiles, header;
            std::getline(lines, tiles);
            std::getline(lines, header);
            // Tiles: 296 wide at -316 and +16; the picture's field fills the
            // 180 rows above the caption band.
            EXPECT_EQ(tiles, "-316--21 16-311 -100 79");
            std::istringstream headerColumns(header);
            int first = 0, last = 0;
            headerColumns >> first >> last;
            // The 10 pixels allow for the label's inner border and the space before the first
            // letter. Centred text would reach as far right of the middle as left of it, so an end
            // below 0 rules that out.
            EXPECT_TRUE(first >= -316 && first <= -306) << header;
            EXPECT_TRUE(last > first + 100 && last < 0) << header << ": the text is left-aligned";
        }
        using W = wizards::CleaningWizard;
        // One entry for each call of turn, in order. The second entry is Back from the record
        // page, and the export choice appears twice because the run returns to it from the
        // progress page.
        EXPECT_EQ(pages, (std::vector<int>{W::recordPage, W::startPage, W::importPage, W::restorationPage, W::exportChoicePage, W::exportFilesPage,
                                           W::progressPage, W::exportChoicePage, W::burnPage}));
        // These are the values offered before the hook changed the track length. If detection
        // never asked, the vector is empty and the comparison fails as well.
        EXPECT_EQ(detectionDefaults, (std::vector<float>{2.0f, 20.0f, -30.0f}));
        auto& session = wizard.getSession();
        EXPECT_FALSE(session.getRestorationChain().isBypassed(wizards::CleaningSession::humRepairIndex));
        EXPECT_FALSE(session.getRestorationChain().isBypassed(wizards::CleaningSession::clipRepairIndex));
        // The import gave two tracks, so three shows that detection split side a at its gap. It is
        // fatal because the checks below expect three files and three disc tracks.
        ASSERT_EQ(session.getTracks().size(), 3u);
        EXPECT_EQ(session.getRepair(wizards::CleaningSession::noiseRepairIndex)
                      .getParameterValue(audio::Zuverozr::NoiseProfileModeIndex),
                  1.0f)
            << "the visit to the restoration page learnt a noise profile";
        // The album name typed on the file page becomes a folder under the destination given in
        // the settings.
        const fs::path album = tmp.path() / "Live 1979";
        for (int i = 1; i <= 3; ++i)
        {
            const fs::path file = album / ("Track" + std::to_string(i) + ".wav");
            ASSERT_TRUE(fs::exists(file)) << file;
            // Side a went in as 48 kHz mono, so 44100 and 2 for each file show that rate and
            // channels follow the joined clip, not the source file.
            EXPECT_EQ(trimmed(codectest::run("soxi -r " + quoted(file.string())).out), "44100");
            EXPECT_EQ(trimmed(codectest::run("soxi -c " + quoted(file.string())).out), "2");
        }
        const auto& log = session.getLog();
        // Fatal, because the next line reads the entry at size - 1, which does not exist in an
        // empty log.
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log.get(log.size() - 1)->message, "Completed (0 errors and 0 warnings).");
        // cdrdao reads the toc from inside the image folder, so file names in it that are relative
        // are looked up there.
        const auto toc = codectest::run("cd " + quoted(image.string()) + " && cdrdao show-toc disc.toc");
        EXPECT_EQ(toc.status, 0) << toc.out;
        // cdrdao pads the track number to two places, hence the two spaces. Finding track 3 but no
        // track 4 means the disc has exactly the three detected tracks.
        EXPECT_NE(toc.out.find("TRACK  3"), std::string::npos) << toc.out;
        EXPECT_EQ(toc.out.find("TRACK  4"), std::string::npos) << toc.out;
        EXPECT_TRUE(wizard.queryClose()) << "closing after an export asks nothing";
        // The wizard is a local object, so the window lets go of it before the two are destroyed
        // at the end of this block.
        window.clearContentComponent();
    }
    ::unsetenv("VELK_DISC_IMAGE_FOLDER");
    // The theme is a local too. The default has to be reset before it is destroyed, or components
    // created by later tests would use a dangling pointer.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
