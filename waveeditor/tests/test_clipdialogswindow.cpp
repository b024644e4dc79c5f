// The clip view's editing dialogs and its file properties dialog in the
// running editor on a private X server, reached through the view's commands:
// what each dialog offers first, what OK stores and changes (judged by sox,
// soxi and Python's struct on the saved files), the refusals, and that
// opening and cancelling leaves the file's chunks alone. The screenshots stay
// beside the test program for a look.
#include "ui/tests/support/GuiTestSupport.h"

#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "core/LanguageCode.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AutoEditTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "formats/Metadata.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/ClipFileProperties.h"
#include "waveeditor/MetaImageEditor.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"
#include "waveeditor/tests/support/ClipViewWindowSupport.h"
#include "waveeditor/tests/support/SoxClipFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velk
{
namespace
{
namespace md = files::metadata;
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

// Passes the group name "clipdialogs" along with the stem, so the callers below name just the
// dialog. It is called from the driver threads as well as from the test's own thread.
void keep(const std::string& stem, const juce::Image& image)
{
    clipviewwindow::keep("clipdialogs", stem, image);
}

// Sends real pointer events through the X server, in screen coordinates, so the window under that
// point gets the click whatever the caller meant. The pause after the move lets the pointer settle
// on the button, the one after the click gives the program time to react. Don't call it while
// holding the message manager's lock: the click could not be handled until the lock is released.
void clickAt(juce::Point<int> screen)
{
    uitest::xdotool({"mousemove", std::to_string(screen.x), std::to_string(screen.y)});
    uitest::xdotool({"sleep", "0.2"});
    uitest::xdotool({"click", "1"});
    uitest::xdotool({"sleep", "0.3"});
}

// The lock lasts just for reading the bounds and is gone when the function returns. That makes
// clickAt(centreOf(x)) work from a driver thread: position under the lock, click without it.
juce::Point<int> centreOf(juce::Component& c)
{
    const juce::MessageManagerLock lock;
    return c.getScreenBounds().getCentre();
}

// Two tones in each of two channels, 2 s at 44.1 kHz.
std::shared_ptr<audio::AudioClip> twoTones()
{
    const int length = 88200;
    audio::Signal32 signal(2, length);
    for (int c = 0; c < 2; ++c)
    {
        float* s = signal.getWritePointer(c);
        // Channel 0 carries 440 Hz, channel 1 carries 550 Hz, and both carry 3000 Hz, so swapped
        // channels would show in a comparison. Each tone has an amplitude of 0.3, which keeps the
        // sum within 0.6 and clear of clipping.
        for (int i = 0; i < length; ++i)
            s[i] = 0.3f * float(std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * i / 44100.0)) +
                   0.3f * float(std::sin(2.0 * M_PI * 3000.0 * i / 44100.0));
    }
    return cliptest::makeClip(signal, 44100.0);
}

// The text each row of a dialog shows.
std::vector<juce::String> rowTexts(PropertyEditor& page)
{
    std::vector<juce::String> texts;
    for (const auto& row : page.getRows())
    {
        // A row whose control is neither a text editor nor a combo box adds nothing, so an index
        // into the result equals the row number only on pages made of these two kinds. Off the
        // message thread the caller has to hold the lock.
        if (auto* editor = dynamic_cast<juce::TextEditor*>(row->getControlComponent()))
            texts.push_back(editor->getText());
        else if (auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent()))
            texts.push_back(box->getText());
    }
    return texts;
}

// Types into the row of the property as the user would.
void enter(PropertyEditor& page, int propertyId, const juce::String& text)
{
    for (const auto& row : page.getRows())
        if (row->getPropertyId() == propertyId)
        {
            if (auto* editor = dynamic_cast<juce::TextEditor*>(row->getControlComponent()))
            {
                // The second argument asks for a change notification, as typing gives; without it
                // the editor's listeners would not hear of the new text.
                editor->setText(text, true);
                return;
            }
            if (auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent()))
            {
                // An item with exactly this text is selected as an item, so the box gets its index
                // and not just the words. The text has to match in full: "6 (5.1 surround)", not
                // "6".
                for (int i = 0; i < box->getNumItems(); ++i)
                    if (box->getItemText(i) == text)
                    {
                        box->setSelectedItemIndex(i, juce::sendNotificationSync);
                        return;
                    }
                // A text that matches no item goes in as free text, which is how the tests enter
                // values outside the list. The synchronous notification means the box's listeners
                // have run before this returns.
                box->setText(text, juce::sendNotificationSync);
                return;
            }
        }
    // Reached when no row has the id, and also when the row's control is of another kind. The test
    // is marked failed but goes on, so the dialog can still be closed.
    ADD_FAILURE() << "no row for property " << propertyId;
}

// The RIFF chunk ids of a WAV file, and the cart chunk's title, artist and
// first post timer, as Python's struct reads them.
struct WavChunks
{
    // In file order, with repeated ids kept. The title, usage and value below stay empty and 0
    // when the file has no cart chunk.
    std::vector<std::string> ids;
    std::string cartTitle, timerUsage;
    unsigned timerValue = 0;
};

