// The batch processor's wizard in a real window, driven with xdotool: the
// source tree; on the destination page a chain file loaded and saved with
// its buttons, the preview list stepped through, the encoder options set and
// a destination typed in; Process, and the run's log followed on the progress
// page, its files judged by soxi and sox; screenshots of each page.

#include "Applications/Tessiva/SaveAudioChooser.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/ProcessorFactory.h"
#include "core/files/FileStream.h"
#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "core/tests/support/ExternalTools.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/tests/CodecTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "wizards/BatchWizard.h"
#include "workspace/NativeFileChooser.h"

#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

using namespace velk;
using wizardtest::findNamed;
using codectest::quoted;
namespace fs = std::filesystem;

namespace
{
// Each call makes a new factory. The first wizard takes ownership of the one it gets, so the chain
// that is read back and the wizards built at the end each ask for their own.
std::unique_ptr<audio::ProcessorFactory> effectsFactory()
{
    return std::make_unique<wizardtest::EffectsFactory>();
}

// A chain file of the Volume at -6 dB and the channel mixer swapping left and right.
void writeChainFile(const fs::path& path, audio::ProcessorFactory& factory)
{
    // The factory is set on the chain before the two processors are added and the state is saved.
    // The ASSERTs need this function to return void, and a failing one leaves only this helper,
    // not the test that called it.
    audio::CompositeAudioProcessor chain;
    chain.setProcessorFactory(&factory);
    wizardtest::addHalfAndSwap(chain);
    auto stream = std::make_shared<files::FileStream>();
    ASSERT_TRUE(stream->open(files::File(path.string()), files::FileStream::Write, files::FileStream::CreateAlways));
    ASSERT_TRUE(chain.saveState(stream));
    // The stream is closed here, with the result checked, because the wizard opens the same path
    // later through its Load button and must find the whole file there.
    ASSERT_TRUE(stream->close());
}

// Has sox decode the file to headerless 32-bit floats in raw and returns them, so that a 24-bit
// FLAC and a float WAV can be compared sample by sample. The function returns a value, which rules
// out ASSERT, so a failed sox run is recorded by EXPECT and the reading goes on. An existing raw
// file is overwritten.
std::vector<float> floats(const fs::path& file, const fs::path& raw)
{
    EXPECT_EQ(codectest::run("sox " + quoted(file.string()) + " -t f32 " + quoted(raw.string())).status, 0);
    return cliptest::rawFloats(raw.string());
}

} // namespace

