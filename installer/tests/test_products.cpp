// The catalogue as installer records, and the split into the user's
// purchases and the other downloads, against the test service: titles and
// versions, manuals, a purchase named twice, refused purchase lists, the
// service down, and repeated calls.

#include "installer/backend/Backend.h"
#include "installer/backend/config/Config.h"
#include "installer/backend/gateway/Log.h"
#include "installer/tests/support/Catalogue.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace velk::installer
{
namespace
{
using testing::ServedConfig;
using testing::TestServer;

// Stands in for the program's log so that a test can check which errors were reported. Entries
// below or beside the error level are dropped in write, so an empty list means no errors, not no
// logging. The mutex lets write and taken be called from different threads.
struct CapturedLog : LogSink
{
    void write(Level level, const std::string& text, const std::source_location&) override
    {
        std::lock_guard lock(mutex);
        if (level == Level::error)
            errors.push_back(text);
    }
    // Hands over the collected errors and leaves an empty list behind, so a check sees just what
    // was logged since the previous call. The refused purchase test counts one error per round
    // this way.
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(errors, {});
    }
    std::mutex mutex;
    std::vector<std::string> errors;
};

// Gives the content of the fixture's data member, which is what flattenProducts takes, not the
// whole answer. A fixture that does not parse gives a null value.
Json catalogueData()
{
    auto parsed = parseBounded(testing::readText(testing::fixturesFolder() + "/catalogue.json"));
    return parsed ? (*parsed)["data"] : Json();
}

// The rows are compared by position, so the table fixes the order of the records as well as their
// content.
TEST(FlattenProducts, KeepsTheNewestVersionsInstallersWithNameAndVersion)
{
    // Two different hosts are passed so that the results show which one was put in front of a
    // path: manuals and product pages get the first, icons the second.
    const auto files = flattenProducts(catalogueData(), "https://site", "https://content");
    const struct
    {
        const char* id;
        // The name is the title's text before the version, so the space between them stays:
        // "Ravozaz 2.1.0" leaves "Ravozaz " with its trailing space.
        const char* name;
        const char* version;
        const char* os;
        const char* manual;
    } expected[] = {
        {"r-mac-210", "Ravozaz ", "2.1.0", "MacOS", "https://site/docs/guide.pdf"},
        {"r-win-210", "Ravozaz ", "2.1.0", "Win64", "https://site/docs/guide.pdf"},
        {"q-win-2124", "Quorin 2 ", "2.1.24", "Win64", ""},
        {"q-w32-2124", "Quorin 2 ", "2.1.24", "Win32", ""},
        // Titles without digits keep later installers of the product.
        {"t-mac", "Taskel", "", "MacOS", ""},
        {"t-win", "Taskel Beta", "", "Win64", ""},
        {"t-old", "Taskel ", "1.0.1", "Win64", ""},
    };
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(files[i].id, expected[i].id);
        EXPECT_EQ(files[i].name, expected[i].name);
        EXPECT_EQ(files[i].version, expected[i].version);
        EXPECT_EQ(files[i].os, expected[i].os);
        EXPECT_EQ(files[i].manualUrl, expected[i].manual);
    }
    EXPECT_EQ(files[0].productId, 12);
    EXPECT_EQ(files[0].productUrl, "https://site/products/ravozaz");
    EXPECT_EQ(files[0].icon, "https://content/uploads/icon.png");
    EXPECT_EQ(files[0].category, "Applications");
    EXPECT_EQ(files[0].url, "https://dl.example.org/r-mac-210.bin");
    EXPECT_EQ(files[2].category, "Plug-ins");
}

// The leading "Velk Digital " is dropped, and the version runs from the first number with a dot to
// the end of its line. In "Quorin 2 2.1.24" the lone 2 has no dot and stays in the name. Text
// after a line break goes back to the name, which is why one expected name contains a second line.
TEST(FlattenProducts, TheVersionIsTheFirstDottedNumber)
{
    const struct
    {
        const char* title;
        const char* name;
        const char* version;
    } cases[] = {
        {"Velk Digital Ravozaz 2.1.0", "Ravozaz ", "2.1.0"},
        {"Velk Digital Quorin 2 2.1.24", "Quorin 2 ", "2.1.24"},
        {"Velk Digital Quorin 2 2.1.24 beta", "Quorin 2 ", "2.1.24 beta"},
        {"Velk Digital Taskel", "Taskel", ""},
        // Without a dotted number the first digits and the rest of the line.
        {"Velk Digital Quorin 2", "Quorin ", "2"},
        {"Build 7 of 9", "Build ", "7 of 9"},
        {"Velk Digital Ravozaz 2.1.0\nsecond line", "Ravozaz \nsecond line", "2.1.0"},
        {"Tool12.5", "Tool", "12.5"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        const auto split = splitTitle(c.title);
        EXPECT_EQ(split.name, c.name);
        EXPECT_EQ(split.version, c.version);
    }
}

// Members are built in the order declared: the service first, then the configuration made from it,
// then the backend. Destruction runs the other way, so the backend is gone before the service
// stops.
class Products : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        // Set before startup so that errors logged while starting are captured too.
        setLogSink(log);
        backend.startup(events, "1.0.0", "", "");
    }
    // The sink is global to the process, so it is taken out again before the next test.
    void TearDown() override { setLogSink(nullptr); }
    // A failed assertion here leaves this helper but not the test that called it; the test then
    // goes on without a log-in.
    void logIn()
    {
        BridgeCall c{1, "Login", {"mira@example.org", "s3cret<&>"}};
        ASSERT_TRUE(backend.call(c).ok);
    }
    // A null list and an empty one both give an empty vector. Tests for which the difference
    // matters check the list itself as well.
    static std::vector<std::string> ids(const FileList& files)
    {
        std::vector<std::string> out;
        if (files)
            for (const auto& f : *files)
                out.push_back(f.id);
        return out;
    }

    TestServer server;
    ServedConfig config{server};
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    Backend backend{false};
};

