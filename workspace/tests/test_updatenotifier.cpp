// The update banner against loopback web servers: feed reading, the private
// download folder, signatures, unpacking, the quit path and the record of
// downloaded files.
#include "workspace/tests/support/UpdateTestSupport.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "workspace/UpdateFeed.h"
#include "workspace/UpdateNotifier.h"
#include "workspace/UpdateSignature.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velk;
using velk::updatetest::Server;
using velk::updatetest::SigningKey;
using velk::updatetest::readText;
using velk::updatetest::writeText;

namespace
{
// Polls every 20 ms and pumps between the checks instead of sleeping, so that work queued on this
// thread can run. Only the pumped time counts towards the limit: 10000 ms means 500 rounds. The
// condition can run many times, so its side effects must bear repeating.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20)
    {
        if (condition())
            return true;
        velk::uitest::pump(20);
    }
    // One last check after the final pump, which may have been the one that made the condition
    // true.
    return condition();
}

// Builds a single, undragged click at (10, 10) without modifiers. Tests hand it straight to
// mouseDown, so the banner needs no window on screen.
juce::MouseEvent click(juce::Component& c)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {10.0f, 10.0f}, {}, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), {10.0f, 10.0f},
                            juce::Time::getCurrentTime(), 1, false);
}

// The banner with the question answered by the test and the user's messages kept.
class TestNotifier : public UpdateNotificationComponent
{
public:
    using UpdateNotificationComponent::UpdateNotificationComponent;
    // Agrees by default, so a test that says nothing about the question goes on to the steps after
    // it.
    bool answer = true;
    int questions = 0;
    juce::StringArray told;

protected:
    // Counts and answers at once, so no dialog blocks the test and the number of questions can be
    // checked exactly.
    bool askToInstall() override
    {
        ++questions;
        return answer;
    }
    void tellUser(const juce::String& message) override { told.add(message); }
};

// One object is both listener and quit handler, so a test sees the whole sequence in one set of
// counters. Assigning {} to it zeroes the counters in place; its address, which notifiers were
// given, stays the same. It also sets documentsAgree back to true.
struct Events : UpdateNotificationComponent::Listener, UpdateNotificationComponent::QuitHandler
{
    int available = 0, dismissed = 0, asked = 0, quits = 0;
    bool documentsAgree = true;
    void updateAvailable(UpdateNotificationComponent*) override { ++available; }
    void updateNotificationDismissed(UpdateNotificationComponent*) override { ++dismissed; }
    bool askDocumentsToClose() override
    {
        // Counted even when the answer is no, so a refusal can be told from never having been
        // asked.
        ++asked;
        return documentsAgree;
    }
    void quitApplication() override { ++quits; }
};

