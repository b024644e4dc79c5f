#include "installer/backend/gqlapi/GraphQL.h"

#include "installer/backend/util/Http.h"

namespace velk::installer
{
namespace
{
#define VELK_USER_FIELDS                                                                                           \
    "id username email name isBetaUser corporateUser corporateName vatId website "                               \
    "billingAddress { data { attributes { firstName lastName company addressLine1 addressLine2 city state "     \
    "postalCode country phoneNumber email vatNumber } } }"
} // namespace

const char* const loginQuery = "mutation Login($input: UsersPermissionsLoginInput!) { login(input: $input) { jwt "
                               "user { " VELK_USER_FIELDS " } } }";
const char* const meQuery = "query Me { me { " VELK_USER_FIELDS " } }";
const char* const productsQuery =
    "query getProducts { products(locale: \"en\", sort: \"order:asc\", filters: { discontinued: { eq: false } }, "
    "pagination: { limit: 100 }) { data { id attributes { title description slug "
    "icon { data { attributes { url } } } category { data { attributes { name } } } "
    "versions(sort: \"version:DESC\") { userGuides { pdf { data { attributes { url } } } } "
    "installer { id title os description downloadURL } } } } } }";
#undef VELK_USER_FIELDS

std::string gqlErrorMessage(const GqlResult& result)
{
    if (result.ok)
        return {};
    if (!result.serviceErrors.empty())
        return result.serviceErrors.front();
    return result.error;
}

GraphQLClient::GraphQLClient(std::string url, std::string token) : endpoint(std::move(url)), bearer(std::move(token)) {}

GqlResult GraphQLClient::send(const std::string& query, const Json& variables, const std::string& operationName) const
{
    Json body{{"query", query}};
    if (!variables.is_null())
        body["variables"] = variables;
    body["operationName"] = operationName;
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {"Content-Type: application/json", "Accept: application/json"};
    if (!bearer.empty())
        request.headers.push_back("Authorization: Bearer " + bearer);
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    const auto reply = httpSend(request);
    if (!reply.ok)
    {
        GqlResult failed;
        failed.error = reply.error;
        return failed;
    }
    return decodeGqlReply(reply.response.status, reply.response.reason, reply.response.body);
}

GqlResult decodeGqlReply(long status, const std::string& reason, const std::string& body)
{
    GqlResult result;
    std::string error;
    auto parsed = parseBounded(body, error);
    if (parsed)
        for (const auto& entry : arrayOf(*parsed, "errors"))
            result.serviceErrors.push_back(textOf(entry, "message"));
    if (!result.serviceErrors.empty())
    {
        result.error = "the service answered with " + std::to_string(result.serviceErrors.size()) + " error(s)";
        return result;
    }
    if (status != 200)
    {
        result.error = "the service answered " + (reason.empty() ? std::to_string(status) : reason);
        return result;
    }
    if (!parsed)
    {
        result.error = "the service's answer is not JSON: " + error;
        return result;
    }
    if (!objectOf(*parsed, "data").is_object())
    {
        result.error = "the service's answer holds no data";
        return result;
    }
    result.ok = true;
    result.data = std::move((*parsed)["data"]);
    return result;
}

Userdata userdataFrom(const Json& user)
{
    Userdata u;
    u.username = textOf(user, "username");
    u.email = textOf(user, "email");
    u.name = textOf(user, "name");
    const auto& address = pathOf(user, {"billingAddress", "data", "attributes"});
    u.billingAddress.firstName = textOf(address, "firstName");
    u.billingAddress.lastName = textOf(address, "lastName");
    u.billingAddress.company = textOf(address, "company");
    return u;
}

OrderedJson toJson(const Userdata& u)
{
    const auto& b = u.billingAddress;
    return OrderedJson{{"username", u.username},
                       {"email", u.email},
                       {"name", u.name},
                       {"billingAddress",
                        {{"firstName", b.firstName},
                         {"lastName", b.lastName},
                         {"company", b.company},
                         {"addressLine1", b.addressLine1},
                         {"addressLine2", b.addressLine2},
                         {"city", b.city},
                         {"state", b.state},
                         {"postalCode", b.postalCode},
                         {"country", b.country},
                         {"phoneNumber", b.phoneNumber},
                         {"email", b.email},
                         {"vatNumber", b.vatNumber}}}};
}

std::optional<LoginAnswer> decodeLogin(const Json& data)
{
    const auto& login = objectOf(data, "login");
    if (!login.is_object() || !login.contains("jwt") || !login["jwt"].is_string())
        return std::nullopt;
    return LoginAnswer{login["jwt"].get<std::string>(), userdataFrom(objectOf(login, "user"))};
}

std::optional<Userdata> decodeMe(const Json& data)
{
    const auto& me = objectOf(data, "me");
    if (!me.is_object())
        return std::nullopt;
    return userdataFrom(me);
}
} // namespace velk::installer
