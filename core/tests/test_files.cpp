/*
 * Exercises velk's file, file-filter and language helpers with GoogleTest, mostly against real
 * files on a POSIX system. Tests that touch the disk run on the TempFolder fixture, which gives
 * each one its own directory under /tmp and deletes it at the end. Cache-folder tests steer the
 * lookup through environment variables held by ScopedEnv, whose destructor puts the earlier state
 * back, so one test's settings don't reach the next. Many tests walk a table of cases and label
 * failures with the case's input, so covering a new case usually means adding a row.
 */
#include "core/tests/support/ScopedGuards.h"
#include <gtest/gtest.h>

#include "core/Localization.h"
#include "core/files/File.h"
#include "core/files/FileFilter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using velk::files::File;
using velk::files::FileFilter;
namespace fs = std::filesystem;

namespace
{
// A fresh folder, removed with everything in it afterwards.
class TempFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp overwrites the six X characters in place with the name
        // it picked.
        char pattern[] = "/tmp/velk_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The stream is a temporary, so the one-byte file is flushed and closed by the end of the
    // statement and can be inspected right away.
    void touch(const std::string& name) const { std::ofstream(root + "/" + name) << "x"; }

    // Path without a final slash; tests append "/name" themselves.
    std::string root;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied before the change below, since setenv or unsetenv may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        // A null value means "unset for this scope", which differs from setting an empty string.
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Empty when the variable did not exist, so the destructor unsets it instead of leaving it
    // defined as an empty string.
    std::optional<std::string> m_old;
};

mode_t modeOf(const std::string& path)
{
    // Zero-initialised, so a failed stat records a test failure and yields mode 0 rather than
    // garbage. EXPECT is used because ASSERT cannot return from a non-void function.
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file-type bits and keeps permissions plus setuid, setgid and sticky.
    return st.st_mode & 07777;
}
} // namespace

TEST(FilePath, NameParentAndChild)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* parent;
    };
    // Names split at either kind of slash, parents only at '/'. So "C:\dir\file.wav" gives the
    // name file.wav but an empty parent, and "/mixed\sep/x\y.wav" gives y.wav with parent
    // "/mixed\sep".
    const Case cases[] = {
        {"/dir/sub/file.wav", "file.wav", "/dir/sub"},
        {"C:\\dir\\file.wav", "file.wav", ""},
        {"/dir/sub/", "", "/dir/sub"},
        {"file.wav", "file.wav", ""},
        {"/file.wav", "file.wav", ""},
        {"/mixed\\sep/x\\y.wav", "y.wav", "/mixed\\sep"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const File f(c.path);
        EXPECT_EQ(f.getFileName(), c.name);
        EXPECT_EQ(f.getParentDirectory().getFullPath(), c.parent);
    }

    // Joining adds a separator only when the folder lacks one, so both spellings give the same
    // child.
    EXPECT_EQ(File("/a/b").getChild("c.wav").getFullPath(), "/a/b/c.wav");
    EXPECT_EQ(File("/a/b/").getChild("c.wav").getFullPath(), "/a/b/c.wav");
    EXPECT_EQ(File("/a").getChild("c.wav").getParentDirectory(), File("/a"));
}

TEST_F(TempFolder, ExistsForAnyKindOfObject)
{
    touch("f");
    fs::create_directory(root + "/d");
    // The link's target is never created. The link itself still has to count as existing, which a
    // check that follows links would deny.
    fs::create_symlink(root + "/missing", root + "/dangling");
    EXPECT_TRUE(File(root + "/f").exists());
    EXPECT_TRUE(File(root + "/d").exists());
    EXPECT_TRUE(File(root + "/dangling").exists());
    EXPECT_FALSE(File(root + "/none").exists());
    EXPECT_FALSE(File().exists());
}

TEST_F(TempFolder, UniqueCopiedNames)
{
    struct Case
    {
        std::vector<const char*> existing;
        const char* input;
        const char* expected;
    };
    // Trailing digits are stripped from the stem, then a space and the first free number from 2
    // are added. "take12.wav" becomes "take", "take 2.wav" is taken, so the result is "take
    // 3.wav". "take 2.wav" strips to "take " with its space, hence two spaces in the result.
    const Case cases[] = {
        {{}, "song.wav", "song.wav"},                                // missing: unchanged
        {{"song.wav"}, "song.wav", "song 2.wav"},                    //
        {{"a.wav", "a 2.wav"}, "a.wav", "a 3.wav"},                  // skips taken numbers
        {{"take 2.wav"}, "take 2.wav", "take  2.wav"},               // digits dropped, space kept
        {{"take12.wav", "take 2.wav"}, "take12.wav", "take 3.wav"},  //
        {{"notes"}, "notes", "notes 2."},                            // no extension
        {{"x.tar.gz"}, "x.tar.gz", "x.tar 2.gz"},                    // last dot only
        {{"sub.d/notes"}, "sub.d/notes", "sub.d/notes 2."},          // folder dots ignored
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        // Each case starts from an empty folder, or files from earlier rows would shift the
        // numbers. This removes root too; the next call recreates it along with sub.d, which the
        // last row needs.
        fs::remove_all(root);
        fs::create_directories(root + "/sub.d");
        for (const char* name : c.existing)
            touch(name);
        EXPECT_EQ(File(root + "/" + c.input).getUniqueCopiedName().getFullPath(), root + "/" + c.expected);
    }
}

