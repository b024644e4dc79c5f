// The advertising box's description fetched from the test service: complete
// ones make one event with the four members, incomplete, unsafe, unreadable
// and unreachable ones one log line and no event.

#include "installer/backend/advertising/AdBanner.h"
#include "installer/backend/gateway/Log.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velk::installer
{
namespace
{
// Keeps error lines and drops the other levels, so the counts below aren't disturbed by
// information lines.
struct Captured : LogSink
{
    void write(Level level, const std::string& text, const std::source_location&) override
    {
        std::lock_guard lock(mutex);
        if (level == Level::error)
            errors.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> errors;
};

TEST(AdBanner, FetchedCheckedAndSent)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    // An empty `line` means that no error may be logged. The empty address is the one case with
    // neither an event nor an error: without an address nothing is attempted.
    const struct
    {
        std::string address;
        bool event;
        std::string line; // the start of the one error line
    } cases[] = {
        {server.url() + "/ads/complete.json", true, ""},
        {server.url() + "/ads/markup.json", true, ""},
        {server.url() + "/ads/no-button.json", false, "AdBanner field ButtonCta is empty"},
        {server.url() + "/ads/script-button.json", false, "AdBanner field ButtonCta is not an http or https address"},
        {server.url() + "/ads/missing.json", false, "Error parsing adbanner json: "},
        {"http://127.0.0.1:9/ad.json", false, "Error getting add description file from http://127.0.0.1:9/ad.json: "},
        {"file:///etc/passwd", false, "Error getting add description file from file:///etc/passwd: "},
        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        // A new sink, event hub and list for each case, so the counts start from zero every time.
        auto log = std::make_shared<Captured>();
        setLogSink(log);
        Events events;
        std::vector<OrderedJson> sent;
        events.on("adBanner", [&sent](const OrderedJson& data) { sent.push_back(data); });
        fetchAdBanner(c.address, events);
        // Taken out before the checks, because a failing ASSERT leaves the test at once and would
        // otherwise leave this sink installed.
        setLogSink(nullptr);
        // Must be an ASSERT: sent[0] is read below.
        ASSERT_EQ(sent.size(), c.event ? 1u : 0u);
        if (c.line.empty())
        {
            // The message is evaluated only on failure, when there is a first element to read.
            EXPECT_TRUE(log->errors.empty()) << log->errors.front();
        }
        else
        {
            ASSERT_EQ(log->errors.size(), 1u);
            // rfind with position 0 tests for a prefix; the rest of the line depends on the cause
            // of the error.
            EXPECT_EQ(log->errors[0].rfind(c.line, 0), 0u) << log->errors[0];
        }
        if (c.address.ends_with("missing.json"))
        {
            // A 404 answer counts as fetched, so its body reaches the decoder. That is why this
            // case expects the parsing error and not the fetching one.
            EXPECT_NE(log->errors[0].find("404 Not Found"), std::string::npos) << "the response's text is logged";
        }
        if (c.event)
        {
            EXPECT_EQ(sent[0].size(), 4u) << "only the four members go to the page";
            EXPECT_TRUE(sent[0].contains("imageUrl") && sent[0].contains("textBlock") &&
                        sent[0].contains("buttonText") && sent[0].contains("buttonUrl"));
        }
    }
}

TEST(AdBanner, VerifyChecksEachFieldInOrder)
{
    // The upper-case scheme is deliberate: it must be accepted like a lower-case one.
    const AdBannerRecord sound{"https://a/i.png", "t", "b", "HTTPS://a/go"};
    const struct
    {
        AdBannerRecord banner;
        const char* error;
    } cases[] = {
        {sound, ""},
        {{"", "", "", ""}, "AdBanner field ImageUrl is empty"},
        {{"https://a/i.png", "", "b", "https://a"}, "AdBanner field TextBlock is empty"},
        {{"https://a/i.png", "t", "", "https://a"}, "AdBanner field ButtonText is empty"},
        {{"data:image/png;base64,AAAA", "t", "b", "https://a"}, "AdBanner field ImageUrl is not an http or https address"},
        {{"https://a/i.png", "t", "b", "https:///path"}, "AdBanner field ButtonCta is not an http or https address"},
        {{"https://a/i.png", "t", "b", "https://a/x y"}, "AdBanner field ButtonCta is not an http or https address"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(verifyJsonResponse(c.banner), c.error);
    }
}

TEST(AdBanner, DecodingCountsWrongTypesAsAbsent)
{
    // One string serves all three calls, and it must still be empty after the second.
    std::string error;
    auto banner = decodeAdBanner(R"({"imageUrl": 5, "textBlock": ["x"], "buttonText": "b", "buttonUrl": "https://a"})",
                                 error);
    // A number or an array where text belongs doesn't fail the decoding. The field stays empty,
    // and verifyJsonResponse is what rejects an empty field.
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->imageUrl, "");
    EXPECT_EQ(banner->textBlock, "");
    EXPECT_EQ(banner->buttonText, "b");
    EXPECT_FALSE(decodeAdBanner("null", error));
    EXPECT_EQ(error, "") << "null ends without a log line";
    // Valid JSON that is not an object is an error, unlike null.
    EXPECT_FALSE(decodeAdBanner("[1]", error));
    EXPECT_NE(error, "");
}
} // namespace
} // namespace velk::installer