// Without a log-in the purchased list is present and empty. That differs from null, which the next
// test expects when purchases match nothing in the catalogue.
TEST_F(Products, NotLoggedInEverythingIsADownload)
{
    const auto data = backend.init();
    ASSERT_TRUE(data.files.purchased);
    EXPECT_TRUE(data.files.purchased->empty());
    EXPECT_EQ(ids(data.files.downloads).size(), 7u);
    ASSERT_TRUE(data.files.aiModels);
    EXPECT_EQ(data.files.aiModels->size(), 9u);
    // None of the catalogue's files is for Linux, yet seven are listed above, so the lists are not
    // narrowed to the running system.
    EXPECT_EQ(data.os, "linux");
    EXPECT_FALSE(data.showOsFilter);
    EXPECT_TRUE(log->taken().empty());
    const auto json = toJson(data);
    EXPECT_TRUE(json["adData"].is_null());
    EXPECT_TRUE(json["files"]["purchased"].is_array());

    // The catalogue query as sent: no variables, the fixed arguments.
    const auto sent = server.requestsTo("/graphql");
    ASSERT_EQ(sent.size(), 1u);
    // The test service records the request body as text, so it has to be parsed a second time.
    const auto body = parseBounded(sent[0]["body"].get<std::string>());
    ASSERT_TRUE(body && body->is_object());
    EXPECT_EQ((*body)["operationName"], "getProducts");
    EXPECT_FALSE(body->contains("variables"));
    // The query is checked by fragments, which leaves its spacing and the order of its other parts
    // free to change.
    const auto query = (*body)["query"].get<std::string>();
    for (const char* part : {"products(locale: \"en\", sort: \"order:asc\"", "discontinued: { eq: false }",
                             "pagination: { limit: 100 }", "versions(sort: \"version:DESC\")", "downloadURL"})
        EXPECT_NE(query.find(part), std::string::npos) << part;
}

TEST_F(Products, ALogInWhateverItsOutcomeAsksForTheListsAgain)
{
    const auto catalogueQueries = [this] { return server.requestsTo("/graphql").size(); };
    (void)backend.init();
    (void)backend.init();
    EXPECT_EQ(catalogueQueries(), 1u) << "the catalogue is cached";
    BridgeCall refused{1, "Login", {"mira@example.org", "wrong"}};
    EXPECT_FALSE(backend.call(refused).ok);
    // Counted after the refused log-in and used as the new baseline, so the check below measures
    // the next Init alone, whatever the log-in itself requested.
    const auto afterRefusal = catalogueQueries();
    (void)backend.init();
    EXPECT_EQ(catalogueQueries(), afterRefusal + 1) << "a refused log-in clears the caches too";

    // Purchases the catalogue does not hold: no purchased list at all.
    server.control({{"set", {{"purchases", "purchases-unknown.json"}}}});
    // Comes after the service was given the other purchase list: the log-in clears the caches, so
    // the following Init fetches that list instead of reusing an old one.
    logIn();
    const auto data = backend.init();
    EXPECT_FALSE(data.files.purchased) << "purchased is null";
    EXPECT_EQ(ids(data.files.downloads).size(), 7u);
    EXPECT_TRUE(toJson(data)["files"]["purchased"].is_null());
}

// The two purchased records come out with Windows before Mac, the reverse of their catalogue
// order, so the purchased list has an order of its own. The five others keep the catalogue's
// order, and 2 + 5 gives the seven records seen without a log-in.
TEST_F(Products, PurchasesAreSplitOffOnceAndTwoInitsAgree)
{
    logIn();
    const auto first = backend.init();
    const auto second = backend.init();
    const std::vector<std::string> purchased = {"r-win-210", "r-mac-210"};
    EXPECT_EQ(ids(first.files.purchased), purchased);
    EXPECT_EQ(ids(first.files.downloads),
              (std::vector<std::string>{"q-win-2124", "q-w32-2124", "t-mac", "t-win", "t-old"}));
    // The second Init works from cached lists. Splitting must leave those as they were, or records
    // would go missing or appear twice here.
    EXPECT_EQ(ids(second.files.purchased), ids(first.files.purchased));
    EXPECT_EQ(ids(second.files.downloads), ids(first.files.downloads));
    EXPECT_EQ(server.requestsTo("/api/user/purchased-products").size(), 1u) << "the purchase list is cached";
    EXPECT_TRUE(log->taken().empty());
}