TEST_F(TempFolder, UniqueCopiedNameOfRelativePathStaysRelative)
{
    // Declared outside the block so the result can be checked after the working-directory guard
    // has ended.
    std::string copy;
    {
        const velk::testsupport::ScopedWorkingDirectory inRoot(root);
        touch("song.wav");
        copy = File("song.wav").getUniqueCopiedName().getFullPath();
    }
    EXPECT_EQ(copy, "song 2.wav");
}

TEST(FileFilterTest, SupportsExtension)
{
    const FileFilter wave("Wave Audio Files", std::vector<std::string>{"wav", "bwf"});
    const FileFilter upper("Upper", "WAV");
    struct Case
    {
        const FileFilter* filter;
        const char* extension;
        bool expected;
    };
    // The queried extension is matched as if lowered, while the filter's own list is taken as
    // written: "WAV" matches a stored "wav", but a stored "WAV" matches neither spelling. A
    // leading dot is not stripped, and the UTF-8 letter in the last row does not count as an "a".
    const Case cases[] = {
        {&wave, "wav", true}, {&wave, "WAV", true}, {&wave, "Bwf", true}, {&wave, "aif", false},
        {&wave, "", false},   {&wave, ".wav", false}, {&upper, "WAV", false}, {&upper, "wav", false},
        {&wave, "w\xC3\x84v", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.filter->supportsExtension(c.extension), c.expected) << c.filter->description << " " << c.extension;

    const FileFilter copy = wave;
    EXPECT_EQ(copy, wave);
    EXPECT_EQ(copy.getDescription(), "Wave Audio Files");
}

TEST(Languages, NamesAndTranslator)
{
    using namespace velk::localization;
    // Values outside the known range, here 9 and -1, must give an empty name.
    const std::pair<int, const char*> names[] = {
        {0, "English"}, {1, "German"},   {2, "French"},   {3, "Spanish"},
        {4, "Italian"}, {5, "Simplified Chinese"},        {6, "Traditional Chinese"},
        {7, "Japanese"}, {8, "Dutch"},   {9, ""},         {-1, ""},
    };
    for (const auto& [value, name] : names)
        EXPECT_EQ(getLanguageName(Language(value)), name) << value;

    EXPECT_EQ(translate("On"), "On");
    initTranslation([](const std::string& s) { return s == "On" ? std::string("Ein") : s; });
    EXPECT_EQ(translate("On"), "Ein");
    EXPECT_EQ(translate("Off"), "Off");
    // An empty function removes the translator. It is global state, so leaving the lambda
    // installed would affect later tests in the same process.
    initTranslation({});
    EXPECT_FALSE(g_translator);
    EXPECT_EQ(translate("On"), "On");
}

TEST_F(TempFolder, CacheFolderFollowsXdgAndIsCreatedWithParents)
{
    const std::string xdg = root + "/deep/er/cache";
    ScopedEnv env("XDG_CACHE_HOME", xdg.c_str());
    std::error_code error;
    const File folder = File::getSystemFolder(File::UserCacheFolder, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(folder.getFullPath(), xdg + "/Velk Digital/");
    EXPECT_TRUE(fs::is_directory(folder.getFullPath()));
    // Masked so that extra bits, such as group write under a loose umask, don't fail the test.
    EXPECT_EQ(modeOf(xdg + "/Velk Digital") & 0755, 0755u);
    // An existing folder is fine, and the int form gives the same.
    EXPECT_EQ(File::getSystemFolder(0), folder);
}

TEST_F(TempFolder, CacheFolderFallsBackToHome)
{
    // A relative XDG_CACHE_HOME is skipped, as if it were unset, and the lookup moves on to HOME.
    ScopedEnv noXdg("XDG_CACHE_HOME", "relative/ignored");
    ScopedEnv home("HOME", root.c_str());
    EXPECT_EQ(File::getSystemFolder(File::UserCacheFolder).getFullPath(), root + "/.cache/Velk Digital/");
}

TEST(CacheFolder, UnsetHomeUsesUserDatabase)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid returns static storage that a later lookup may overwrite.
    const std::string dbHome = entry->pw_dir;
    ScopedEnv noXdg("XDG_CACHE_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    std::error_code error;
    const File folder = File::getSystemFolder(File::UserCacheFolder, error);
    // This runs against the account's real home directory, which may not be writable, so either
    // outcome is accepted as long as the error and the returned path agree.
    if (error)
        EXPECT_TRUE(folder.isEmpty()); // an unwritable home is reported, not hidden
    else
        EXPECT_EQ(folder.getFullPath(), dbHome + "/.cache/Velk Digital/");
}

TEST_F(TempFolder, CacheFolderFailureIsReported)
{
    // A regular file in the middle of the path makes folder creation fail even for root, whom
    // permission bits would not stop.
    touch("plainfile");
    ScopedEnv env("XDG_CACHE_HOME", (root + "/plainfile/cache").c_str());
    std::error_code error;
    EXPECT_TRUE(File::getSystemFolder(File::UserCacheFolder, error).isEmpty());
    EXPECT_TRUE(error);
}

TEST(SystemLibrary, SharedDataFolder)
{
    EXPECT_EQ(File::getSystemFolder(File::SystemLibraryFolder).getFullPath(), "/usr/local/share");
    EXPECT_EQ(File::getSystemFolder(7).getFullPath(), "/usr/local/share");
}

TEST_F(TempFolder, TemporaryFilesAreCreatedExclusively)
{
    constexpr int threads = 8, perThread = 100;
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i)
            {
                // Called outside the lock so that the threads really compete for names; the mutex
                // only guards the vector.
                const File f = File::createTemporaryFile(File(root), "clip");
                std::lock_guard<std::mutex> lock(mutex);
                paths.push_back(f.getFullPath());
            }
        });
    for (auto& w : workers)
        w.join();

    // A set drops duplicates, so equal sizes mean that all 800 calls returned different paths.
    const std::set<std::string> unique(paths.begin(), paths.end());
    EXPECT_EQ(unique.size(), paths.size());
    // The root is escaped first so that its characters match literally; a full match looks like
    // root/clip123.tmp.
    const std::regex form(std::regex_replace(root, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")
                          + R"(/clip[0-9]+\.tmp)");
    for (const auto& p : unique)
    {
        ASSERT_TRUE(std::regex_match(p, form)) << p;
        ASSERT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(fs::file_size(p), 0u);
        EXPECT_EQ(modeOf(p), 0600u);
    }
    // As many directory entries as returned paths: no extra files were left behind.
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(root), fs::directory_iterator())), paths.size());
}