// Two threads share the work: the test's own thread builds the wizard and then only pumps
// messages, while a second one plays the user and calls xdotool. What the user thread sees is put
// into locals, and nearly all judging waits until that thread has been joined.
TEST(BatchWizardWindow, SourceDestinationAndARunDrivenByMouseAndKeys)
{
    VELK_NEED_TOOLS("sox", "flac", "xdotool", "/usr/bin/import");
    // An empty string means the display is up; any other text fails the test here, before a window
    // is made.
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    uitest::TempFolder tmp;
    const fs::path in = tmp.path() / "in";
    fs::create_directories(in / "A");
    // The left channel gets 440 Hz and the right 1000 Hz, so a swap of the two can be told from
    // the samples. The sources are 48 kHz and 16 bits, so 44.1 kHz and 24 bits in the results can
    // only come from the choices made in the wizard.
    for (const char* f : {"A/x.wav", "y.wav"})
        ASSERT_EQ(codectest::run("sox -n -r 48000 -c 2 -b 16 " + quoted((in / f).string()) +
                                 " synth 1 sine 440 sine 1000 vol 0.5")
                      .status,
                  0);
    // This folder is not created here; it has to come from the run. The space in its name goes
    // through the typed field and, quoted, through the shell commands below.
    const fs::path out = tmp.path() / "out folder";

    // The theme is a local that the default look and feel points to, so the wizards and the window
    // live in the inner block below and are gone before the default is reset and the theme
    // destroyed.
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    {
        auto factory = effectsFactory();
        const fs::path chainFile = tmp.path() / "swap and -6 dB.chain", savedChain = tmp.path() / "saved.chain";
        // The chain file has to be written before the factory is moved into the wizard further
        // down, after which this pointer is empty.
        writeChainFile(chainFile, *factory);
        std::vector<std::pair<ui::FileChooserMode, std::string>> chooserTitles;
        // Answers in place of the native dialog: the mode decides the path, savedChain for saving
        // and chainFile for anything else. Each call is noted with its title, so the order of
        // loading and saving can be checked afterwards.
        ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
            chooserTitles.emplace_back(mode, chooser.title);
            chooser.results.push_back(mode == ui::FileChooserMode::saveFile ? savedChain.string() : chainFile.string());
            return true;
        };
        juce::String optionsTitle;
        size_t optionRows = 0;
        // Answers in place of the options dialog. It keeps the title and the number of rows for
        // the checks below and sets 24 bits on the page, which soxi must then find in the produced
        // files.
        SaveAudioChooser::settingsDialogHook = [&](const juce::String& title, PropertyContainer& page,
                                                   const auto& rows) {
            optionsTitle = title;
            optionRows = rows.size();
            // 24 bits instead of the default 16.
            page.setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int24), true);
            return 1;
        };
        // The settings go to a file in the temporary folder, so the test starts from empty
        // settings and leaves the user's alone. The object is declared before the wizard because
        // the wizard holds a pointer to it, and the wizards built at the end read the same values.
        juce::PropertiesFile::Options options;
        juce::PropertiesFile stored(tmp.file("settings.xml"), options);
        // The fourth argument, the audio device, is null, so the preview buttons can be stepped
        // through here without any sound. The default destination passed in is replaced by the
        // path typed later.
        wizards::BatchWizard wizard(formats, std::move(factory), tmp.file("default destination"), nullptr, nullptr,
                                    nullptr, &stored);
        EXPECT_FALSE(wizard.getNextButton().isEnabled()) << "Next waits for a file";
        auto& tree = wizard.getTree();
        // The tree becomes A with x.wav, an empty B, then y.wav at the root. B is there to show
        // that a folder without files is still made in the destination, and the order decides
        // which file the preview list shows first.
        auto* a = tree.createFolder(tree.getRoot());
        ASSERT_TRUE(tree.rename(*a, "A"));
        tree.addFile(*a, in / "A" / "x.wav");
        auto* b = tree.createFolder(tree.getRoot());
        ASSERT_TRUE(tree.rename(*b, "B"));
        tree.addFile(tree.getRoot(), in / "y.wav");
        // The edits above went straight to the tree object, so the wizard is told of them here;
        // Next, disabled while the tree was empty, must be enabled after this call.
        wizard.treeChanged();
        EXPECT_TRUE(wizard.getNextButton().isEnabled());

        wizardtest::WizardWindow window("velk-batch-wizard", wizard);
        // The window needs some time in the message loop to appear on the X server before it can
        // be looked up by its title.
        uitest::pump(300);
        const auto id = uitest::findWindow("velk-batch-wizard");
        ASSERT_FALSE(id.empty());
        // Gives the middle of a component in window coordinates, which is what xdotool expects
        // when it moves the pointer with --window.
        const auto centreOf = [&window](juce::Component& c) {
            return window.getLocalArea(&c, c.getLocalBounds()).getCentre();
        };
        auto* page = wizard.getCurrentPage();
        ASSERT_NE(page, nullptr);
        auto* treeView = findNamed(*page, "Tree");
        ASSERT_NE(treeView, nullptr);
        // The tree keeps a margin of 16 at the left, right and bottom: it starts at 48 and is 64
        // shorter than the page, so it ends at 48 + height - 64 = height - 16.
        EXPECT_EQ(treeView->getBounds(), juce::Rectangle<int>(16, 48, page->getWidth() - 32, page->getHeight() - 64));
        // The two import buttons touch, as 16 + 152 = 168, while the next two each follow after a
        // gap of 8: 168 + 152 + 8 = 328 and 328 + 152 + 8 = 488.
        for (const auto& [name, bounds] : {std::pair{"Import files", juce::Rectangle<int>(16, 8, 152, 28)},
                                           std::pair{"Import folder", juce::Rectangle<int>(168, 8, 152, 28)},
                                           std::pair{"Create folder", juce::Rectangle<int>(328, 8, 152, 28)},
                                           std::pair{"Delete", juce::Rectangle<int>(488, 8, 32, 28)}})
        {
            auto* c = findNamed(*page, name);
            ASSERT_NE(c, nullptr) << name;
            EXPECT_EQ(c->getBounds(), bounds) << name;
        }
        // A point 4 pixels inside the tree's bottom right corner, well below its few rows, where
        // the screenshot should show plain background. Both points are worked out before the user
        // thread starts, so no lock is needed for them. The point of Next serves again on the
        // second page, where the same button starts the run.
        const auto treeCorner = window.getLocalArea(treeView, treeView->getLocalBounds()).getBottomRight() - juce::Point<int>(4, 4);
        const auto next = centreOf(wizard.getNextButton());

        juce::Image sourceShot, destinationShot, progressShot;
        // This flag is the only one of these locals that both threads use at the same time, so it
        // is atomic. The others written by the user thread are read here only after join().
        std::atomic<bool> done{false};
        std::vector<int> pages;
        juce::Point<int> destinationField;
        std::map<std::string, juce::Point<int>> centres;
        std::vector<juce::String> previewTexts;
        std::vector<std::string> boundsFaults;
        int chainMembers = -1;
        // xdotool and its pauses block the calling thread, and a click has no effect until the
        // message loop handles it, so the user cannot run on the thread that pumps. No ASSERT is
        // used inside: it would return from the lambda before done is set, and the loop below
        // would pump for ever.
        std::thread user([&] {
            // Moves the pointer, waits for it to arrive, presses, then gives the wizard 0.3
            // seconds to act before the next step looks at the result.
            const auto click = [&](juce::Point<int> p) {
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y)});
                uitest::xdotool({"sleep", "0.1"});
                uitest::xdotool({"click", "1"});
                uitest::xdotool({"sleep", "0.3"});
            };
            const auto currentPage = [&] {
                // Components may be touched from this thread only under the message manager lock.
                // The lock also stops the message loop, so each one is held for a short scope and
                // released before the next click has to be handled.
                const juce::MessageManagerLock lock;
                return wizard.getCurrentPage()->getPageId();
            };
            sourceShot = uitest::screenshot(id);
            click(next);
            pages.push_back(currentPage());
            {
                const juce::MessageManagerLock lock;
                auto* destinationPage = wizard.getCurrentPage();
                if (auto* field = findNamed(*destinationPage, "Destination folder"))
                    destinationField = window.getLocalArea(field, field->getLocalBounds()).getCentre();
                // The rectangles are tied to the page's right and bottom edges, so they hold for
                // any page size. The chain list, for example, ends at 36 + (H - 228) = H - 192,
                // just where the load and save buttons begin, and at 16 + (W - 40) = W - 24, where
                // the save button ends.
                const int W = destinationPage->getWidth(), H = destinationPage->getHeight();
                for (const auto& [name, bounds] :
                     {std::pair{"processingChain", juce::Rectangle<int>(16, 36, W - 40, H - 228)},
                      std::pair{"loadChainButton", juce::Rectangle<int>(W - 88, H - 192, 32, 28)},
                      std::pair{"saveChainButton", juce::Rectangle<int>(W - 56, H - 192, 32, 28)},
                      std::pair{"previousTrackButton", juce::Rectangle<int>(16, H - 184, 32, 28)},
                      std::pair{"nextTrackButton", juce::Rectangle<int>(112, H - 184, 32, 28)},
                      std::pair{"currentPreviewFileLabel", juce::Rectangle<int>(152, H - 184, W - 256, 28)},
                      std::pair{"fileOptionsButton", juce::Rectangle<int>(W - 136, H - 122, 120, 28)},
                      std::pair{"File format", juce::Rectangle<int>(184, H - 120, W - 328, 24)},
                      std::pair{"Browse", juce::Rectangle<int>(W - 136, H - 36, 120, 28)}})
                {
                    // A missing or misplaced control is noted by name and gets no centre. The
                    // clicks on these centres are made only when no fault was noted, so none goes
                    // to a default point at 0, 0.
                    auto* c = findNamed(*destinationPage, name);
                    if (c == nullptr || c->getBounds() != bounds)
                        boundsFaults.push_back(name);
                    else
                        centres[name] = window.getLocalArea(c, c->getLocalBounds()).getCentre();
                }
                // The format by its list: FLAC.
                if (auto* box = dynamic_cast<juce::ComboBox*>(findNamed(*wizard.getCurrentPage(), "File format")))
                    for (int i = 0; i < box->getNumItems(); ++i)
                        if (box->getItemText(i).containsIgnoreCase("FLAC"))
                            box->setSelectedItemIndex(i, juce::sendNotificationSync);
                // 44.1 kHz stereo instead of the stored keep choices.
                if (auto* rate = dynamic_cast<juce::ComboBox*>(findNamed(*wizard.getCurrentPage(), "Sample rate")))
                    rate->setText("44100", juce::sendNotificationSync);
                // The synchronous notification runs the box's listeners at once, on this thread
                // and under the lock, so the choice has taken effect before the next click.
                if (auto* channels = dynamic_cast<juce::ComboBox*>(findNamed(*wizard.getCurrentPage(), "Channels")))
                    channels->setText("2 (stereo)", juce::sendNotificationSync);
            }
            // Adds the label's present text to the list. A missing label adds "(none)", which
            // fails the comparison at the end instead of stopping the thread.
            const auto previewText = [&] {
                const juce::MessageManagerLock lock;
                auto* label = dynamic_cast<juce::Label*>(findNamed(*wizard.getCurrentPage(), "currentPreviewFileLabel"));
                previewTexts.push_back(label != nullptr ? label->getText() : juce::String("(none)"));
            };
            if (boundsFaults.empty())
            {
                click(centres["loadChainButton"]);
                {
                    // The click has already waited for the load, so this counts the members that
                    // came from the chain file; the -1 it started with would mean that the count
                    // was never taken.
                    const juce::MessageManagerLock lock;
                    chainMembers = wizard.getChain()->getNumOfProcessors();
                }
                click(centres["saveChainButton"]);
                click(centres["fileOptionsButton"]);
                previewText();
                for (const char* step : {"nextTrackButton", "nextTrackButton", "previousTrackButton"})
                {
                    // With two files every step shows the other one; a click
                    // the X server dropped is given again once.
                    const juce::String before = previewTexts.back();
                    click(centres[step]);
                    previewText();
                    // The unchanged text is dropped before the second try, so the list keeps one
                    // entry for each step. If x was followed by x, the second x goes and the text
                    // after the repeated click takes its place.
                    if (previewTexts.back() == before)
                    {
                        previewTexts.pop_back();
                        click(centres[step]);
                        previewText();
                    }
                }
            }
            // Real keys go to the focused window; typed again when the focus came late.
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                // Ctrl+A selects whatever an earlier attempt left behind, so typing replaces it
                // and does not add to it. The lock is taken after the last xdotool call and ends
                // with the attempt, leaving the message loop free while keys arrive.
                uitest::xdotool({"windowfocus", "--sync", id});
                click(destinationField);
                uitest::xdotool({"key", "ctrl+a"});
                uitest::xdotool({"type", "--delay", "10", out.string()});
                uitest::xdotool({"sleep", "0.3"});
                const juce::MessageManagerLock lock;
                auto* field = dynamic_cast<juce::TextEditor*>(findNamed(*wizard.getCurrentPage(), "Destination folder"));
                if (field != nullptr && field->getText() == juce::String(out.string()))
                    break;
            }
            destinationShot = uitest::screenshot(id);
            click(next); // Process
            pages.push_back(currentPage());
            // Polls up to 300 times with 0.1 seconds between, so at least 30 seconds are allowed.
            // The lock is confined to the inner braces and is free during the sleep, so the
            // message loop can go on. A run that outlasts the loop is caught by the isRunning
            // check after the join.
            for (int i = 0; i < 300; ++i)
            {
                {
                    const juce::MessageManagerLock lock;
                    if (!wizard.getProcessor().isRunning())
                        break;
                }
                uitest::xdotool({"sleep", "0.1"});
            }
            // The run can end before the progress page has drawn its last lines, so the screenshot
            // waits a little longer.
            uitest::xdotool({"sleep", "0.5"});
            progressShot = uitest::screenshot(id);
            done = true;
        });
        // The clicks and keys from the user thread are handled here, as are the two hooks, until
        // that thread sets done as its last act.
        while (!done)
            uitest::pump(10);
        user.join();

        // Both hooks are static and hold references to locals of this block, so they are cleared
        // before those locals end.
        ui::NativeFileChooser::showHook = nullptr;
        SaveAudioChooser::settingsDialogHook = nullptr;
        EXPECT_EQ(pages, (std::vector<int>{wizards::BatchWizard::destinationPage, wizards::BatchWizard::progressPage}));
        EXPECT_TRUE(boundsFaults.empty()) << boundsFaults.front();

        // The chain file came in through "Load" and went out through "Save".
        EXPECT_EQ(chainMembers, 2);
        // The exact count makes the two indexes below valid. The options dialog has its own hook
        // and adds nothing to this list.
        ASSERT_EQ(chooserTitles.size(), 2u);
        EXPECT_EQ(chooserTitles[0].first, ui::FileChooserMode::openFile);
        EXPECT_EQ(chooserTitles[1].first, ui::FileChooserMode::saveFile);
        {
            // Reads the saved file into a fresh chain, which shows that Save wrote what Load had
            // brought in: the volume first, still at -6 dB, then the mixer.
            audio::CompositeAudioProcessor reread;
            auto readFactory = effectsFactory();
            reread.setProcessorFactory(readFactory.get());
            auto stream = std::make_shared<files::FileStream>();
            ASSERT_TRUE(stream->open(files::File(savedChain.string()), files::FileStream::Read,
                                     files::FileStream::OpenExisting));
            ASSERT_TRUE(reread.loadState(stream));
            ASSERT_EQ(reread.getNumOfProcessors(), 2);
            EXPECT_EQ(reread.getProcessor(0)->getUniqueIdentifier(), audio::VolumeProcessor::m_uuid);
            EXPECT_FLOAT_EQ(reread.getProcessor(0)->getParameterValue(audio::VolumeProcessor::VolumeLevel), -6.0f);
            EXPECT_EQ(reread.getProcessor(1)->getUniqueIdentifier(), audio::ChannelMixerProcessor::m_uuid);
        }
        // "Options..." opened the chosen format's own settings.
        EXPECT_TRUE(optionsTitle.endsWith(" Settings")) << optionsTitle;
        EXPECT_TRUE(optionsTitle.containsIgnoreCase("FLAC")) << optionsTitle;
        EXPECT_GT(optionRows, 0u);
        // Previous and next wrap round the two files of the tree, in its order.
        const juce::String x = "Preview file: " + juce::String((in / "A" / "x.wav").string()),
                           y = "Preview file: " + juce::String((in / "y.wav").string());
        // A's x.wav comes before y.wav and B adds nothing, so the list starts at x. Next gives y,
        // next again wraps to x, and previous from the first file wraps to y.
        EXPECT_EQ(previewTexts, (std::vector<juce::String>{x, y, x, y}));
        ASSERT_TRUE(sourceShot.isValid() && destinationShot.isValid() && progressShot.isValid());
        wizardtest::saveScreenshot(sourceShot, "velk-batch-source.png");
        wizardtest::saveScreenshot(destinationShot, "velk-batch-destination.png");
        wizardtest::saveScreenshot(progressShot, "velk-batch-progress.png");
        EXPECT_TRUE(uitest::near(sourceShot.getPixelAt(treeCorner.x, treeCorner.y), juce::Colour(0xff16161c), 2))
            << uitest::describe(sourceShot.getPixelAt(treeCorner.x, treeCorner.y));

        EXPECT_FALSE(wizard.getProcessor().isRunning());
        // The destination repeats the folders of the wizard's tree, with the extension changed to
        // that of the chosen format.
        EXPECT_TRUE(fs::exists(out / "A" / "x.flac"));
        EXPECT_TRUE(fs::exists(out / "y.flac"));
        EXPECT_TRUE(fs::is_directory(out / "B"));
        // flac's test mode decodes the whole file without writing anything and returns an error
        // status if the stream is damaged.
        EXPECT_EQ(codectest::run("flac -s -t " + quoted((out / "y.flac").string())).status, 0);
        // Every file went through the loaded chain, at the bits set in the options.
        for (const auto& [produced, source] : {std::pair{out / "A" / "x.flac", in / "A" / "x.wav"},
                                               std::pair{out / "y.flac", in / "y.wav"}})
        {
            EXPECT_EQ(codectest::run("soxi -b " + quoted(produced.string())).out, "24\n") << produced;
            // sox makes its own version of the expected result: 44.1 kHz, -6 dB (a factor of about
            // 0.501, so the peak of 0.5 becomes about 0.25), then channel 2 on the left and
            // channel 1 on the right. It is stored as 32-bit float, so the reference adds no
            // rounding to 16 or 24 bits.
            const fs::path reference = tmp.path() / (produced.stem().string() + "-reference.wav");
            ASSERT_EQ(codectest::run("sox " + quoted(source.string()) + " -e float -b 32 " + quoted(reference.string()) +
                                     " rate -v 44100 vol -6dB remix 2 1")
                          .status,
                      0);
            // 60 dB means an error of at most about a thousandth of the signal's amplitude. A
            // chain that was not applied, or channels left unswapped, would fall far below that.
            // The two decodings use separate raw files because C++ does not fix which argument is
            // evaluated first.
            EXPECT_GE(cliptest::snrDb(floats(reference, tmp.path() / "a.raw"), floats(produced, tmp.path() / "b.raw")),
                      60.0)
                << produced;
        }
        const auto& log = wizard.getProcessor().getLog();
        // The index size() - 1 below needs at least one entry.
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log.get(log.size() - 1)->message, "Completed (0 errors and 0 warnings).");
        // The window lets go of the wizard while both still exist; the wizard is a local of this
        // block and not the window's to delete.
        window.clearContentComponent();

        // The run's choices were stored; the next wizard starts with them,
        // with keep for a stored -1.0 and -1, and with no format for an index
        // past the saving formats.
        EXPECT_EQ(stored.getValue("BatchProcessorDestinationFolder"), juce::String(out.string()));
        EXPECT_EQ(stored.getDoubleValue("BatchProcessorSampleRate"), 44100.0);
        EXPECT_EQ(stored.getIntValue("BatchProcessorChannelCount"), 2);
        // The fallback of -1 tells a missing key from a real index, as 0 would be a valid one. The
        // index is taken from the first run because it depends on the order of the registered
        // formats.
        const int flacIndex = stored.getIntValue("BatchProcessorFileFilterIndex", -1);
        ASSERT_GE(flacIndex, 0);
        // The second row shows that values such as 50000 and 3 are taken over as plain text. The
        // third shows that a rate of 0 and a count of 13 fall back to Keep, just like the stored
        // -1.
        const struct
        {
            int index;
            double rate;
            int channels;
            juce::String format, rateText, channelText;
        } nextRuns[] = {
            {flacIndex, -1.0, -1, "FLAC Audio", "Keep", "Keep"},
            {flacIndex, 50000.0, 3, "FLAC Audio", "50000", "3"},
            {999, 0.0, 13, "", "Keep", "Keep"},
        };
        for (const auto& r : nextRuns)
        {
            stored.setValue("BatchProcessorFileFilterIndex", r.index);
            stored.setValue("BatchProcessorSampleRate", r.rate);
            stored.setValue("BatchProcessorChannelCount", r.channels);
            // The values are stored before the wizard is built, and its destination page is read
            // without a window or any click. The typed folder from the first run must win over the
            // "elsewhere" given here.
            wizards::BatchWizard next(formats, effectsFactory(), tmp.file("elsewhere"), nullptr, nullptr, nullptr,
                                      &stored);
            auto* page = next.getPage(wizards::BatchWizard::destinationPage);
            ASSERT_NE(page, nullptr);
            auto* format = dynamic_cast<juce::ComboBox*>(findNamed(*page, "File format"));
            auto* rate = dynamic_cast<juce::ComboBox*>(findNamed(*page, "Sample rate"));
            auto* channels = dynamic_cast<juce::ComboBox*>(findNamed(*page, "Channels"));
            auto* folder = dynamic_cast<juce::TextEditor*>(findNamed(*page, "Destination folder"));
            ASSERT_TRUE(format != nullptr && rate != nullptr && channels != nullptr && folder != nullptr);
            EXPECT_EQ(format->getText(), r.format) << r.index;
            EXPECT_EQ(rate->getText(), r.rateText) << r.rate;
            EXPECT_EQ(channels->getText(), r.channelText) << r.channels;
            EXPECT_EQ(folder->getText(), juce::String(out.string()));
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// Folders are renamed in place on the source page: a double click or F2 on
// a folder opens an editor with its name, Return renames, Escape keeps the
// name, and names a sibling has or that are no single folder name are
// refused. Neither the root (hidden) nor a file opens the editor. Then the
// forward-delete key removes the selected item; with a modifier it does not.
TEST(BatchWizardWindow, FoldersRenamedInPlaceByDoubleClickAndF2AndItemsRemovedByTheDeleteKey)
{
    VELK_NEED_TOOLS("sox", "xdotool", "/usr/bin/import");
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    uitest::TempFolder tmp;
    // Half a second of mono is enough, as this file is never processed; it only supplies a row
    // that is not a folder.
    const fs::path song = tmp.path() / "y.wav";
    ASSERT_EQ(codectest::run("sox -n -r 44100 -c 1 -b 16 " + quoted(song.string()) + " synth 0.5 sine 440").status, 0);
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    {
        wizards::BatchWizard wizard(formats, effectsFactory(), tmp.file("destination"));
        auto& tree = wizard.getTree();
        // Both calls ask for no name, and the tree calls the folders "New folder" and "New folder
        // 2", which is where the first case starts.
        tree.createFolder(tree.getRoot());
        tree.createFolder(tree.getRoot());
        tree.addFile(tree.getRoot(), song);
        wizard.treeChanged();
        wizardtest::WizardWindow window("velk-batch-rename", wizard);
        uitest::pump(300);
        const auto id = uitest::findWindow("velk-batch-rename");
        ASSERT_FALSE(id.empty());

        // Lists the names of the root's children in order, files included. It takes no lock
        // itself, so the user thread calls it through locked.
        const auto folderNames = [&tree] {
            std::vector<std::string> names;
            for (const auto& child : tree.getRoot().children)
                names.push_back(child->name);
            return names;
        };
        // The cases run in order on one tree, each starting from what the last one left. The first
        // turns "New folder 2" into "Songs", so the second can ask for "New folder", which the
        // sibling still has, and must be refused. Adding or moving a row changes what the later
        // ones find.
        const struct
        {
            const char* row;
            bool byF2;
            const char* typed; // nullptr: the editor must not open
            const char* endKey;
            std::vector<std::string> expected; // the root's children afterwards
        } cases[] = {
            {"New folder 2", false, "Songs", "Return", {"New folder", "Songs", "y.wav"}},
            {"Songs", true, "New folder", "Return", {"New folder", "Songs", "y.wav"}},
            {"Songs", false, "a/b", "Return", {"New folder", "Songs", "y.wav"}},
            {"Songs", true, "..", "Return", {"New folder", "Songs", "y.wav"}},
            {"Songs", true, "Live", "Escape", {"New folder", "Songs", "y.wav"}},
            {"New folder", true, "Encores", "Return", {"Encores", "Songs", "y.wav"}},
            {"y.wav", false, nullptr, nullptr, {"Encores", "Songs", "y.wav"}},
            {"y.wav", true, nullptr, nullptr, {"Encores", "Songs", "y.wav"}},
        };
        // These go on from the tree the last case left. Three expected names mean that the key
        // must remove nothing.
        const struct
        {
            const char* row;
            const char* key;
            std::vector<std::string> expected;
        } deletions[] = {
            {"Encores", "shift+Delete", {"Encores", "Songs", "y.wav"}},
            {"Encores", "ctrl+Delete", {"Encores", "Songs", "y.wav"}},
            {"Encores", "Delete", {"Songs", "y.wav"}},
            {"y.wav", "Delete", {"Songs"}},
        };
        // Faults are collected as text, so one failing case does not hide those after it, and the
        // user thread reaches the end and sets done in any case.
        std::vector<std::string> faults;
        juce::Image editing;
        std::atomic<bool> done{false};
        std::thread user([&] {
            // Runs f under the message manager lock and returns its result as a copy, so the lock
            // is already free when the caller uses it.
            const auto locked = [&](auto&& f) {
                const juce::MessageManagerLock lock;
                return f();
            };
            // Gives the editor's text, or nothing when there is no editor on screen. An open but
            // empty editor is therefore not mistaken for a closed one.
            const auto editor = [&] {
                return locked([&] {
                    auto* e = dynamic_cast<juce::TextEditor*>(findNamed(*wizard.getCurrentPage(), "renameEditor"));
                    return e != nullptr && e->isShowing() ? std::optional<juce::String>(e->getText())
                                                         : std::optional<juce::String>();
                });
            };
            // Tries up to 100 times, 0.1 seconds apart, so about ten seconds at the least before
            // giving up. The conditions take the lock themselves, so the message loop is free
            // during each sleep. The last call gives the final answer.
            const auto waitFor = [&](auto&& condition) {
                for (int i = 0; i < 100 && !condition(); ++i)
                    uitest::xdotool({"sleep", "0.1"});
                return condition();
            };
            // Where a row of the tree is, in the window.
            const auto rowPoint = [&](const std::string& row) {
                // Searches the visible rows by name, since rows move as items are removed, and
                // returns a point 40 pixels into the row at half its height. A row that is not
                // found gives -1, -1, which the callers test through x.
                return locked([&] {
                    auto* view = dynamic_cast<juce::TreeView*>(findNamed(*wizard.getCurrentPage(), "Tree"));
                    for (int i = 0; view != nullptr && i < view->getNumRowsInTree(); ++i)
                        if (auto* item = view->getItemOnRow(i); item != nullptr && item->getUniqueName() == juce::String(row))
                        {
                            const auto area = item->getItemPosition(true);
                            return window.getLocalPoint(view, area.getPosition() + juce::Point<int>(40, area.getHeight() / 2));
                        }
                    return juce::Point<int>(-1, -1);
                });
            };
            for (const auto& c : cases)
            {
                const std::string label = std::string(c.row) + (c.byF2 ? " by F2" : " by double click");
                const auto point = rowPoint(c.row);
                if (point.x < 0)
                {
                    faults.push_back("no row " + label);
                    continue;
                }
                uitest::xdotool({"windowfocus", "--sync", id});
                // Away first: a synchronous move to where the pointer already is waits.
                uitest::xdotool({"mousemove", "--window", id, "--sync", "990", "690"});
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(point.x), std::to_string(point.y)});
                // Past the double-click time, so that no press joins the last case's.
                uitest::xdotool({"sleep", "0.8"});
                if (c.byF2)
                {
                    // F2 acts on the selected item, so a single click selects the row first. The
                    // other branch makes two presses 80 ms apart, close enough to count as a
                    // double click.
                    uitest::xdotool({"click", "1"});
                    uitest::xdotool({"sleep", "0.3"});
                    uitest::xdotool({"key", "F2"});
                }
                else
                    uitest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
                if (c.typed == nullptr)
                {
                    // Nothing signals that an editor has not opened, so this waits a fixed second
                    // before looking. The Escape closes one that did open, so it cannot take the
                    // keys of the next case.
                    uitest::xdotool({"sleep", "1"});
                    if (editor().has_value())
                        faults.push_back("an editor opened on " + label);
                    uitest::xdotool({"key", "Escape"});
                    continue;
                }
                if (!waitFor([&] { return editor().has_value(); }))
                {
                    faults.push_back("no editor on " + label);
                    continue;
                }
                if (*editor() != c.row)
                    faults.push_back("the editor on " + label + " holds " + editor()->toStdString());
                uitest::xdotool({"type", "--delay", "20", c.typed});
                // The typed text must have replaced the old name: adding "Live" after "Songs"
                // would give "SongsLive" and be reported. A closed editor has no text and never
                // compares equal.
                if (!waitFor([&] { return editor() == juce::String(c.typed); }))
                    faults.push_back("typing into the editor on " + label + " gave " + editor().value_or("(closed)").toStdString());
                // Only the first case that gets an editor is photographed, with its new name
                // already typed.
                if (editing.isNull())
                    editing = uitest::screenshot(id);
                uitest::xdotool({"key", c.endKey});
                // The editor has to close for refused names as well as accepted ones, and the
                // names are read only after that, when the rename has been decided.
                if (!waitFor([&] { return !editor().has_value(); }))
                    faults.push_back(std::string(c.endKey) + " left the editor open on " + label);
                const auto names = locked(folderNames);
                if (names != c.expected)
                    faults.push_back(label + " typed " + c.typed + " gave " + names.front() + ", " + names[1]);
            }
            for (const auto& d : deletions)
            {
                const std::string label = std::string(d.key) + " on " + d.row;
                const auto point = rowPoint(d.row);
                if (point.x < 0)
                {
                    faults.push_back("no row for " + label);
                    continue;
                }
                uitest::xdotool({"windowfocus", "--sync", id});
                uitest::xdotool({"mousemove", "--window", id, "--sync", "990", "690"});
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(point.x), std::to_string(point.y)});
                uitest::xdotool({"sleep", "0.8"});
                // The click selects the row that the key is meant for; the pointer was moved away
                // and back and the pause kept for the same reasons as in the cases above.
                uitest::xdotool({"click", "1"});
                uitest::xdotool({"sleep", "0.3"});
                uitest::xdotool({"key", d.key});
                // With shift or ctrl the list already matches, so this returns at once and proves
                // nothing yet; the pause and second look below are what test those two.
                if (!waitFor([&] { return locked(folderNames) == d.expected; }))
                    faults.push_back(label + " gave " + ::testing::PrintToString(locked(folderNames)));
                // A key that must not remove: give a late removal the time to show.
                if (d.expected.size() == 3)
                {
                    uitest::xdotool({"sleep", "0.5"});
                    if (locked(folderNames) != d.expected)
                        faults.push_back(label + " removed " + d.row);
                }
            }
            done = true;
        });
        while (!done)
            uitest::pump(10);
        user.join();
        // An empty image means that no case ever opened an editor, so there would be nothing to
        // save.
        ASSERT_TRUE(editing.isValid());
        wizardtest::saveScreenshot(editing, "velk-batch-rename.png");
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        window.clearContentComponent();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
