#pragma once

// GraphQL as plain POSTs of {query, variables, operationName}, the three
// operations the manager sends, and the decoders of their answers.

#include "installer/backend/util/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace velk::installer
{
// What a request gives: the "data" member, or an error. `serviceErrors`
// holds the "message" of each entry of "errors" when the service sent any.
struct GqlResult
{
    bool ok = false;
    Json data;
    std::string error;
    std::vector<std::string> serviceErrors;
};

// The message the user sees: the first service error's, else the error text.
std::string gqlErrorMessage(const GqlResult& result);

class GraphQLClient
{
public:
    explicit GraphQLClient(std::string endpoint, std::string bearerToken = {});
    GqlResult send(const std::string& query, const Json& variables, const std::string& operationName) const;
    const std::string& getEndpoint() const { return endpoint; }

private:
    std::string endpoint;
    std::string bearer;
};

// Decodes a whole reply body: "data" or the service's "errors".
GqlResult decodeGqlReply(long status, const std::string& reason, const std::string& body);

struct BillingAddress
{
    std::string firstName, lastName, company, addressLine1, addressLine2, city, state, postalCode, country,
        phoneNumber, email, vatNumber;
};

struct Userdata
{
    std::string username, email, name;
    BillingAddress billingAddress;
};

OrderedJson toJson(const Userdata& user);

// The "user" or "me" selection as the page's user data: user name, e-mail,
// name, and of the billing address first name, last name and company.
Userdata userdataFrom(const Json& user);

struct LoginAnswer
{
    std::string jwt; // a JSON text holding the token members
    Userdata user;
};
// "data" of Login: nothing when "login" or its "jwt" text is missing.
std::optional<LoginAnswer> decodeLogin(const Json& data);
// "data" of Me: nothing when "me" is not an object.
std::optional<Userdata> decodeMe(const Json& data);

extern const char* const loginQuery;
extern const char* const meQuery;
extern const char* const productsQuery;
} // namespace velk::installer