// Writes a small Python script, runs it on the file with its output sent to a listing, and parses
// that listing. The saved file is thus judged by a reader that shares no code with the program's
// own WAV writer.
WavChunks readChunks(const std::string& path, const testsupport::TemporaryFolder& scratch)
{
    const std::string script = scratch.file("chunks.py");
    {
        // The block closes the stream before Python starts; otherwise the script could still be
        // sitting unwritten in the stream's buffer.
        std::ofstream out(script);
        // The walk starts at 12, behind "RIFF", the size and "WAVE". Each step passes the 8 header
        // bytes, the data and a pad byte when the size is odd: a chunk of size 5 at position 12 is
        // followed by one at 12 + 8 + 5 + 1 = 26. Text fields are cut at their first zero byte,
        // since they are padded to a fixed width.
        out << "import struct, sys\n"
               "d = open(sys.argv[1], 'rb').read()\n"
               "pos = 12\n"
               "while pos + 8 <= len(d):\n"
               "    cid, size = struct.unpack_from('<4sI', d, pos)\n"
               "    print('chunk', cid.decode('latin-1'))\n"
               "    if cid == b'cart':\n"
               "        title = struct.unpack_from('<64s', d, pos + 8 + 4)[0].split(b'\\0')[0]\n"
               "        usage, value = struct.unpack_from('<4sI', d, pos + 8 + 684)\n"
               "        print('title', title.decode('utf-8'))\n"
               "        print('timer', usage.split(b'\\0')[0].decode('latin-1'), value)\n"
               "    pos += 8 + size + (size & 1)\n";
    }
    const std::string listing = scratch.file("chunks.txt");
    WavChunks result;
    // On failure the empty result is returned together with a test failure, so a later check that
    // a chunk is absent cannot hide that nothing was read.
    if (!soxclips::run("/usr/bin/python3 " + soxclips::quoted(script) + " " + soxclips::quoted(path) + " > " +
                       soxclips::quoted(listing)))
    {
        ADD_FAILURE() << "python3 could not read " << path;
        return result;
    }
    std::ifstream in(listing);
    std::string word;
    // Reading by words drops trailing blanks from an id: "fmt " is stored as "fmt" and has to be
    // looked up that way. The title is read to the end of its line instead, so "Morning show"
    // keeps both words.
    while (in >> word)
    {
        if (word == "chunk" && in >> word)
            result.ids.push_back(word);
        else if (word == "title")
            std::getline(in >> std::ws, result.cartTitle);
        else if (word == "timer")
            in >> result.timerUsage >> result.timerValue;
    }
    return result;
}

// The comparison is exact and minds the case of the id.
bool hasChunk(const WavChunks& chunks, const std::string& id)
{
    return std::find(chunks.ids.begin(), chunks.ids.end(), id) != chunks.ids.end();
}

// soxi ends its answer with a newline; trimming lets the callers compare it with a plain number
// such as "48000".
std::string soxi(const std::string& option, const std::string& path)
{
    std::string out;
    uitest::run({"soxi", option, path}, &out);
    return juce::String(out).trim().toStdString();
}