// A fresh cache folder, settings file and PATH with a fake xdg-open that
// writes its arguments to a log.
class UpdateTest : public ::testing::Test
{
protected:
    // A fatal failure here makes googletest skip the test body, so tests can rely on the folders,
    // the tools and the settings being there.
    void SetUp() override
    {
        ASSERT_TRUE(temp.valid());
        for (const char* tool : {"/usr/bin/python3", "openssl"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        fs::create_directories(temp / "bin");
        fs::create_directories(temp / "site/updates");
        // Needs the bin folder made above. The log it writes is what opened() reads.
        updatetest::installFakeOpener(temp / "bin", temp / "opened.log");
        // Moves the cache under the temporary folder before any notifier exists, so downloads and
        // deletions stay away from the user's real cache.
        cache = std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CACHE_HOME", temp.file("cache"));
        // The fake opener's folder comes first, so it is found before an installed one. The old
        // PATH follows, so other programs are still found, and an unset PATH counts as empty.
        path = std::make_unique<testsupport::ScopedEnvironmentVariable>(
            "PATH", temp.file("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
        settings = makeSettings();
    }

    std::unique_ptr<juce::PropertiesFile> makeSettings()
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        // In JUCE a negative value turns off saving after each change. The tests read values back
        // from the same object, so they don't depend on the file.
        o.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile>(juce::File(temp.file("Tessiva7.xml")), o);
    }

    // Spells out where the update folder should be under XDG_CACHE_HOME, so getPrivateFolder is
    // compared with an independent path.
    fs::path updatesFolder() const { return temp / "cache/Velk Digital/updates"; }
    std::string opened() const { return readText(temp / "opened.log"); }

    // Creating a notifier has an effect of its own: it deletes the downloads recorded in the
    // settings. Tests use this to stand for the next program start. The result refers to settings
    // and events, so it must not outlive the fixture.
    std::unique_ptr<TestNotifier> notifier(const std::string& server, const char* version = "7.2.1")
    {
        // Stored first, because the feed address is read back from the settings in the next
        // statement.
        settings->setValue(UpdateNotificationComponent::serverSetting, juce::String(server));
        auto n = std::make_unique<TestNotifier>(
            UpdateNotificationComponent::feedAddressFromSettings(*settings, "Tessiva", version), "Tessiva", version,
            *settings);
        n->setSize(600, 28);
        n->addListener(&events);
        n->setQuitHandler(&events);
        return n;
    }

    // Publishes the feed naming one installer (signed by `key` unless null).
    void publish(const std::string& name, const std::string& content, const SigningKey* key, const Server& server)
    {
        // The file has to be complete before it is signed, since the signature covers its bytes.
        // The signature lands beside it as name plus ".sig". A null key writes none, so an
        // unsigned case needs a name that was not signed earlier.
        writeText(temp / "site" / name, content);
        if (key != nullptr)
        {
            ASSERT_TRUE(key->sign(temp / "site" / name));
        }
        // The feed also lists 7.2.1 with old.deb, which is never written to the site. Picking the
        // wrong entry would therefore fail the download instead of passing unnoticed.
        writeText(temp / "site/updates/tessiva_7.xml",
                  updatetest::feed({{"7.2.1", server.base() + "/old.deb"}, {"7.3", server.base() + "/" + name}}));
    }

    // Check, offer, click; waits until the download has ended.
    void checkAndDownload(TestNotifier& n)
    {
        // Expects fresh counters: it waits for available to be exactly 1, so a caller that has
        // already had an offer must reset events first.
        n.startUpdateCheck();
        ASSERT_TRUE(waitFor([&] { return events.available == 1; })) << "no offer";
        n.mouseDown(click(n));
        // The download has to be running as soon as mouseDown returns; the wait below would
        // otherwise not be watching one.
        ASSERT_TRUE(n.isDownloading());
        // A download ends in one of two ways: the banner is dismissed, or it stays with this text,
        // as it does when an archive cannot be unpacked.
        ASSERT_TRUE(waitFor([&] { return events.dismissed > 0 || n.getBannerText() == "Finished downloading."; }));
        // Gives late callbacks time to arrive, so that the exact counts checked afterwards would
        // also catch a second question or dismissal.
        velk::uitest::pump(200);
    }

    // Declared first and so destroyed last: it outlives the environment guards and the settings,
    // which refer to paths inside it.
    testsupport::TemporaryFolder temp{"velk-update"};
    std::unique_ptr<testsupport::ScopedEnvironmentVariable> cache, path;
    std::unique_ptr<juce::PropertiesFile> settings;
    Events events;
};
} // namespace

TEST(UpdateFeed, VersionsCompareNumberByNumber)
{
    // Numbers are compared only as far as both versions have them, so 7.1.1 is not newer than 7.1,
    // nor 7 newer than an empty version. 7.10 beats 7.9 because 10 > 9. In "x.5" the x counts as
    // 0, and 5 > 4 then decides. The twenty-digit number does not fit in 64 bits and must still
    // come out larger than 1.
    struct Case
    {
        const char *a, *b;
        bool newer;
    } cases[] = {{"7.10", "7.9", true},    {"7.9", "7.10", false},  {"7.1.1", "7.1", false}, {"7.3", "7.2.1", true},
                 {"7.2.1", "7.2.1", false}, {"7.2.1.5", "7.2.1", false}, {"8", "7.99", true},  {"", "7", false},
                 {"7", "", false},         {"x.5", "0.4", true},   {"99999999999999999999", "1", true}};
    for (const auto& c : cases)
        EXPECT_EQ(UpdateNotificationComponent::isNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateFeed, NewestEntryAndItsInstaller)
{
    using updates::findNewestEntry;
    auto e = findNewestEntry(updatetest::feed({{"7.2.1", "http://h/a"}, {"7.3", "http://h/b"}}));
    EXPECT_EQ(e.version, "7.3");
    EXPECT_EQ(e.installer, "http://h/b");
    // 7.3.0 is not newer than 7.3, since the shared numbers are equal, so the entry found first is
    // kept.
    e = findNewestEntry(updatetest::feed({{"7.3", "http://h/first"}, {"7.3.0", "http://h/second"}}));
    EXPECT_EQ(e.installer, "http://h/first");
    // Only this platform's attribute names the installer; tags ignore case.
    e = findNewestEntry("<u><update version=\"7.4\" osx-installer=\"http://h/mac\"/><Other version=\"9\"/></u>");
    // The version is taken even though no installer fits this platform, and the 9 on the other tag
    // does not count.
    EXPECT_EQ(e.version, "7.4");
    EXPECT_EQ(e.installer, "");
    e = findNewestEntry("<u><UPDATE linux-installer=\"http://h/x\"/></u>");
    // found tells an entry without a version from a feed without any entry; the version is empty
    // in the first case too.
    EXPECT_TRUE(e.found);
    EXPECT_EQ(e.version, "");
    // Text that cannot be parsed gives the same result as a feed without entries, so callers have
    // one case to handle.
    EXPECT_FALSE(findNewestEntry("not xml").found);
    EXPECT_FALSE(findNewestEntry("<u/>").found);
}

TEST(UpdateFeed, AddressJoinsServerAndFeedNameWithOneSlash)
{
    // Any number of trailing slashes is dropped. The feed name is the product in lower case and
    // the first number of the version: Tessiva 7.2.1 gives tessiva_7.xml.
    for (const char* server : {"http://127.0.0.1:8000", "http://127.0.0.1:8000/", "http://127.0.0.1:8000///"})
        EXPECT_EQ(updates::makeFeedAddress(server, "Tessiva", "7.2.1").toString(true),
                  "http://127.0.0.1:8000/updates/tessiva_7.xml")
            << server;
    // The whole first number is used, not its first digit, and the scheme stays as it was given.
    EXPECT_EQ(updates::makeFeedAddress("https://h", "Tessiva", "12").toString(true), "https://h/updates/tessiva_12.xml");
}

TEST(UpdateFeed, DownloadNamesAreSanitised)
{
    // The name is the last part of the path, without the query. An empty part or ".." becomes
    // "update", and a leading dot is dropped so that the file is not hidden. Spaces, ';' and '~'
    // each turn into '_', while '-' and inner dots stay: "a b;rm -rf~" gives "a_b_rm_-rf_".
    struct Case
    {
        const char *address, *name;
    } cases[] = {{"http://h/a/Setup-7.3.deb", "Setup-7.3.deb"},
                 {"http://h/a/", "update"},
                 {"http://h/..", "update"},
                 {"http://h/x.zip?name=../../evil", "x.zip"},
                 {"http://h/get?file=a/b", "get"},
                 {"http://h/.bashrc", "bashrc"},
                 {"http://h/a b;rm -rf~", "a_b_rm_-rf_"},
                 {"", "update"}};
    for (const auto& c : cases)
        EXPECT_EQ(updates::sanitisedFileName(c.address), c.name) << c.address;
}

TEST_F(UpdateTest, PrivateFolderAndExclusiveFiles)
{
    const auto folder = updates::getPrivateFolder();
    ASSERT_EQ(folder.getFullPathName().toStdString(), updatesFolder().string());
    struct stat info {};
    ASSERT_EQ(::stat(updatesFolder().c_str(), &info), 0);
    // The mask leaves the permission bits alone; st_mode also holds the file type.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A taken name and a planted link are neither reused nor followed.
    writeText(updatesFolder() / "Setup.deb", "old");
    // The link's target does not exist. A test for existence that follows links would call this
    // name free, and creating the file through it would make "victim".
    fs::create_symlink(temp / "victim", updatesFolder() / "Setup-2.deb");
    juce::File made;
    // The descriptor belongs to the caller, who closes it, and made receives the name that was
    // really used. Setup.deb and Setup-2.deb are both taken, so the number goes up to 3.
    const int fd = updates::createExclusiveFile(folder, "Setup.deb", made);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(made.getFileName(), "Setup-3.deb");
    EXPECT_FALSE(fs::exists(temp / "victim"));
    EXPECT_EQ(readText(updatesFolder() / "Setup.deb"), "old");

    // A folder opened to others is closed again; a link in its place is refused.
    fs::permissions(updatesFolder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    // The mode was widened to 0741. The folder is accepted, but only after it has been set back to
    // 0700, as the next check shows.
    EXPECT_NE(updates::getPrivateFolder(), juce::File());
    ASSERT_EQ(::stat(updatesFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    fs::remove_all(updatesFolder());
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", updatesFolder());
    // An empty juce::File is the sign of refusal, so callers have to test for it before building
    // paths.
    EXPECT_EQ(updates::getPrivateFolder(), juce::File());
}

TEST_F(UpdateTest, StartDeletesOnlyRecordedFilesInTheUpdateFolder)
{
    const auto folder = updates::getPrivateFolder();
    writeText(updatesFolder() / "a.zip", "a");
    writeText(updatesFolder() / "inst.deb", "b");
    fs::create_directories(updatesFolder() / "sub");
    writeText(temp / "outside.txt", "keep");
    writeText(updatesFolder() / "sub/deeper.deb", "keep");
    fs::create_symlink(temp / "outside.txt", updatesFolder() / "link");
    juce::Array<juce::File> listed;
    // The first two are plain files directly in the folder and may go. The path with three ".."
    // leads back to outside.txt in the temporary folder, and deeper.deb lies one level too low.
    // The missing file must not stop the rest from being handled.
    for (const auto& p : {updatesFolder() / "a.zip", updatesFolder() / "inst.deb", updatesFolder() / "sub",
                          temp / "outside.txt", updatesFolder() / "../../../outside.txt",
                          updatesFolder() / "sub/deeper.deb", updatesFolder() / "link", updatesFolder() / "missing"})
        listed.add(juce::File(p.string()));
    listed.add(juce::File("relative.deb"));
    // Has to be stored before the notifier is made, because its constructor does the deleting.
    settings->setValue(updates::recordKey, updates::makeRecord(listed).get());

    // No check is started, so the address is never contacted; only the clean-up matters here.
    auto n = notifier("http://127.0.0.1:9");
    EXPECT_FALSE(fs::exists(updatesFolder() / "a.zip"));
    EXPECT_FALSE(fs::exists(updatesFolder() / "inst.deb"));
    // The link itself lies in the folder and is deleted, while the file it points to is kept, as
    // the check of outside.txt below shows.
    EXPECT_FALSE(fs::is_symlink(updatesFolder() / "link"));
    // A recorded folder stays, and with it what it contains.
    EXPECT_TRUE(fs::is_directory(updatesFolder() / "sub"));
    EXPECT_EQ(readText(updatesFolder() / "sub/deeper.deb"), "keep");
    EXPECT_EQ(readText(temp / "outside.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(updatesFolder()));
}

TEST_F(UpdateTest, SignaturesAreEd25519OverTheWholeFile)
{
    SigningKey key(temp.path()), other(temp.path(), "other");
    ASSERT_TRUE(key.ok && other.ok);
    writeText(temp / "inst.deb", std::string(100000, 'x') + "end");
    ASSERT_TRUE(key.sign(temp / "inst.deb"));
    juce::MemoryBlock sig;
    ASSERT_TRUE(juce::File(temp.file("inst.deb.sig")).loadFileAsData(sig));
    const juce::File file(temp.file("inst.deb"));
    updates::FileIdentity id;
    EXPECT_TRUE(updates::verifyFileSignature(file, sig, key.publicPem, id));
    // On success id describes the very file that was checked, so a later step can tell whether it
    // still has the same one.
    EXPECT_EQ(id, updates::identityOf(file));
    EXPECT_FALSE(updates::verifyFileSignature(file, sig, other.publicPem, id));
    // A failed check clears id, which still held the identity from the successful one. A caller
    // cannot go on with a stale value.
    EXPECT_FALSE(id.valid());
    EXPECT_FALSE(updates::verifyFileSignature(file, sig, updates::builtInPublicKey(), id));
    // A key that cannot be parsed is an ordinary failure, not an error of another kind.
    EXPECT_FALSE(updates::verifyFileSignature(file, sig, "not a key", id));
    juce::MemoryBlock bad(sig);
    // Flips one bit and keeps the length, so only the signature's content can cause the refusal.
    static_cast<char*>(bad.getData())[5] ^= 1;
    EXPECT_FALSE(updates::verifyFileSignature(file, bad, key.publicPem, id));
    // An Ed25519 signature is 64 bytes long; the first 63 of a good one must not pass.
    EXPECT_FALSE(updates::verifyFileSignature(file, juce::MemoryBlock(sig.getData(), 63), key.publicPem, id));
    // Same length, with only the last of the 100003 bytes changed. A check that covered just the
    // start of the file would still accept it.
    writeText(temp / "inst.deb", std::string(100000, 'x') + "enD");
    EXPECT_FALSE(updates::verifyFileSignature(file, sig, key.publicPem, id));
    // A link to a signed file is not what was downloaded.
    writeText(temp / "inst.deb", std::string(100000, 'x') + "end");
    // The target has its signed content back, so the refusal can only come from the path being a
    // link.
    fs::create_symlink(temp / "inst.deb", temp / "link.deb");
    EXPECT_FALSE(updates::verifyFileSignature(juce::File(temp.file("link.deb")), sig, key.publicPem, id));
}

TEST_F(UpdateTest, OfferNamesTheNewestVersionOnlyWhenNewer)
{
    Server server(temp / "site");
    ASSERT_TRUE(server.ok()) << server.output();
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* offered;
    } cases[] = {{{{"7.2.1", "http://127.0.0.1/a"}, {"7.3", "http://127.0.0.1/b"}}, "7.3"},
                 {{{"7.2.1.5", "http://127.0.0.1/a"}}, nullptr},
                 {{{"", "http://127.0.0.1/a"}}, nullptr},
                 {{{"7.2.1", "http://127.0.0.1/a"}}, nullptr}};
    for (const auto& c : cases)
    {
        writeText(temp / "site/updates/tessiva_7.xml", updatetest::feed(c.entries));
        events = {};
        auto n = notifier(server.base());
        n->loadUpdates(UpdateNotificationComponent::feedAddressFromSettings(*settings, "Tessiva", "7.2.1"));
        // A missing offer sends no event to wait for, so every case gets the same fixed time.
        velk::uitest::pump(100);
        EXPECT_EQ(events.available, c.offered ? 1 : 0);
        if (c.offered)
        {
            EXPECT_EQ(n->getNewestVersion(), c.offered);
            EXPECT_EQ(n->getBannerText(),
                      "A new free update for Tessiva is available. Click here to download version 7.3.");
            EXPECT_EQ(n->getInstallerAddress().toString(true), "http://127.0.0.1/b");
        }
    }
    // One request for each of the four cases at least. Without this, the three silent cases would
    // also pass if the feed had never been fetched.
    EXPECT_GE(server.requests("/updates/tessiva_7.xml"), 4);

    // A feed over the size bound is not read.
    std::string big = updatetest::feed({{"7.3", "http://127.0.0.1/b"}});
    // The padding is an XML comment, so the feed stays well formed and would offer 7.3 if it were
    // read. Only its size can stop it. insert throws if the tag is not found, so a changed feed
    // layout cannot go unnoticed.
    big.insert(big.find("<UPDATES>"), "<!--" + std::string(updates::maxFeedBytes, ' ') + "-->");
    writeText(temp / "site/updates/tessiva_7.xml", big);
    events = {};
    auto n = notifier(server.base());
    n->loadUpdates(UpdateNotificationComponent::feedAddressFromSettings(*settings, "Tessiva", "7.2.1"));
    velk::uitest::pump(100);
    EXPECT_EQ(events.available, 0);
}

TEST_F(UpdateTest, MalformedBytesInAFeedAreReadAsReplacementCharacters)
{
    // A lead byte without its continuation at the very end of the text.
    writeText(temp / "feed.xml", updatetest::feed({{"7.3", "http://127.0.0.1/b"}}) + "<!-- \xc3\xa9 \xff -->\xf0");
    // The server address is not used: the feed is loaded from a file URL, so the malformed bytes
    // arrive exactly as written.
    auto n = notifier("http://127.0.0.1:9");
    n->loadUpdates(juce::URL(juce::File(temp.file("feed.xml"))));
    EXPECT_TRUE(waitFor([&] { return events.available == 1; }, 2000));
    // The 0xff byte can never occur in UTF-8 and the final 0xf0 announces three more bytes that
    // aren't there. Neither may cost the entry that precedes them.
    EXPECT_EQ(n->getNewestVersion(), "7.3");
}

TEST_F(UpdateTest, HttpsWithAnUntrustedCertificateOffersNothing)
{
    std::string cert, key;
    ASSERT_TRUE(updatetest::makeCertificate(temp.path(), cert, key));
    writeText(temp / "site/updates/tessiva_7.xml", updatetest::feed({{"7.3", "https://127.0.0.1/b"}}));
    Server tls(temp / "site", "plain", cert, key);
    ASSERT_TRUE(tls.ok()) << tls.output();
    auto n = notifier(tls.base());
    n->loadUpdates(UpdateNotificationComponent::feedAddressFromSettings(*settings, "Tessiva", "7.2.1"));
    velk::uitest::pump(200);
    EXPECT_EQ(events.available, 0);
    // The client gives up during the TLS handshake, before it sends a request, so the server's
    // count stays at zero.
    EXPECT_EQ(tls.requests("/updates/tessiva_7.xml"), 0) << "the request went through an unchecked connection";

    // The same feed over plain http is offered: the refusal above is the certificate's.
    Server plain(temp / "site");
    ASSERT_TRUE(plain.ok());
    n = notifier(plain.base());
    n->loadUpdates(UpdateNotificationComponent::feedAddressFromSettings(*settings, "Tessiva", "7.2.1"));
    // events has not been reset, but its count was still 0 after the refusal, so this offer comes
    // from the plain server.
    EXPECT_TRUE(waitFor([&] { return events.available == 1; }));
}

TEST_F(UpdateTest, GoodSignatureAsksTheDocumentsThenOpensAndQuits)
{
    SigningKey key(temp.path());
    ASSERT_TRUE(key.ok);
    Server server(temp / "site");
    ASSERT_TRUE(server.ok());
    publish("Tessiva-7.3.deb", "installer bytes", &key, server);
    settings->setValue(updates::publicKeySetting, key.publicPem);

    // The refusal comes first and both rounds share the folder and the settings, so two downloads
    // are on record when the last notifier is made.
    for (bool agree : {false, true})
    {
        events = {};
        // Must follow the reset, which sets documentsAgree back to true.
        events.documentsAgree = agree;
        // Clears the log, so that an empty opened() speaks for this round only.
        fs::remove(temp / "opened.log");
        auto n = notifier(server.base());
        checkAndDownload(*n);
        EXPECT_EQ(n->questions, 1);
        EXPECT_EQ(events.asked, 1) << "the documents are asked before anything is opened";
        EXPECT_TRUE(n->told.isEmpty()) << n->told.joinIntoString("\n");
        // The banner goes away whether or not the documents agree; only opening and quitting
        // depend on their answer.
        EXPECT_EQ(events.dismissed, 1);
        if (!agree)
        {
            EXPECT_EQ(opened(), "");
            EXPECT_EQ(events.quits, 0);
            continue;
        }
        // The opener is a separate program and writes its log in its own time, so the test polls
        // for it.
        ASSERT_TRUE(waitFor([&] { return opened() != ""; }, 3000));
        // The log line is "open ", the path and a newline. Skipping 5 characters and taking size -
        // 6 leaves the path: 5 for the prefix and 1 for the newline.
        const std::string path = opened().substr(5, opened().size() - 6);
        EXPECT_EQ(fs::path(path).parent_path(), updatesFolder());
        EXPECT_EQ(readText(path), "installer bytes");
        EXPECT_EQ(events.quits, 1);
        // The file must be on record by the time the program quits, or the next start would not
        // know what to delete.
        EXPECT_NE(settings->getValue(updates::recordKey).indexOf(juce::String(path)), -1);
    }

    // The next start deletes both downloads, and no folder.
    ASSERT_FALSE(fs::is_empty(updatesFolder()));
    // Stands for the next start; its constructor empties the folder.
    auto next = notifier(server.base());
    EXPECT_TRUE(fs::is_directory(updatesFolder()));
    EXPECT_TRUE(fs::is_empty(updatesFolder()));
}

TEST_F(UpdateTest, WrongOrMissingSignatureIsNotOpenedAndTheUserIsTold)
{
    SigningKey key(temp.path()), other(temp.path(), "other");
    ASSERT_TRUE(key.ok && other.ok);
    Server server(temp / "site");
    ASSERT_TRUE(server.ok());
    settings->setValue(updates::publicKeySetting, key.publicPem);
    // A signature by another key, no signature at all, and an archive signed by another key. The
    // names differ, so no case finds the signature of an earlier one.
    struct Case
    {
        const SigningKey* signer;
        const char* name;
    } cases[] = {{&other, "signed-by-other.deb"}, {nullptr, "unsigned.deb"}, {&other, "signed-by-other.zip"}};
    for (const auto& c : cases)
    {
        events = {};
        if (std::string(c.name).ends_with(".zip"))
        {
            ASSERT_TRUE(updatetest::writeZip(temp / "site" / c.name, {{"inst.deb", "x"}}));
            // Publishing writes the same bytes back, so that signing and the feed go through the
            // same helper as for the other files.
            publish(c.name, readText(temp / "site" / c.name), c.signer, server);
        }
        else
            publish(c.name, "installer", c.signer, server);
        auto n = notifier(server.base());
        checkAndDownload(*n);
        EXPECT_EQ(n->questions, 1) << c.name;
        EXPECT_EQ(n->told.size(), 1) << c.name;
        // The documents are not asked to close for an installer that will not be opened.
        EXPECT_EQ(events.asked, 0) << c.name;
        EXPECT_EQ(events.quits, 0) << c.name;
        // The archive's single entry has this name, so the file would be here if it had been
        // unpacked before its signature was checked.
        EXPECT_FALSE(fs::exists(updatesFolder() / "inst.deb")) << "an unchecked archive was unpacked";
    }
    // The opener would write its log with a delay, so the log is read only after some more time.
    velk::uitest::pump(300);
    EXPECT_EQ(opened(), "");
}

TEST_F(UpdateTest, ArchivesUnpackOnlyAPlainFirstEntry)
{
    SigningKey key(temp.path());
    ASSERT_TRUE(key.ok);
    Server server(temp / "site");
    ASSERT_TRUE(server.ok());
    settings->setValue(updates::publicKeySetting, key.publicPem);
    // Only the first entry counts: in the first case a plain inst.deb follows the bad one and is
    // still not used. A folder, an absolute path and an empty archive give nothing to install. In
    // the last case the "dir/" part is dropped, and the file lands directly in the update folder.
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> entries;
        bool unpacks;
    } cases[] = {{{{"../x", "escape"}, {"inst.deb", "i"}}, false},
                 {{{"inst.deb", "->/etc/passwd"}}, false},
                 {{{"folder/", ""}}, false},
                 {{{"/abs.deb", "a"}}, false},
                 {{}, false},
                 {{{"dir/Tessiva-7.3.deb", "the installer"}, {"other", "o"}}, true}};
    int i = 0;
    for (const auto& c : cases)
    {
        events = {};
        // Each case has its own name, so the search of the record below cannot match an earlier
        // archive.
        const std::string name = "pack" + std::to_string(++i) + ".zip";
        ASSERT_TRUE(updatetest::writeZip(temp / name, c.entries));
        publish(name, readText(temp / name), &key, server);
        auto n = notifier(server.base());
        checkAndDownload(*n);
        EXPECT_EQ(n->questions, c.unpacks ? 1 : 0) << name;
        // This is where "../x" would end up when joined to the update folder; the next check
        // covers the name with the dots removed.
        EXPECT_FALSE(fs::exists(temp / "cache/Velk Digital/x")) << name;
        EXPECT_FALSE(fs::exists(updatesFolder() / "x")) << name;
        if (!c.unpacks)
        {
            // With nothing to install there is no question. The banner stays with this text, which
            // is also what ends the wait in checkAndDownload.
            EXPECT_EQ(n->getBannerText(), "Finished downloading.") << name;
            EXPECT_EQ(events.dismissed, 0) << name;
            EXPECT_EQ(opened(), "") << name;
            // The archive is still recorded for deletion.
            EXPECT_NE(settings->getValue(updates::recordKey).indexOf(name), -1) << name;
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return opened() != ""; }, 3000));
        // The log is not cleared between cases, so comparing all of it also shows that no earlier
        // archive was opened.
        EXPECT_EQ(opened(), "open " + (updatesFolder() / "Tessiva-7.3.deb").string() + "\n");
        EXPECT_EQ(readText(updatesFolder() / "Tessiva-7.3.deb"), "the installer");
    }
}

TEST_F(UpdateTest, ProgressWithoutLengthShowsBytesAndCancelIsRecorded)
{
    SigningKey key(temp.path());
    ASSERT_TRUE(key.ok);
    // The first mode has no length to work with, so the banner counts bytes; the second shows
    // percentages.
    for (const char* mode : {"nolength", "slow"})
    {
        Server server(temp / "site", mode);
        ASSERT_TRUE(server.ok()) << server.output();
        events = {};
        // 3 << 20 is 3145728 bytes, large enough to catch the download while it is still running.
        publish("big.deb", std::string(3 << 20, 'b'), &key, server);
        auto n = notifier(server.base());
        n->startUpdateCheck();
        ASSERT_TRUE(waitFor([&] { return events.available == 1; }));
        n->mouseDown(click(*n));
        n->mouseDown(click(*n)); // a click during the download does nothing
        juce::StringArray texts;
        // The condition collects each new text as it polls and stops after the fourth. The result
        // is ignored on purpose, because fewer texts within four seconds will do too.
        waitFor([&] {
            texts.addIfNotAlreadyThere(n->getBannerText());
            return texts.size() > 3;
        }, 4000);
        for (const auto& t : texts)
        {
            // A minus sign would mean that an unknown length, passed as a negative number, had
            // reached the text.
            EXPECT_FALSE(t.contains("-")) << t;
            if (std::string(mode) == "nolength")
            {
                EXPECT_FALSE(t.contains("%")) << t;
            }
        }
        EXPECT_TRUE(texts.joinIntoString("|").contains(std::string(mode) == "nolength" ? "received" : "% done"))
            << texts.joinIntoString("|");
        // Dismissing mid-way cancels, and the partial file is recorded.
        ASSERT_TRUE(n->isDownloading());
        // Calls the handler directly, with the real dismiss button as the source, so no mouse
        // event is needed.
        n->buttonClicked(&n->getDismissButton());
        EXPECT_FALSE(n->isDownloading());
        EXPECT_EQ(events.dismissed, 1);
        const auto recorded = updates::readRecord(settings->getValue(updates::recordKey));
        // Fatal, because recorded[0] is read below.
        ASSERT_EQ(recorded.size(), 1u);
        // The partial download is the only file in the folder, so nothing is left behind that the
        // record misses.
        EXPECT_EQ(std::distance(fs::directory_iterator(updatesFolder()), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::exists(recorded[0].toStdString()));
        // Ends the old notifier first. A plain assignment would build the new one, and run its
        // clean-up, while the old one was still alive.
        n.reset();
        n = notifier(server.base());
        EXPECT_FALSE(fs::exists(recorded[0].toStdString()));
        EXPECT_EQ(n->questions, 0);
    }
}

TEST_F(UpdateTest, UnreachableOrMissingInstallerKeepsOrEndsTheOffer)
{
    Server server(temp / "site");
    ASSERT_TRUE(server.ok());
    // Nothing listens on port 9: the offer stays, so the user can click again.
    writeText(temp / "site/updates/tessiva_7.xml", updatetest::feed({{"7.3", "http://127.0.0.1:9/Tessiva.deb"}}));
    auto n = notifier(server.base());
    n->startUpdateCheck();
    ASSERT_TRUE(waitFor([&] { return events.available == 1; }));
    n->mouseDown(click(*n));
    EXPECT_TRUE(waitFor([&] { return !n->isDownloading(); }));
    EXPECT_EQ(events.dismissed, 0);
    EXPECT_TRUE(n->getBannerText().startsWith("A new free update"));
    // A connection that was never made leaves no file behind, in contrast to the 404 answer below.
    EXPECT_TRUE(fs::is_empty(updatesFolder()));

    // A 404 answer is a failed download: recorded, nothing asked, banner gone.
    events = {};
    writeText(temp / "site/updates/tessiva_7.xml", updatetest::feed({{"7.3", server.base() + "/missing.deb"}}));
    n = notifier(server.base());
    // The helper can be used here because events was reset and the 404 ends with a dismissal, one
    // of the two endings it waits for.
    checkAndDownload(*n);
    EXPECT_EQ(events.dismissed, 1);
    EXPECT_EQ(n->questions, 0);
    // The server did answer, so a file had been created and is listed for the next clean-up.
    EXPECT_EQ(updates::readRecord(settings->getValue(updates::recordKey)).size(), 1u);

    // A feed naming a local file as the installer is not followed.
    events = {};
    writeText(temp / "site/updates/tessiva_7.xml", updatetest::feed({{"7.3", "file:///etc/hostname"}}));
    n = notifier(server.base());
    n->startUpdateCheck();
    ASSERT_TRUE(waitFor([&] { return events.available == 1; }));
    n->mouseDown(click(*n));
    // Checked right after the click: an accepted address would already count as downloading at
    // this point, as checkAndDownload relies on.
    EXPECT_FALSE(n->isDownloading());
}

TEST(UpdateBanner, PercentagesAreClampedAndUnknownLengthsShowBytes)
{
    // Percentages are rounded, so 506 of 1000 is 50.6 and shows as 51. More than the total stays
    // at 100 and a negative count at 0. A total of 0 is treated like an unknown one, which also
    // avoids dividing by it. 2048 bytes are 2.0 KB.
    struct Case
    {
        juce::int64 received, total;
        const char* text;
    } cases[] = {{0, 1000, "Downloading 0% done."},          {506, 1000, "Downloading 51% done."},
                 {1000, 1000, "Downloading 100% done."},     {5000, 1000, "Downloading 100% done."},
                 {-3, 1000, "Downloading 0% done."},         {2048, -1, "Downloading, 2.0 KB received."},
                 {2048, 0, "Downloading, 2.0 KB received."},   {0, -1, "Downloading, 0 bytes received."}};
    for (const auto& c : cases)
        EXPECT_EQ(UpdateNotificationComponent::progressText(c.received, c.total), c.text) << c.received << "/" << c.total;

    testsupport::TemporaryFolder temp("velk-update");
    // Set before the component is made, since its constructor looks after the update folder under
    // this path.
    testsupport::ScopedEnvironmentVariable cache("XDG_CACHE_HOME", temp.file("cache"));
    juce::PropertiesFile::Options o;
    juce::PropertiesFile settings(juce::File(temp.file("s.xml")), o);
    UpdateNotificationComponent n(juce::URL("http://127.0.0.1:9/updates/tessiva_7.xml"), "Tessiva", "7.2.1", settings);
    n.setSize(500, 28);
    // The button is 28 wide at the right edge, 500 - 28 = 472, with 4 pixels free above and below:
    // 28 - 8 = 20.
    EXPECT_EQ(n.getDismissButton().getBounds(), juce::Rectangle<int>(472, 4, 28, 20));
    n.setSize(20, 28);
    // A banner narrower than the button shrinks it to the full width of 20, instead of placing it
    // at 20 - 28 = -8.
    EXPECT_EQ(n.getDismissButton().getBounds(), juce::Rectangle<int>(0, 4, 20, 20));
}