TEST_F(TempFolder, TemporaryFileFailuresAndPrefixSafety)
{
    std::error_code error;
    EXPECT_TRUE(File::createTemporaryFile(File(root + "/missing"), "audio", error).isEmpty());
    EXPECT_TRUE(error);
    EXPECT_TRUE(File::createTemporaryFile(File(), "audio", error).isEmpty());
    EXPECT_TRUE(error);

    // A folder given with its final slash, and a prefix that tries to leave it.
    const File f = File::createTemporaryFile(File(root + "/"), "../escape", error);
    // The same error object held a failure from the calls above, so success has to clear it.
    EXPECT_FALSE(error);
    ASSERT_FALSE(f.isEmpty());
    EXPECT_EQ(f.getParentDirectory().getFullPath(), root);
    // The slash in the prefix becomes an underscore, turning "../escape" into ".._escape", which
    // stays a plain name inside root. rfind with position 0 tests for a prefix.
    EXPECT_EQ(f.getFileName().rfind(".._escape", 0), 0u);
    EXPECT_TRUE(f.exists());
}

TEST_F(TempFolder, DurableWritesReplaceWholeOrNotAtAll)
{
    std::string reason;
    const std::string target = root + "/take.bin";
    // The second content is far shorter than the first, so any bytes left over from the old file
    // would show in the comparison.
    const std::string first(70000, 'a'), second = "second";
    ASSERT_TRUE(File::writeDurably(target, first.data(), first.size(), reason)) << reason;
    EXPECT_EQ(fs::file_size(target), first.size());
    // umask can only be read by setting it, so the lambda sets 0 and restores the old value at
    // once. With a mask of 022 the expected mode is 0644.
    EXPECT_EQ(modeOf(target), 0666u & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }());

    // A replaced file keeps its mode; nothing but the file is left in the folder.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(File::writeDurably(target, second.data(), second.size(), reason)) << reason;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), second);
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

    // Failures give the system's reason and change nothing.
    const struct
    {
        std::string path;
        const char* why;
    } refused[] = {{root + "/missing/take.bin", "No such file or directory"},
                   {root + "/folder", "Is a directory"}};
    fs::create_directory(root + "/folder");
    for (const auto& r : refused)
    {
        // Cleared so that the text compared below must come from this call.
        reason.clear();
        EXPECT_FALSE(File::writeDurably(r.path, second.data(), second.size(), reason)) << r.path;
        EXPECT_EQ(reason, r.why) << r.path;
    }
    EXPECT_TRUE(fs::is_directory(root + "/folder"));
    // Just take.bin and folder: the refused writes left no partial files.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}