// Opens dialogs through the view's command ids and acts as the user with real clicks. A modal
// dialog keeps the test's thread busy in its message loop, so the clicks come from a second
// thread, and the checks on clip, settings and errors follow once that thread has been joined.
class ClipDialogsWindow : public clipviewwindow::RunningClipView
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override { return twoTones(); }

    void SetUp() override
    {
        // Fills the format list that writeWav is given in the sox comparison. The base SetUp has
        // to be called explicitly, as an override replaces it.
        formats.registerDefaultFileFormats();
        clipviewwindow::RunningClipView::SetUp();
    }

    bool command(int id)
    {
        // False when the view has no command manager or the command is not performed, which
        // runModal and open turn into a test failure.
        return view->getCommands() != nullptr &&
               view->getCommands()->perform(juce::ApplicationCommandTarget::InvocationInfo(id));
    }

    // Runs the command, whose modal dialog the user's steps then handle on a
    // thread of their own, touching it under the message manager's lock. The
    // dialog's title, empty when none opened (a left-over modal loop is ended
    // then, so the test goes on).
    template <typename Dialog>
    juce::String runModal(int commandId, const std::function<void(Dialog&)>& steps)
    {
        // Only this flag is read while the driver thread may still run, so only it is atomic. The
        // title is a plain string because it is returned after the thread has been joined.
        std::atomic<bool> done{false};
        juce::String title;
        std::thread user([&] {
            Dialog* dialog = nullptr;
            // Looks for the dialog up to 400 times with 50 ms between, about 20 s in all. The
            // sleep comes before the lock is taken, and the lock ends with each pass, so the
            // message thread is free to create the dialog in between.
            for (int i = 0; i < 400 && dialog == nullptr; ++i)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const juce::MessageManagerLock lock;
                // Only a dialog in its modal state counts; another window of the same type on the
                // desktop is passed over.
                for (auto* d : onDesktop<Dialog>())
                    if (d->isCurrentlyModal())
                        dialog = d;
                if (dialog != nullptr)
                    title = dialog->getName();
            }
            if (dialog != nullptr)
            {
                // Gives the window time to be laid out and painted before it is photographed and
                // clicked. No lock is held when the steps start, so each step has to take it for
                // touching components and release it before clicking.
                uitest::xdotool({"sleep", "0.5"});
                steps(*dialog);
            }
            // A dialog still open (a click that went astray) is closed, so
            // the test goes on.
            if (!uitest::endModalsLeftOpen(10000))
                ADD_FAILURE() << "the dialog did not close";
            // Set last, after the modal loops have ended, so whoever waits for the flag knows the
            // driver has nothing left to do.
            done = true;
        });
        // With id 0 no command is performed and the thread simply waits for a dialog opened in
        // some other way.
        if (commandId != 0)
        {
            EXPECT_TRUE(command(commandId));
        }
        uitest::joinDriver(user, done);
        // Lets the messages that closing the dialog left behind be handled before the caller
        // checks their effects.
        uitest::pump(300);
        return title;
    }

    // A screenshot of the dialog's own window, taken from the user's thread.
    static juce::Image shotOf(const juce::String& title)
    {
        // Finds the X window by its title, waiting up to 5 s. A window that is not found gives a
        // null image and no failure here, since the pictures are for looking at and not part of
        // the checks.
        const auto id = uitest::findWindow(title.toStdString(), 5000);
        return id.empty() ? juce::Image() : uitest::screenshot(id);
    }

    // Clicks the button on the screen instead of calling its handler, so a button that is covered
    // or out of view would be noticed. Call it without the message manager's lock.
    static void ok(PropertyEditor& dialog) { clickAt(centreOf(*dialog.getOkButton())); }
    static void cancel(PropertyEditor& dialog) { clickAt(centreOf(*dialog.getCancelButton())); }

    void waitForTasks()
    {
        // Pumps messages while waiting, so what a task posts to the message thread can arrive; a
        // plain sleep here would hold it up. The condition also holds when no task was started, so
        // the tests check the result as well.
        EXPECT_TRUE(pumpUntil([&] { return clip->getRunningTasks().empty(); }, 60000)) << "a task did not end";
        uitest::pump(200);
    }

    // Saves the whole clip through the view, as "Save As" does.
    std::string save(const std::string& name)
    {
        const std::string path = scratch.file(name);
        EXPECT_TRUE(view->saveFile(juce::File(path), false, {0, clip->getLength()}, nullptr, false,
                                   ClipFiles::getDefaultAnchorKinds()));
        // A plain PCM WAV header takes 44 bytes, so a larger file holds more than a bare header.
        // Both conditions are needed: the list of tasks can be empty while the file does not exist
        // yet.
        pumpUntil([&] { return clip->getRunningTasks().empty() && juce::File(path).getSize() > 44; }, 30000);
        uitest::pump(300);
        return path;
    }

    files::MediaFileFormatManager formats;
    testsupport::TemporaryFolder scratch{"velk-clipdialogs"};
};

// Commands are looked up by number, so these have to equal the ids the view registers; a
// renumbered command would make runModal report a failure.
constexpr int cropCommand = 0x100B8, silenceRemovalCommand = 0x100B7, trackSplitCommand = 0x1008C,
              insertSilenceCommand = 0x1001B, convertCommand = 0x1003D, propertiesCommand = 0x1000C,
              transcribeCommand = 0x100E9;

