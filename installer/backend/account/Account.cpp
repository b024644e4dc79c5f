#include "installer/backend/account/Account.h"

#include "installer/backend/gateway/Log.h"

namespace velk::installer
{
AccountResult login(TokenStore& tokens, const GraphQLClient& client, const std::string& identifier,
                    const std::string& password)
{
    const Json input{{"input", {{"identifier", identifier}, {"password", password}, {"provider", "local"}}}};
    const auto reply = client.send(loginQuery, input, "Login");
    AccountResult result;
    if (!reply.ok)
    {
        result.error = gqlErrorMessage(reply);
        logError("Login error: " + result.error);
        return result;
    }
    const auto answer = decodeLogin(reply.data);
    if (!answer)
    {
        result.error = "the log-in answer holds no token";
        return result;
    }
    std::string why;
    const auto members = parseBounded(answer->jwt, why);
    if (!members || !members->is_object())
    {
        result.error = "the log-in token cannot be read" + (why.empty() ? std::string() : ": " + why);
        return result;
    }
    JwtToken token;
    mergeToken(token, *members);
    if (auto error = tokens.replace(token); !error.empty())
    {
        result.error = std::move(error);
        return result;
    }
    result.user = answer->user;
    return result;
}

AccountResult getUserdata(TokenStore& tokens, const std::string& endpoint)
{
    AccountResult result;
    std::string access;
    if (auto error = tokens.token(access); !error.empty())
    {
        result.error = std::move(error);
        return result;
    }
    const GraphQLClient client(endpoint, access);
    const auto reply = client.send(meQuery, nullptr, "Me");
    const auto me = reply.ok ? decodeMe(reply.data) : std::nullopt;
    if (!me)
    {
        const std::string error = reply.ok ? std::string("the answer holds no user") : reply.error;
        logError("Error fetching userdata. Error: " + error);
        result.error = reply.ok ? error : gqlErrorMessage(reply);
        return result;
    }
    result.user = *me;
    return result;
}
} // namespace velk::installer
