// Reads outside bytes as each of the service's replies: the GraphQL answers
// of Login, Me and getProducts (flattened), the token renewal, the purchased
// products and the advertising description. The first byte picks the reply;
// every decoder ends with a result or a refusal, never a crash.

#include "installer/backend/account/TokenStore.h"
#include "installer/backend/advertising/AdBanner.h"
#include "installer/backend/gqlapi/GraphQL.h"
#include "installer/backend/products/Products.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velk::installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4)
    {
    case 0:
    {
        const auto reply = decodeGqlReply(200, "200 OK", body);
        if (reply.ok)
        {
            (void)decodeLogin(reply.data);
            (void)decodeMe(reply.data);
            const auto files = flattenProducts(reply.data, "https://site", "https://content");
            // A version, when there is one, starts with its first digit.
            for (const auto& f : files)
                if (!f.version.empty() && (f.version[0] < '0' || f.version[0] > '9'))
                    std::abort();
            (void)toJson(FileList(files)).dump();
        }
        else if (!reply.serviceErrors.empty() && gqlErrorMessage(reply) != reply.serviceErrors.front())
            std::abort();
        break;
    }
    case 1:
    {
        JwtToken token;
        token.refresh = "kept";
        if (const auto parsed = parseBounded(body))
            mergeToken(token, *parsed);
        std::string error;
        (void)convertExpiryTime(token.iat, token.accessExpiresIn, error);
        (void)tokenLine(token);
        break;
    }
    case 2:
        if (const auto parsed = parseBounded(body))
            (void)decodePurchases(*parsed);
        break;
    default:
    {
        std::string error;
        if (const auto banner = decodeAdBanner(body, error))
            (void)toJson(*banner).dump();
        break;
    }
    }
    return 0;
}