TEST_F(ClipDialogsWindow, TheLevelDrivenDialogsOfferTheirSettingsAndOkStoresThem)
{
    // First use of the crop: the task's own defaults; OK stores the three.
    std::vector<juce::String> texts;
    auto title = runModal<PropertyEditor>(cropCommand, [&](PropertyEditor& d) {
        {
            // The inner block releases the lock before the screenshot and the click, both of which
            // need the message thread to go on working. The other dialogs in these tests follow
            // the same pattern.
            const juce::MessageManagerLock lock;
            texts = rowTexts(d);
        }
        keep("crop", shotOf("Automatic Crop"));
        ok(d);
    });
    EXPECT_EQ(title, "Automatic Crop");
    // Rows in order: threshold, start padding, end padding, as the attributes checked below
    // confirm.
    EXPECT_EQ(texts, (std::vector<juce::String>{"-48", "0.05", "0.15"}));
    waitForTasks();
    auto stored = settings().getXmlValue("AUTOCROP");
    ASSERT_NE(stored, nullptr) << "OK stored nothing";
    EXPECT_EQ(stored->getTagName(), "SETTINGS");
    ASSERT_EQ(stored->getNumAttributes(), 3);
    EXPECT_DOUBLE_EQ(stored->getDoubleAttribute("SILENCETHRESHOLD"), -48.0);
    // The tolerance leaves room for a value that went through single precision: 0.15 as a float is
    // off by about 6e-9. The threshold of -48 is exact in binary and is compared exactly.
    EXPECT_NEAR(stored->getDoubleAttribute("STARTPADDINGDURATION"), 0.05, 1e-7);
    EXPECT_NEAR(stored->getDoubleAttribute("ENDPADDINGDURATION"), 0.15, 1e-7);

    // A stored element with only the threshold; cancelling keeps it as it is
    // and removes nothing from the clip.
    const juce::String only = R"(<SETTINGS SILENCETHRESHOLD="-50.0"/>)";
    settings().setValue("AUTOREMOVESILENCE", juce::parseXML(only).get());
    const long long length = clip->getLength();
    title = runModal<PropertyEditor>(silenceRemovalCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            texts = rowTexts(d);
        }
        keep("silenceremoval", shotOf("Automatic Silence Removal"));
        cancel(d);
    });
    EXPECT_EQ(title, "Automatic Silence Removal");
    // The stored threshold of -50 is shown, and the three settings missing from the element are
    // filled in from the defaults.
    EXPECT_EQ(texts, (std::vector<juce::String>{"-50", "0.3", "0.1", "0.2"}));
    EXPECT_TRUE(clip->getRunningTasks().empty()) << "a cancelled dialog started its task";
    ASSERT_NE(settings().getXmlValue("AUTOREMOVESILENCE"), nullptr);
    // Still one attribute: the defaults that completed the rows were for display and did not get
    // written back on cancel.
    EXPECT_EQ(settings().getXmlValue("AUTOREMOVESILENCE")->getNumAttributes(), 1);
    EXPECT_EQ(clip->getLength(), length);

    // A negative padding would cut into the sound: refused, nothing stored.
    runModal<PropertyEditor>(silenceRemovalCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            // -5 lies below the lower bound of 0 seconds. The other rows keep what was offered, so
            // the padding alone causes the refusal.
            enter(d, editing::AutoEditTask::StartPadding, "-5");
        }
        ok(d);
    });
    EXPECT_EQ(errors, juce::StringArray("Unsupported setting. Please enter durations between 0 and 86400 seconds and "
                                        "a threshold in dB"));
    // The list gathers messages over the whole test, so the expected one is removed here to let
    // the last line check that nothing else was reported.
    errors.clear();
    EXPECT_TRUE(clip->getRunningTasks().empty());
    EXPECT_EQ(settings().getXmlValue("AUTOREMOVESILENCE")->getNumAttributes(), 1);

    // Track splitting: its three rows; OK stores them and adds no track to a
    // clip shorter than the minimum track.
    title = runModal<PropertyEditor>(trackSplitCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            // Read before the new value is entered, so the texts show what the dialog offered (2)
            // and the settings below what the user typed (1.5).
            texts = rowTexts(d);
            enter(d, 0, "1.5");
        }
        keep("tracksplit", shotOf("Automatic Track Splitting"));
        ok(d);
    });
    EXPECT_EQ(title, "Automatic Track Splitting");
    EXPECT_EQ(texts, (std::vector<juce::String>{"2", "20", "-30"}));
    // The settings are stored even though the split finds nothing to do, and the closing check on
    // errors shows that a clip too short to split is not reported as an error.
    waitForTasks();
    stored = settings().getXmlValue("TRACKSPLIT");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getNumAttributes(), 3);
    EXPECT_DOUBLE_EQ(stored->getDoubleAttribute("MINIMUMPAUSEDURATION"), 1.5);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(ClipDialogsWindow, InsertedSilenceIsOneUndoStepAndTheNextDialogOffersItsDuration)
{
    VELK_NEED_TOOLS("soxi");
    // An empty range at 0.5 s (22050 / 44100) with the cursor at the same place: the silence goes
    // in between samples and has no selected audio to replace.
    view->getEditor().setSelection(Selection::fromTimeRange(22050, 22050));
    view->getEditor().setCursorPosition(22050, false, true);
    uitest::pump(200);
    const long long before = clip->getLength();
    std::vector<juce::String> texts;
    const auto title = runModal<PropertyEditor>(insertSilenceCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            texts = rowTexts(d);
            enter(d, 0, "1.5");
        }
        keep("insertsilence", shotOf("Insert Silence"));
        ok(d);
    });
    EXPECT_EQ(title, "Insert Silence");
    EXPECT_EQ(texts, std::vector<juce::String>{"10"}) << "first use offers 10 s";
    // 1.5 s at 44.1 kHz is 66150 samples, so the clip grows from 88200 to 154350.
    EXPECT_EQ(clip->getLength(), before + 66150);
    ASSERT_FALSE(clip->getUndoNames().empty());
    EXPECT_EQ(clip->getUndoNames().front(), "Insert silence");
    EXPECT_EQ(clip->getUndoNames().size(), 1u);
    // Silence between the two smoothed seams.
    const int seam = audio::AudioClip::getSpliceLength(44100.0) + 1;
    // The tones are blended at both joins, so a margin of one splice length plus a sample is left
    // out at each end: the start moves in by seam and the length shrinks by 2 * seam.
    const auto inserted = cliptest::readClip(*clip, 22050 + seam, 66150 - 2 * seam);
    float peak = 0.0f;
    for (int c = 0; c < inserted.getNumOfChannels(); ++c)
        for (int i = 0; i < inserted.getNumOfSamples(); ++i)
            peak = std::max(peak, std::abs(inserted.getReadPointer(c)[i]));
    // Compared without a tolerance, because inserted silence has to be exact zeros and not merely
    // quiet.
    EXPECT_EQ(peak, 0.0f) << "not silence";
    const auto path = save("silence.wav");
    // soxi -s counts samples per channel, so the two channels do not double the expected 154350.
    EXPECT_EQ(soxi("-s", path), std::to_string(before + 66150));

    // The next dialog offers 1.5; a duration of 0 inserts nothing.
    runModal<PropertyEditor>(insertSilenceCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            texts = rowTexts(d);
            enter(d, 0, "0");
        }
        ok(d);
    });
    EXPECT_EQ(texts, std::vector<juce::String>{"1.5"});
    EXPECT_EQ(clip->getLength(), before + 66150);
    EXPECT_EQ(clip->getUndoNames().size(), 1u) << "an empty silence recorded a change";

    // A single step has to bring back the old length, which also shows that the empty insertion
    // above left no entry in front of the real one.
    ASSERT_TRUE(clip->undo(1));
    EXPECT_EQ(clip->getLength(), before);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(ClipDialogsWindow, ConvertingTo48kHzMatchesSoxAndRefusalsChangeNothing)
{
    VELK_NEED_TOOLS("sox", "soxi", "ffmpeg");
    const std::string original = scratch.file("original.wav");
    // Saved before the conversion, as sox needs the 44.1 kHz audio as its input and the clip no
    // longer holds it afterwards.
    ASSERT_TRUE(soxclips::writeWav(*clip, original, formats));

    // Refused targets: each message, nothing stored or changed.
    struct Refusal
    {
        const char* channels;
        const char* rate;
        const char* message;
    };
    // 11 channels and 999 Hz lie just outside their limits, while the last rate is far above its
    // own. The channel count is given both as a list text, "2 (stereo)", and as a bare number. In
    // each case only one of the two values is wrong, so the message can be pinned to it.
    for (const auto& r : {Refusal{"11", "48000", "Unsupported number of channels. Please choose a number between 1 and 10"},
                          Refusal{"2 (stereo)", "999", "Unsupported sample rate. Please choose a number higher than 1000 Hz"},
                          Refusal{"2", "1000000000",
                                  "Unsupported sample rate. Please choose a number not higher than 768000 Hz"}})
    {
        // Removes the message of the previous pass; the comparison below expects exactly one
        // entry.
        errors.clear();
        runModal<PropertyEditor>(convertCommand, [&](PropertyEditor& d) {
            {
                const juce::MessageManagerLock lock;
                // Property 0 is the rate and 2 the channels; 1, left alone here, chooses between
                // converting and just setting the tag.
                enter(d, 0, r.rate);
                enter(d, 2, r.channels);
            }
            ok(d);
        });
        EXPECT_EQ(errors, juce::StringArray(r.message));
        EXPECT_TRUE(clip->getRunningTasks().empty());
        EXPECT_EQ(clip->getAudioFormat().sampleRate, 44100.0);
        // A stored target would be offered again by the next dialog, so a refused one must not get
        // as far as the settings.
        EXPECT_TRUE(settings().getValue("FORMATCONVERSION").isEmpty()) << "a refused target was stored";
    }

    errors.clear();
    std::vector<juce::String> texts;
    const auto title = runModal<PropertyEditor>(convertCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            texts = rowTexts(d);
            enter(d, 0, "48000");
        }
        keep("convert", shotOf("Convert Sample Format"));
        ok(d);
    });
    EXPECT_EQ(title, "Convert Sample Format");
    EXPECT_EQ(texts, (std::vector<juce::String>{"44100", "Perform sample rate conversion", "2 (stereo)"}));
    waitForTasks();
    EXPECT_EQ(clip->getAudioFormat().sampleRate, 48000.0);
    ASSERT_FALSE(clip->getUndoNames().empty());
    EXPECT_EQ(clip->getUndoNames().front(), "Convert sample format");
    EXPECT_FALSE(settings().getValue("FORMATCONVERSION").isEmpty());

    const auto converted = save("converted.wav");
    EXPECT_EQ(soxi("-r", converted), "48000");
    const std::string reference = scratch.file("reference.wav");
    ASSERT_TRUE(soxclips::run("sox " + soxclips::quoted(original) + " " + soxclips::quoted(reference) + " rate 48000"));
    const auto ours = soxclips::decodeF32(converted, scratch);
    const auto theirs = soxclips::decodeF32(reference, scratch);
    ASSERT_FALSE(ours.empty());
    // Both arrays are interleaved stereo, so this allows a difference of 64 frames, as two
    // resamplers may treat the end of the audio differently.
    ASSERT_NEAR(double(ours.size()), double(theirs.size()), 2.0 * 64) << "lengths differ";
    // The best alignment within a few samples, away from the edges.
    double best = -1e9;
    // Two resamplers may place the same signal a few samples apart, which would look like a large
    // error at 3 kHz. Each shift from -8 to 8 is tried and the best ratio kept.
    for (int lag = -8; lag <= 8; ++lag)
    {
        double signal = 0.0, noise = 0.0;
        const long frames = long(std::min(ours.size(), theirs.size()) / 2);
        // Leaving out 2000 frames at each end avoids the filters' start and end, and also keeps f
        // + lag inside the array: the lowest index is 2000 - 8 = 1992. About 92000 of the 96000
        // frames remain.
        for (long f = 2000; f < frames - 2000; ++f)
            for (int c = 0; c < 2; ++c)
            {
                const double a = theirs[size_t(f * 2 + c)], b = ours[size_t((f + lag) * 2 + c)];
                signal += a * a;
                noise += (a - b) * (a - b);
            }
        // The floor of 1e-30 prevents a division by zero when both results are identical.
        best = std::max(best, 10.0 * std::log10(signal / std::max(noise, 1e-30)));
    }
    std::printf("conversion to 48 kHz against sox: %.1f dB SNR\n", best);
    // 60 dB means the power of the difference is at most a millionth of the signal's, or about a
    // thousandth in amplitude.
    EXPECT_GE(best, 60.0) << "SNR against sox in dB";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(ClipDialogsWindow, AnUnchangedTargetOnlyStoresTheSettingsAndSixChannelsOnlyRemap)
{
    // The clip's own rate and channels: stored, but no task and no change.
    runModal<PropertyEditor>(convertCommand, [&](PropertyEditor& d) { ok(d); });
    // Pumps for a fixed time instead of waiting for tasks, so a conversion started by mistake has
    // a chance to appear before the list is checked.
    uitest::pump(300);
    EXPECT_TRUE(clip->getRunningTasks().empty());
    EXPECT_TRUE(clip->getUndoNames().empty());
    auto stored = settings().getXmlValue("FORMATCONVERSION");
    ASSERT_NE(stored, nullptr) << "the settings were not stored";
    // This dialog's settings are kept as child elements named after the property, not as
    // attributes like those of the crop and split dialogs.
    EXPECT_NE(stored->getChildByName("SAMPLERATEPROPERTYID"), nullptr);

    // "6 (5.1 surround)" at the same rate: the channels are remapped.
    runModal<PropertyEditor>(convertCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            enter(d, 2, "6 (5.1 surround)");
        }
        ok(d);
    });
    waitForTasks();
    EXPECT_EQ(clip->getAudioFormat().getNumOfChannels(), 6);
    EXPECT_EQ(clip->getAudioFormat().sampleRate, 44100.0);
    // The length counts samples per channel, so adding channels at the same rate leaves it at
    // 88200.
    EXPECT_EQ(clip->getLength(), 88200);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Convert sample format"});
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(ClipDialogsWindow, AddCaptionsAutomaticallyAsksTheLanguageAndTranscribesIntoCaptions)
{
    VELK_NEED_MODEL_GENERATOR();
    // A model whose decoder always answers "word" from 0.04 s to 1.48 s.
    ASSERT_TRUE(speechtest::makeModel(scratch.file("ggml-tiny.en.bin"), "word"));
    // This container is global and outlives the test; the property set here, the path of the
    // model, is taken out again at the end so that later tests don't pick it up.
    auto& editingSettings = editing::properties::_gPropertiesContainer;
    editingSettings.setProperty(17, scratch.file("ggml-tiny.en.bin"), false);
    // The code of the last language used: "de" has to come back as the offered "German", and
    // choosing "English" has to store "en".
    settings().setValue("LastLanguageCode", "de");

    // Cancelled: nothing stored, no task.
    auto title = runModal<PropertyEditor>(transcribeCommand, [&](PropertyEditor& d) { cancel(d); });
    EXPECT_EQ(title, "Add Captions Automatically");
    EXPECT_TRUE(clip->getRunningTasks().empty());

    std::vector<juce::String> texts;
    std::vector<juce::String> firstNames;
    runModal<PropertyEditor>(transcribeCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            texts = rowTexts(d);
            // Reads the order of the list itself and not just the selected text, as the remembered
            // language is preselected without being moved to the top.
            if (auto* box = dynamic_cast<juce::ComboBox*>(d.getRows().front()->getControlComponent()))
                for (int i = 0; i < 3; ++i)
                    firstNames.push_back(box->getItemText(i));
            enter(d, 0, "English");
        }
        keep("transcribe", shotOf("Add Captions Automatically"));
        ok(d);
    });
    EXPECT_EQ(texts, std::vector<juce::String>{"German"}) << "the last language comes first";
    EXPECT_EQ(firstNames, (std::vector<juce::String>{"Afrikaans", "Albanian", "Amharic"})) << "sorted by name";
    waitForTasks();
    EXPECT_EQ(settings().getValue("LastLanguageCode"), "en");
    // Nothing selected: the whole 2 s clip, recognised as one window.
    const auto captions = clip->getAnchorList({AnchorType::Caption});
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions.front()->getProperty<std::string>(Anchor::Text, ""), "word");
    // Seconds become samples at the clip's rate: 0.04 s * 44100 = 1764 for the start and 1.48 s *
    // 44100 = 65268 for the end. The length is the difference, 63504.
    EXPECT_EQ(captions.front()->getPosition(), 1764);
    EXPECT_EQ(captions.front()->getLength(), 65268 - 1764);
    EXPECT_EQ(clip->getUndoNames().front(), "Transcribe");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    editingSettings.removeProperty(17, false);
}

