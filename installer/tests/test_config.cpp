// The laid-in settings with and without an override, the model list, and the
// configuration folder named after the program.

#include "installer/backend/Backend.h"
#include "installer/backend/config/Config.h"

#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velk::installer
{
namespace
{
// Puts a local settings file in force for the life of the object. Tests create it in the narrowest
// scope, so the settings fall back to the laid-in ones when it ends.
class Override
{
public:
    explicit Override(const std::string& text)
    {
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the variable points to it.
        std::ofstream(folder.file("local.json")) << text;
        ::setenv("VELK_INSTALLER_LOCAL_CONFIG", folder.file("local.json").c_str(), 1);
    }
    // The body runs before the folder member is destroyed, so the variable never names a file that
    // is already gone.
    ~Override() { ::unsetenv("VELK_INSTALLER_LOCAL_CONFIG"); }
    testsupport::TemporaryFolder folder;
};

TEST(Config, ValuesOfTheLaidInFile)
{
    EXPECT_FALSE(getConfigBool("showOsFilter"));
    EXPECT_EQ(getConfigText("VDGqlPath"), "/graphql");
    EXPECT_EQ(getConfigText("unknown"), "");
    EXPECT_EQ(getConfigText("showOsFilter"), "") << "a boolean asked for as text counts as absent";
    EXPECT_EQ(getConfigText("VDBaseUrl").rfind("https://", 0), 0u);
}

// The override works key by key. In the third row the path is taken over although showOsFilter
// beside it has the wrong type and keeps its laid-in false. A file that is no JSON object changes
// nothing.
TEST(Config, AnOverrideWinsOnlyWithTheRightType)
{
    const struct
    {
        const char* local;
        bool showOsFilter;
        const char* gqlPath;
    } cases[] = {
        {R"({"showOsFilter": true})", true, "/graphql"},
        {R"({"showOsFilter": "yes"})", false, "/graphql"},
        {R"({"VDGqlPath": "/api/gql", "showOsFilter": 1})", false, "/api/gql"},
        {"not json", false, "/graphql"},
        {"[]", false, "/graphql"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.local);
        // Lives for one row only. The next row writes another file, so the settings must be read
        // afresh and not kept from the first use.
        Override local(c.local);
        EXPECT_EQ(getConfigBool("showOsFilter"), c.showOsFilter);
        EXPECT_EQ(getConfigText("VDGqlPath"), c.gqlPath);
    }
}

TEST(Config, TheModelList)
{
    const auto base = getModelFile("ggml-base.bin");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->name, "Whisper Base (Multilingual)");
    // Names are compared with their case, so the same letters in capitals are not found.
    EXPECT_FALSE(getModelFile("GGML-BASE.BIN"));
    EXPECT_FALSE(getModelFile("ggml-huge.bin"));

    const auto models = getAiModelFiles();
    ASSERT_EQ(models.size(), 9u);
    EXPECT_EQ(models[0].name, "Whisper Tiny (English only)");
    EXPECT_EQ(models[0].id, "ggml-tiny.en.bin");
    for (const auto& m : models)
    {
        EXPECT_TRUE(m.isAiModel);
        EXPECT_EQ(m.url, "");
    }
    // Names the list does not hold are skipped.
    const auto asked = requestedModels("ggml-tiny.bin,evil.bin,,ggml-base.bin,GGML-TINY.BIN");
    // Of the five entries, evil.bin is unknown, one is empty and GGML-TINY.BIN differs in case.
    // The two that remain keep the order in which they were asked for.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].id, "ggml-tiny.bin");
    EXPECT_EQ(asked[1].id, "ggml-base.bin");
}

TEST(Config, TheFolderIsNamedAfterTheProgram)
{
    testsupport::TemporaryFolder folder;
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    // The link leads to the running executable, here the test program, so the expected folder name
    // follows whatever the binary is called.
    const auto program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(getConfigDir(), folder.path().string() + "/" + program);
    Backend backend(false);
    backend.createDirectories();
    // The empty entry checks the configuration folder itself.
    for (const char* sub : {"", "/downloads", "/downloads/models", "/log"})
        EXPECT_TRUE(std::filesystem::is_directory(getConfigDir() + sub)) << sub;
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(LaunchOptions, TheThreeOptions)
{
    const struct
    {
        // Every entry is one argument as the system hands it over. The -adurl row shows that an
        // argument is not split at spaces: the -aimodel inside it stays part of the address. A
        // value may follow "=" or be the next argument, and one or two dashes are accepted.
        std::vector<std::string> arguments;
        bool updateRunning;
        const char* aiModel;
        const char* adUrl;
        bool error;
    } cases[] = {
        {{}, false, "", "", false},
        {{"-aimodel=ggml-tiny.bin,ggml-base.bin"}, false, "ggml-tiny.bin,ggml-base.bin", "", false},
        {{"-adurl=https://a/x y.json -aimodel=evil"}, false, "", "https://a/x y.json -aimodel=evil", false},
        {{"-updateRunning", "--aimodel", "ggml-tiny.bin"}, true, "ggml-tiny.bin", "", false},
        {{"-updateRunning=false"}, false, "", "", false},
        {{"-bogus"}, false, "", "", true},
        {{"-aimodel"}, false, "", "", true},
        {{"file.txt"}, false, "", "", true},
    };
    for (const auto& c : cases)
    {
        const auto o = parseLaunchOptions(c.arguments);
        // The values are compared for the failing rows too, which must leave all three options at
        // false and empty.
        EXPECT_EQ(o.updateRunning, c.updateRunning);
        EXPECT_EQ(o.aiModel, c.aiModel);
        EXPECT_EQ(o.adUrl, c.adUrl);
        EXPECT_EQ(!o.error.empty(), c.error) << o.error;
    }
}
} // namespace
} // namespace velk::installer
