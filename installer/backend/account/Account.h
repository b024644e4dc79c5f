#pragma once

// Log-in at the account service and the logged-in user's data.

#include "installer/backend/account/TokenStore.h"
#include "installer/backend/gqlapi/GraphQL.h"

#include <string>

namespace velk::installer
{
struct AccountResult
{
    Userdata user;
    std::string error; // empty: success
};

// Sends Login with the provider "local"; the answer's token replaces the
// store and is saved. The password is never logged.
AccountResult login(TokenStore& tokens, const GraphQLClient& client, const std::string& identifier,
                    const std::string& password);
// Me with the (renewed when expired) access token.
AccountResult getUserdata(TokenStore& tokens, const std::string& endpoint);
} // namespace velk::installer
