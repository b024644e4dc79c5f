// "Install": archives unpacked entry by entry inside their folder, the
// signature checked before anything is unpacked or opened, and the opener's
// result shown on the record.

#include "installer/backend/gateway/Log.h"
#include "installer/backend/installer/Installer.h"
#include "installer/backend/util/Signature.h"
#include "installer/backend/util/Unzip.h"
#include "installer/tests/support/CapturedLog.h"
#include "installer/tests/support/Downloads.h"
#include "installer/tests/support/Signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace velk::installer
{
namespace
{
using namespace testing;
namespace fs = std::filesystem;

mode_t modeOf(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(Unpacking, EntryPathsStayInsideTheFolder)
{
    const struct
    {
        const char* folder;
        const char* name;
        const char* expected; // "" for refused
    } cases[] = {
        {"/d/down", "a/b.txt", "/d/down/a/b.txt"},
        {"/d/down", "../c.txt", ""},
        {"/d/down", "/etc/x", "/d/down/etc/x"},
        {"/d/down", "../down2/x", ""},
        {"/d/down/", "a/./../b", "/d/down/b"},
        {"/d/down", "a/../../down/x", "/d/down/x"},
        {"/d/down", "..", ""},
        {"/d/down", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entryTarget(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
}

TEST(Unpacking, ArchivesAreWrittenAsRegularFilesWithinTheirFolder)
{
    VELK_NEED_TOOLS("/usr/bin/python3");
    const mode_t savedMask = ::umask(022);
    testsupport::TemporaryFolder temp("velk-unzip");
    const auto down = temp.file("down");
    fs::create_directories(down);
    const struct
    {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        std::vector<std::pair<std::string, std::string>> written; // path below down, content
        std::vector<std::string> absent;                          // paths below temp
        const char* error;                                        // start of the error, "" for none
    } cases[] = {
        {"one refused entry stops it",
         {{"a/b.txt", "bee"}, {"../c.txt", "sea"}, {"d.txt", "dee"}},
         {{"a/b.txt", "bee"}},
         {"c.txt", "down/d.txt"},
         "invalid file path: "},
        {"absolute names land below", {{"/etc/x", "ex"}}, {{"etc/x", "ex"}}, {}, ""},
        {"a neighbour with the same start", {{"../down2/x", "no"}}, {}, {"down2/x"}, "invalid file path: "},
        {"a link becomes a regular file", {{"link", "/etc/passwd", 0120777}}, {{"link", "/etc/passwd"}}, {}, ""},
        {"folders and a setuid program", {{"bin/", "", 040755}, {"bin/run", "#!/bin/sh\n", 0104755}},
         {{"bin/run", "#!/bin/sh\n"}}, {}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(down);
        fs::create_directories(down);
        const auto zip = temp.file("x.zip");
        ASSERT_TRUE(writeZip(zip, c.entries));
        const auto error = unzip(zip, down);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        if (std::string(c.error).empty())
        {
            EXPECT_EQ(error, "");
        }
        for (const auto& [path, content] : c.written)
        {
            EXPECT_TRUE(S_ISREG(modeOf(down + "/" + path))) << path;
            EXPECT_EQ(readText(down + "/" + path), content) << path;
        }
        for (const auto& path : c.absent)
            EXPECT_FALSE(fileExists(temp.file(path))) << path;
    }
    EXPECT_EQ(modeOf(down + "/bin/run") & 07777, 0755u) << "the setuid bit is dropped";
    EXPECT_TRUE(S_ISDIR(modeOf(down + "/bin")));

    // Not an archive, and a missing one.
    writeBytes(temp.file("not.zip"), "plain text");
    EXPECT_NE(unzip(temp.file("not.zip"), down), "");
    EXPECT_NE(unzip(temp.file("missing.zip"), down), "");
    ::umask(savedMask);
}

TEST(Signatures, OnlyTheKeysOwnSignatureOfTheWholeContentPasses)
{
    VELK_NEED_TOOLS("openssl");
    testsupport::TemporaryFolder temp("velk-sig");
    const SigningKey key(temp.path().string()), other(temp.path().string(), "other");
    ASSERT_TRUE(key.ok && other.ok);
    const auto file = temp.file("X.pkg.zip");
    writeBytes(file, randomBytes(5000, 7));
    ASSERT_TRUE(key.sign(file));
    const auto signature = readText(file + ".sig");
    ASSERT_EQ(signature.size(), signatureSize);
    EXPECT_TRUE(verifyFileSignature(file, signature, key.publicPem));
    EXPECT_FALSE(verifyFileSignature(file, signature, other.publicPem));
    EXPECT_FALSE(verifyFileSignature(file, signature, "not a key"));
    auto flipped = signature;
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(verifyFileSignature(file, flipped, key.publicPem));
    EXPECT_FALSE(verifyFileSignature(file, signature.substr(0, 63), key.publicPem));
    fs::create_symlink(file, temp.file("link.zip"));
    EXPECT_FALSE(verifyFileSignature(temp.file("link.zip"), signature, key.publicPem)) << "links are not followed";
    auto bytes = readText(file);
    bytes.back() = char(bytes.back() ^ 0x80);
    writeBytes(file, bytes);
    EXPECT_FALSE(verifyFileSignature(file, signature, key.publicPem)) << "a tampered file";
}

// A served download folder, a stand-in opener first on PATH and the key the
// configuration names.
class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("openssl", "/usr/bin/python3");
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(key.ok && other.ok);
        fs::create_directories(bin);
        fs::create_directories(down);
        writeBytes(bin + "/xdg-open",
                   "#!/bin/sh\necho \"$@\" >> '" + opened + "'\nexit $(cat '" + exitFile + "' 2>/dev/null || echo 0)\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        savedPath = std::getenv("PATH");
        ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
        setLogSink(log);
    }
    void TearDown() override
    {
        if (!savedPath.empty())
            ::setenv("PATH", savedPath.c_str(), 1);
        setLogSink(nullptr);
    }

    // The file as a completed download at down/<name>, served with a
    // signature by `signer` (none when null).
    DownloadFile download(const std::string& name, const SigningKey* signer)
    {
        DownloadFile record;
        record.installerId = "p1";
        record.status = "completed";
        record.filePath = down + "/" + name;
        record.url = server.url() + "/files/" + name;
        const auto source = temp.file("served-" + name);
        fs::copy_file(record.filePath, source, fs::copy_options::overwrite_existing);
        server.control({{"serve", {{"path", "/files/" + name}, {"source", source}}}});
        if (signer != nullptr)
        {
            EXPECT_TRUE(signer->sign(source, source + ".sig"));
            server.control({{"serve", {{"path", "/files/" + name + ".sig"}, {"source", source + ".sig"}}}});
        }
        return record;
    }
    std::string openedText() { return fileExists(opened) ? readText(opened) : ""; }

    TestServer server;
    testsupport::TemporaryFolder temp{"velk-install"};
    const SigningKey key{temp.path().string()}, other{temp.path().string(), "other"};
    ServedConfig config{server, false, Json{{"VDSigningPublicKey", key.publicPem}}};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    EventRecorder recorder{*events};
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    const std::string bin = temp.file("bin"), down = temp.file("down"), opened = temp.file("opened"),
                      exitFile = temp.file("exit");
    std::string savedPath;
};

TEST_F(InstallTest, ASignedArchiveIsUnpackedOnceAndItsContentOpened)
{
    ASSERT_TRUE(writeZip(down + "/X.pkg.zip", {{"X.pkg", "package"}}));
    const auto record = download("X.pkg.zip", &key);
    Installer installer(events);
    auto shown = installer.install(record);
    EXPECT_FALSE(shown.error.has_value());
    EXPECT_FALSE(fileExists(down + "/X.pkg.zip"));
    EXPECT_EQ(readText(down + "/X.pkg"), "package");
    EXPECT_EQ(openedText(), down + "/X.pkg\n");
    // Again: nothing to unpack, the package opens again.
    shown = installer.install(record);
    EXPECT_FALSE(shown.error.has_value());
    EXPECT_EQ(openedText(), down + "/X.pkg\n" + down + "/X.pkg\n");

    // A download that is no archive opens as it is.
    writeBytes(down + "/X.dmg", "image");
    EXPECT_FALSE(installer.install(download("X.dmg", &key)).error.has_value());
    EXPECT_EQ(openedText(), down + "/X.pkg\n" + down + "/X.pkg\n" + down + "/X.dmg\n");
}

TEST_F(InstallTest, WhatCannotBeVerifiedIsNeitherUnpackedNorOpened)
{
    const struct
    {
        const char* name;
        const SigningKey* signer;
        bool tamper; // the file changes after it was signed
        const char* message;
    } cases[] = {
        {"no signature", nullptr, false, "The installer could not be verified: its signature is missing"},
        {"another key", &other, false, "The installer could not be verified: its signature does not match"},
        {"tampered", &key, true, "The installer could not be verified: its signature does not match"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(down);
        fs::create_directories(down);
        ASSERT_TRUE(writeZip(down + "/X.pkg.zip", {{"X.pkg", "package"}}));
        const auto record = download("X.pkg.zip", c.signer);
        if (c.tamper)
        {
            ASSERT_TRUE(writeZip(down + "/X.pkg.zip", {{"X.pkg", "other package"}}));
        }
        const auto shown = Installer(events).install(record);
        ASSERT_TRUE(shown.error.has_value());
        EXPECT_EQ(shown.error->message, c.message);
        EXPECT_EQ(shown.error->severity, "error");
        EXPECT_EQ(shown.status, "completed") << "Install stays on offer";
        EXPECT_TRUE(fileExists(down + "/X.pkg.zip"));
        EXPECT_FALSE(fileExists(down + "/X.pkg")) << "nothing unpacked";
        EXPECT_EQ(openedText(), "") << "nothing opened";
        EXPECT_TRUE(recorder.waitFor([&](const SentEvent& e) {
            return e.name == "fileChanged" && e.data["error"].is_object()
                   && e.data["error"].value("message", "") == c.message;
        }, std::chrono::milliseconds(0)));
    }
}

TEST_F(InstallTest, UnpackingAndOpenerFailuresAreShownOnTheRecord)
{
    const struct
    {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        const char* exitCode;
        bool shown;        // "An error occured" on the record
        bool archiveStays;
        const char* logged;
    } cases[] = {
        {"an entry leaving the folder", {{"X.pkg", "p"}, {"a/b.txt", "b"}, {"../c.txt", "c"}}, "0", true, true,
         "invalid file path: "},
        {"the opener ends with 2", {{"X.pkg", "p"}}, "2", false, false, ""},
        {"the opener ends with 1", {{"X.pkg", "p"}}, "1", true, false, "Error installing app: exit status 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(down);
        fs::create_directories(down);
        writeBytes(exitFile, c.exitCode);
        ASSERT_TRUE(writeZip(down + "/X.pkg.zip", c.entries));
        const auto shown = Installer(events).install(download("X.pkg.zip", &key));
        EXPECT_EQ(shown.error.has_value(), c.shown);
        if (shown.error)
        {
            EXPECT_EQ(shown.error->message, "An error occured");
        }
        EXPECT_EQ(fileExists(down + "/X.pkg.zip"), c.archiveStays);
        EXPECT_NE(log->text().find(c.logged), std::string::npos) << log->text();
    }
    EXPECT_EQ(readText(down + "/../down/X.pkg"), "p");
    EXPECT_FALSE(fileExists(temp.file("c.txt")));
}

TEST_F(InstallTest, TheRunVariantRunsTheDownloadAndRemovesIt)
{
    const auto program = down + "/setup.run";
    writeBytes(program, "#!/bin/sh\necho ran \"$#\" > '" + temp.file("ran") + "'\n");
    ::chmod(program.c_str(), 0755);
    Installer installer(events);
    EXPECT_FALSE(installer.runner(program).has_value());
    EXPECT_EQ(readText(temp.file("ran")), "ran 0\n");
    EXPECT_FALSE(fileExists(program));

    // An installer that removes itself: the removal fails, and the page is told.
    writeBytes(program, "#!/bin/sh\nrm \"$0\"\n");
    ::chmod(program.c_str(), 0755);
    const auto unremoved = installer.runner(program);
    ASSERT_TRUE(unremoved.has_value());
    EXPECT_FALSE(unremoved->exitCode.has_value());
    EXPECT_TRUE(recorder.waitFor([&](const SentEvent& e) {
        return e.name == "appinstallError" && e.data.is_array() && e.data.size() == 2
               && e.data[0].get<std::string>().rfind("Error deleting install file: ", 0) == 0 && e.data[1] == program;
    }, std::chrono::milliseconds(0)));

    writeBytes(program, "#!/bin/sh\nexit 3\n");
    ::chmod(program.c_str(), 0755);
    const auto failed = installer.runner(program);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->exitCode, 3);
    EXPECT_TRUE(fileExists(program)) << "a failed installer stays";
}
} // namespace
} // namespace velk::installer
