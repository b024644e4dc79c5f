// The file dialog's settings and answers, through the test hook.
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <thread>

namespace velk::ui
{
namespace
{
// The order of the extensions matters: the first one, "wav", is what a renamed or saved file gets.
// In the lists below this filter has index 0 and mpeg index 1.
const velk::files::FileFilter wave("Wave Audio Files", std::vector<std::string>{"wav", "bwf"});
const velk::files::FileFilter mpeg("MPEG Audio", std::vector<std::string>{"mp3"});

// showHook is static and the hook set below captures locals by reference, so it has to be cleared
// on every way out of the test.
struct HookGuard
{
    ~HookGuard() { NativeFileChooser::showHook = nullptr; }
};
} // namespace

TEST(NativeFileChooser, InitialFileSelectsTheFirstFilterOfItsExtension)
{
    // Only the text after the last dot of the file name counts, without regard to case:
    // "take.wav.mp3" gives index 1, while the dot in the folder "/x.y" is ignored. An unknown,
    // empty or absent extension falls back to index 0.
    const struct
    {
        const char* path;
        int index;
    } cases[] = {
        {"/x/take.MP3", 1}, {"/x/take.mp3", 1}, {"/x/take", 0}, {"/x.y/take", 0}, {"/x/take.bwf", 0},
        {"/x/take.flac", 0}, {"take.wav.mp3", 1}, {"", 0}, {"/x/take.", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        NativeFileChooser chooser("Save", velk::files::File(c.path), std::list<velk::files::FileFilter>{wave, mpeg});
        EXPECT_EQ(chooser.selectedFilterIndex, c.index);
        EXPECT_FALSE(chooser.allowsMultipleSelection);
        EXPECT_EQ(chooser.initialFile.getFullPath(), c.path);
    }
    // With a single filter the index is 0 even though the file's extension, mp3, is not one of
    // that filter's.
    NativeFileChooser one("Open", velk::files::File("/x/take.mp3"), wave);
    EXPECT_EQ(one.selectedFilterIndex, 0);
    EXPECT_EQ(one.filters, std::list<velk::files::FileFilter>{wave});
    EXPECT_FALSE(one.allowsMultipleSelection);
    EXPECT_TRUE(one.initialDirectory.empty() && one.results.empty() && one.extraButtons.empty());
}

TEST(NativeFileChooser, TypeTitlesRenamingAndAllowedExtensions)
{
    EXPECT_EQ(NativeFileChooser::filterTitle(wave), "Wave Audio Files (*.wav;*.bwf)");
    EXPECT_EQ(NativeFileChooser::filterTitle(mpeg), "MPEG Audio (*.mp3)");

    // Only the last extension is replaced, so "a.b.wav" becomes "a.b.mp3". A leading dot starts a
    // name, not an extension, so ".hidden" keeps its text and gets ".wav" added.
    const struct
    {
        const char* name;
        const velk::files::FileFilter& filter;
        const char* renamed;
    } renames[] = {
        {"take.wav", mpeg, "take.mp3"}, {"take", mpeg, "take.mp3"}, {"a.b.wav", mpeg, "a.b.mp3"},
        {".hidden", wave, ".hidden.wav"}, {"take.mp3", wave, "take.wav"}, {"", mpeg, ".mp3"},
    };
    for (const auto& r : renames)
        EXPECT_EQ(NativeFileChooser::nameForFilter(r.name, r.filter), r.renamed) << r.name;
    // A filter without extensions has nothing to append and leaves the name as it is.
    EXPECT_EQ(NativeFileChooser::nameForFilter("take.wav", velk::files::FileFilter("All", std::vector<std::string>{})),
              "take.wav");

    // The initial file selects index 1. Saving therefore allows mp3 alone, while both open modes
    // allow the extensions of all filters, in filter order.
    NativeFileChooser chooser("Save", velk::files::File("/x/take.mp3"), std::list<velk::files::FileFilter>{wave, mpeg});
    using V = std::vector<std::string>;
    EXPECT_EQ(chooser.allowedExtensions(FileChooserMode::openFile), (V{"wav", "bwf", "mp3"}));
    EXPECT_EQ(chooser.allowedExtensions(FileChooserMode::openMultipleFiles), (V{"wav", "bwf", "mp3"}));
    EXPECT_EQ(chooser.allowedExtensions(FileChooserMode::saveFile), V{"mp3"});
    // A typed name of one of the listed types keeps it; others get the
    // selected type's extension.
    chooser.selectedFilterIndex = 0;
    // Unlike nameForFilter, an unlisted extension is kept as part of the name: "out.flac" becomes
    // "out.flac.wav". "out.mp3" stays although wave is selected, and "out.WAV" matches without
    // regard to case and keeps its spelling.
    const std::pair<const char*, const char*> saved[] = {
        {"out.mp3", "out.mp3"}, {"out.WAV", "out.WAV"}, {"out", "out.wav"}, {"out.flac", "out.flac.wav"},
        {"a.b", "a.b.wav"},
    };
    for (const auto& [typed, name] : saved)
        EXPECT_EQ(chooser.savedName(typed), name) << typed;
    chooser.selectedFilterIndex = 2; // not below the number of filters: no restriction
    EXPECT_TRUE(chooser.allowedExtensions(FileChooserMode::saveFile).empty());
    // A negative index is treated in the same way and must not be used to reach into the list.
    chooser.selectedFilterIndex = -1;
    EXPECT_TRUE(chooser.allowedExtensions(FileChooserMode::saveFile).empty());
}

TEST(NativeFileChooser, HookAnswersShowAndResultsAccumulate)
{
    HookGuard guard;
    std::vector<FileChooserMode> modes;
    bool confirm = true;
    NativeFileChooser::showHook = [&](NativeFileChooser& c, FileChooserMode mode) {
        modes.push_back(mode);
        // Names the result after the number already there, so "/x/0.wav" followed by "/x/1.wav"
        // proves that show does not empty the list between calls.
        if (confirm)
            c.results.push_back("/x/" + std::to_string(c.results.size()) + ".wav");
        return confirm;
    };
    NativeFileChooser chooser("Open", velk::files::File(), wave);
    EXPECT_TRUE(chooser.show(FileChooserMode::openMultipleFiles, nullptr));
    EXPECT_TRUE(chooser.show(FileChooserMode::saveFile, nullptr));
    confirm = false;
    // A refused dialog still reaches the hook, so its mode is recorded, but the two earlier
    // results stay untouched.
    EXPECT_FALSE(chooser.show(FileChooserMode::openFile, nullptr));
    EXPECT_EQ(chooser.results, (std::list<std::string>{"/x/0.wav", "/x/1.wav"}));
    EXPECT_EQ(modes, (std::vector<FileChooserMode>{FileChooserMode::openMultipleFiles, FileChooserMode::saveFile,
                                                   FileChooserMode::openFile}));
}

TEST(NativeFileChooser, ShowOffTheMessageThreadRefusesWithoutADialog)
{
    NativeFileChooser chooser("Open", velk::files::File(), wave);
    chooser.results.push_back("/kept");
    // Starts as true, so the false below can only have come from show.
    bool shown = true;
    // The join blocks this thread until show returns, so show must refuse at once and not wait for
    // the message thread. It also makes reading shown and chooser afterwards free of a race.
    std::thread([&] { shown = chooser.show(FileChooserMode::openFile, nullptr); }).join();
    EXPECT_FALSE(shown);
    EXPECT_EQ(chooser.results, std::list<std::string>{"/kept"});
}
} // namespace velk::ui