TEST_F(Products, ARefusedPurchaseListIsNotCachedAndAskedAgain)
{
    logIn();
    for (const int status : {401, 500})
    {
        SCOPED_TRACE(status);
        // Clears the recorded requests along with the prepared answers. Without that the count of
        // 2 at the end of the round would be 4 in the second one.
        server.control({{"clear", true}});
        // The refusal is served once, so the second Init in the round reaches the regular purchase
        // list.
        server.control({{"path", "/api/user/purchased-products"},
                        {"status", status},
                        {"body", R"({"success":false,"licenseKeys":[]})"},
                        {"times", 1}});
        const auto refused = backend.init();
        // A refusal gives an empty list, not null, and the seven records stay available as
        // downloads.
        EXPECT_TRUE(refused.files.purchased && refused.files.purchased->empty());
        EXPECT_EQ(ids(refused.files.downloads).size(), 7u);
        const auto errors = log->taken();
        ASSERT_EQ(errors.size(), 1u);
        // Finding the text at position 0 means the message starts with it; what follows may differ
        // between the two statuses.
        EXPECT_EQ(errors[0].rfind("Error fetching purchased products: ", 0), 0u) << errors[0];
        // The next Init asks again and gets the list.
        const auto again = backend.init();
        EXPECT_EQ(ids(again.files.purchased), (std::vector<std::string>{"r-win-210", "r-mac-210"}));
        EXPECT_EQ(server.requestsTo("/api/user/purchased-products").size(), 2u);
        // A new log-in clears the caches for the next round.
        logIn();
    }
}

TEST_F(Products, BadCataloguesGiveNoDownloadsButTheModels)
{
    // The nested and the oversized bodies are both well-formed JSON. The padding member is
    // inserted right after the opening brace, so size alone is what makes that answer
    // unacceptable. One backend goes through the whole table, so a failed answer must not leave a
    // usable list behind for the next case.
    const struct
    {
        const char* name;
        Json control;
    } cases[] = {
        {"not JSON", {{"path", "/graphql"}, {"body", "<html>oops"}}},
        {"server error", {{"path", "/graphql"}, {"status", 500}, {"body", "{}"}}},
        {"wrong types", {{"path", "/graphql"}, {"body", R"({"data":{"products":{"data":[{"id":5,"attributes":7}]}}})"}}},
        {"deep nesting", {{"path", "/graphql"}, {"body", std::string(100, '[') + std::string(100, ']')}}},
        {"larger than 8 MiB",
         {{"path", "/graphql"},
          {"body", testing::syntheticCatalogue(1, 1).dump().insert(1, "\"pad\":\"" + std::string(8 << 20, 'x') + "\",")}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.control(c.control);
        const auto data = backend.init();
        EXPECT_FALSE(data.files.downloads) << "downloads is null";
        ASSERT_TRUE(data.files.aiModels);
        // The nine models do not depend on the catalogue answer, so they are there even when
        // downloads is null.
        EXPECT_EQ(data.files.aiModels->size(), 9u);
    }
    // The service unreachable.
    std::ofstream(config.folder.file("config.local.json")) << R"({"VDBaseUrl":"http://127.0.0.1:9"})";
    Backend down(false);
    down.startup(events, "1.0.0", "", "");
    const auto data = down.init();
    EXPECT_FALSE(data.files.downloads);
    EXPECT_EQ(data.files.aiModels->size(), 9u);
}

// The id given as the text "4" is skipped while the number 3 beside it is kept, so one bad entry
// does not spoil the list.
TEST(PurchaseAnswer, MembersOfTheWrongTypeCountAsAbsent)
{
    const struct
    {
        const char* body;
        // An answer that is an object but holds no usable purchase gives an empty list; an answer
        // that is no object at all gives no value. Callers can thus tell "no purchases" from "not
        // an answer".
        std::optional<std::vector<int64_t>> ids;
    } cases[] = {
        {R"({"licenseKeys":[{"storeProduct":{"product":{"id":3}}},{"storeProduct":{"product":{"id":"4"}}}]})",
         std::vector<int64_t>{3}},
        {R"({"licenseKeys":{"a":1}})", std::vector<int64_t>{}},
        {R"({"licenseKeys":[null, 5, {"storeProduct": []}]})", std::vector<int64_t>{}},
        {"[]", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        const auto parsed = parseBounded(c.body);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(decodePurchases(*parsed), c.ids);
    }
}
} // namespace
} // namespace velk::installer