TEST_F(ClipDialogsWindow, ARetagRecordsOneChangeAndLeavesTheSamples)
{
    // Taken before the dialog opens, as the reference for the bit-by-bit comparison below.
    const auto samples = cliptest::readClip(*clip);
    runModal<PropertyEditor>(convertCommand, [&](PropertyEditor& d) {
        {
            const juce::MessageManagerLock lock;
            // The same 88200 samples now count as 4 s instead of 2 s, since only the rate they are
            // labelled with changes.
            enter(d, 0, "22050");
            enter(d, 1, "Only set sample rate tag");
        }
        ok(d);
    });
    uitest::pump(300);
    EXPECT_TRUE(clip->getRunningTasks().empty()) << "a retag with the same layout started a conversion";
    EXPECT_EQ(clip->getAudioFormat().sampleRate, 22050.0);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Changed sample format tag"});
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), samples)) << "the samples changed";
    // The tag is part of the undo step: one step back restores 44100 Hz.
    ASSERT_TRUE(clip->undo(1));
    EXPECT_EQ(clip->getAudioFormat().sampleRate, 44100.0);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// Here the dialog stays open while the test's own thread goes on, so clicks are made and pumped
// directly and no driver thread is needed until the cart page opens its modal timer dialog.
class FilePropertiesWindow : public ClipDialogsWindow
{
protected:
    TabbedPropertyEditor* open()
    {
        EXPECT_TRUE(command(propertiesCommand));
        // Being created is not enough: the dialog also has to be showing, or its buttons would
        // have no usable place on the screen. After 15 s without one the result can be null, which
        // the tests check before using it.
        pumpUntil([&] { return view->getFilePropertiesDialog() != nullptr && view->getFilePropertiesDialog()->isShowing(); },
                  15000);
        uitest::pump(500);
        return view->getFilePropertiesDialog();
    }

