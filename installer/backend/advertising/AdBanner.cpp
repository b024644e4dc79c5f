#include "installer/backend/advertising/AdBanner.h"

#include "installer/backend/gateway/Log.h"
#include "installer/backend/util/Http.h"

namespace velk::installer
{
std::optional<AdBannerRecord> decodeAdBanner(const std::string& body, std::string& error)
{
    error.clear();
    const auto parsed = parseBounded(body, error);
    if (parsed && !parsed->is_object() && !parsed->is_null())
        error = "the description is not a JSON object";
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return AdBannerRecord{textOf(*parsed, "imageUrl"), textOf(*parsed, "textBlock"), textOf(*parsed, "buttonText"),
                          textOf(*parsed, "buttonUrl")};
}

std::string verifyJsonResponse(const AdBannerRecord& b)
{
    const struct
    {
        const char* name;
        const std::string& value;
        bool address;
    } fields[] = {{"ImageUrl", b.imageUrl, true},
                  {"TextBlock", b.textBlock, false},
                  {"ButtonText", b.buttonText, false},
                  {"ButtonCta", b.buttonUrl, true}};
    for (const auto& field : fields)
    {
        std::string error;
        if (field.value.empty())
            error = std::string("AdBanner field ") + field.name + " is empty";
        else if (field.address && !isWebAddress(field.value))
            error = std::string("AdBanner field ") + field.name + " is not an http or https address";
        if (!error.empty())
        {
            logError(error);
            return error;
        }
    }
    return {};
}

void fetchAdBanner(const std::string& address, Events& events)
{
    if (address.empty())
        return;
    HttpRequest request;
    request.url = address;
    const auto reply = httpSend(request);
    if (!reply.ok)
    {
        logError("Error getting add description file from " + address + ": " + reply.error);
        return;
    }
    std::string error;
    const auto banner = decodeAdBanner(reply.response.body, error);
    if (!banner)
    {
        if (!error.empty())
        {
            const auto& r = reply.response;
            // The reply's text, its body cut to a readable length.
            logError("Error parsing adbanner json: " + error + ", " + r.statusLine + "\n" + r.headerText +
                     r.body.substr(0, 4096));
        }
        return;
    }
    if (!verifyJsonResponse(*banner).empty())
        return;
    events.emit("adBanner", toJson(*banner));
}
} // namespace velk::installer