    static PropertyEditor* page(TabbedPropertyEditor& dialog, int index)
    {
        // Null when the tab holds another kind of component or the index has no tab.
        return dynamic_cast<PropertyEditor*>(dialog.getTabs().getTabContentComponent(index));
    }

    void click(juce::Button& button)
    {
        // The click only puts an event in the X queue; the pumping that follows is what lets this
        // thread handle it, so the effect can be checked right after the call.
        clickAt(centreOf(button));
        uitest::pump(500);
    }
};

TEST_F(FilePropertiesWindow, TheDialogShowsItsPagesAndCancelLeavesTheFileWithoutNewChunks)
{
    VELK_NEED_TOOLS("/usr/bin/python3");
    auto* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getWidth(), 720);
    EXPECT_EQ(dialog->getHeight(), 600);
    // The order matters below: pages are fetched by index, with 1 for the images, 2 for tempo and
    // key, and 4 for the cart.
    EXPECT_EQ(dialog->getTabs().getTabNames(),
              juce::StringArray({"File tag information", "Images", "Tempo and key settings", "Broadcast Wave", "Cart"}));
    // A file without pictures: an empty picture list, no description.
    auto* images = dynamic_cast<MetaImageEditor*>(dialog->getTabs().getTabContentComponent(1));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->getList().getModel()->getNumRows(), 0);
    EXPECT_FALSE(images->getDescriptionEditor().isVisible());

    for (int i = 0; i < dialog->getTabs().getNumTabs(); ++i)
    {
        // Brings each page to the front so that it is laid out and painted at least once; the
        // pause comes before the picture for the same reason.
        dialog->getTabs().setCurrentTabIndex(i);
        uitest::pump(400);
        keep("properties-" + std::to_string(i), uitest::screenshot(uitest::findWindow("Edit File Properties")));
    }
    auto* tempo = page(*dialog, 2);
    ASSERT_NE(tempo, nullptr);
    // These are defaults for display. The clip has no such properties, which is why the checks
    // after cancelling look for their absence and not for their values.
    EXPECT_EQ(rowTexts(*tempo), (std::vector<juce::String>{"4", "4", "120", "0", "", "A5", "0"}));
    click(dialog->getCancelButton());
    EXPECT_FALSE(dialog->isShowing());

    EXPECT_FALSE(clip->hasProperty(md::MeterNumerator)) << "a default reached the clip";
    EXPECT_FALSE(clip->hasProperty(md::MidiKey));
    const auto chunks = readChunks(save("cancelled.wav"), scratch);
    // Checked first, so that an empty listing cannot pass for a file without the four chunks
    // below.
    EXPECT_TRUE(hasChunk(chunks, "data"));
    for (const char* id : {"acid", "smpl", "cart", "bext"})
        EXPECT_FALSE(hasChunk(chunks, id)) << id << " written after a cancelled dialog";
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(FilePropertiesWindow, AnEditedCartAndItsTimerReachTheSavedFileAndAZeroMeterIsRefused)
{
    VELK_NEED_TOOLS("/usr/bin/python3");
    auto* dialog = open();
    ASSERT_NE(dialog, nullptr);
    auto* cart = page(*dialog, 4);
    auto* tempo = page(*dialog, 2);
    ASSERT_TRUE(cart != nullptr && tempo != nullptr);
    // The timer button has to be on the visible page for a real click to reach it. The tempo page
    // can stay hidden, as enter() changes its control directly.
    dialog->getTabs().setCurrentTabIndex(4);
    uitest::pump(400);
    enter(*cart, md::CartTitle, "Morning show");
    // A meter with 0 beats is invalid. It is entered together with a valid title to show that one
    // refused value does not keep the others from being applied.
    enter(*tempo, md::MeterNumerator, "0");

    // The timer dialog, from the cart page's button.
    juce::Button* timersButton = nullptr;
    std::vector<juce::Button*> buttons;
    clipeffectstest::collect(*cart, buttons);
    for (auto* b : buttons)
        if (b->getButtonText() == "Edit timers")
            timersButton = b;
    ASSERT_NE(timersButton, nullptr);
    std::atomic<bool> done{false};
    juce::String title;
    // Started before the click on the button, because the timer dialog's modal loop then occupies
    // the test's thread. The search is the one runModal uses, for a dialog that a button opens
    // instead of a command.
    std::thread user([&] {
        TimerSettingsComponent* timers = nullptr;
        for (int i = 0; i < 400 && timers == nullptr; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const juce::MessageManagerLock lock;
            for (auto* t : onDesktop<TimerSettingsComponent>())
                timers = t;
        }
        if (timers != nullptr)
        {
            uitest::xdotool({"sleep", "0.5"});
            {
                const juce::MessageManagerLock lock;
                title = timers->getName();
                EXPECT_EQ(timers->getWidth(), 452);
                EXPECT_EQ(timers->getHeight(), 384);
                // The controls count timers from 0 and the clip's properties from 1, so row 0 here
                // is cartTimerUsageProperty(1) below.
                timers->getToggle(0).setToggleState(true, juce::sendNotificationSync);
                timers->getIdEditor(0).setText("MRK");
                // One second, which at the clip's 44100 Hz becomes the timer value 44100 checked
                // below.
                timers->getPositionEditor(0).setText("00:00:01:000");
            }
            uitest::xdotool({"sleep", "0.3"});
            keep("timers", shotOf("Timer Settings"));
            // Outside the locked block, as the message thread has to be free to handle the click.
            clickAt(centreOf(timers->getOkButton()));
        }
        else
        {
            // Without the expected dialog, some other modal component may be holding up the test's
            // thread; ending it lets the join below finish.
            const juce::MessageManagerLock lock;
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
                modal->exitModalState(0);
        }
        done = true;
    });
    clickAt(centreOf(*timersButton));
    uitest::joinDriver(user, done);
    uitest::pump(300);
    EXPECT_EQ(title, "Timer Settings");
    // OK in the timer dialog hands the values only to the properties dialog. They are written to
    // the clip when that dialog is confirmed too, so cancelling it can still drop them.
    EXPECT_FALSE(clip->hasProperty(md::cartTimerUsageProperty(1))) << "the timers reach the clip on OK";

    click(dialog->getOkButton());
    EXPECT_EQ(clip->getProperty<std::string>(md::CartTitle, ""), "Morning show");
    EXPECT_TRUE(clip->getProperty<bool>(md::HasCart, false)) << "the cart group is not marked present";
    // The clip keeps the timer's id packed into an integer, so the expected text is packed the
    // same way before comparing.
    EXPECT_EQ(clip->getProperty<unsigned int>(md::cartTimerUsageProperty(1), 0u), fileproperties::packTimerId("MRK"));
    EXPECT_EQ(clip->getProperty<unsigned int>(md::cartTimerValueProperty(1), 0u), 44100u);
    // The refused numerator is left out without a message, as the empty error list at the end
    // shows, while the title and the timer entered along with it are applied.
    EXPECT_FALSE(clip->hasProperty(md::MeterNumerator)) << "a meter numerator of 0 was written";
    EXPECT_TRUE(view->isContentModified());

    const auto chunks = readChunks(save("cart.wav"), scratch);
    ASSERT_TRUE(hasChunk(chunks, "cart"));
    EXPECT_EQ(chunks.cartTitle, "Morning show");
    // The same id and position as in the clip, now read from the bytes of the file: the usage as
    // text up to its first zero byte, the value as an unsigned 32-bit number.
    EXPECT_EQ(chunks.timerUsage, "MRK");
    EXPECT_EQ(chunks.timerValue, 44100u);
    EXPECT_FALSE(hasChunk(chunks, "acid")) << "the refused meter wrote an acid chunk";
    EXPECT_FALSE(hasChunk(chunks, "smpl"));

    // The page shows the previous meter again.
    auto* again = open();
    ASSERT_NE(again, nullptr);
    // The meter is the first row of the page; the 0 typed earlier must not have been remembered by
    // the dialog either.
    EXPECT_EQ(rowTexts(*page(*again, 2)).front(), "4");
    click(again->getCancelButton());
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
