#pragma once

// The catalogue answer as flat installer records, the user's purchases, and
// the split of the catalogue into purchased products and other downloads.

#include "installer/backend/account/TokenStore.h"
#include "installer/backend/gqlapi/GraphQL.h"
#include "installer/backend/model/Records.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velk::installer
{
struct VersionSplit
{
    std::string version; // empty when the title holds no digit
    std::string name;    // the title without "Velk Digital " and the version
};

// The version is the first dotted number (digits, a full stop, digits, ...)
// and the rest of the line; a title without one takes its first run of
// digits and the rest of the line.
VersionSplit splitTitle(const std::string& title);

// The installers of each product's newest version as records.
std::vector<File> flattenProducts(const Json& data, const std::string& guiBaseUrl, const std::string& baseUrl);

// The product ids of a purchased-products answer, in answer order; nothing
// when the answer is not one.
std::optional<std::vector<int64_t>> decodePurchases(const Json& answer);

class ProductService
{
public:
    // `baseUrl` and `guiBaseUrl` are read at each fetch.
    ProductService(std::shared_ptr<TokenStore> tokens, std::shared_ptr<const GraphQLClient> client);

    // Purchased and downloads filled; never fails (failures are logged).
    UserFiles fetchUserProducts();
    // Drops the catalogue and the purchase list (log-in, log-out).
    void clearCaches();

private:
    // Empty text: the purchases are cached (or nobody is logged in).
    std::string fetchPurchases();

    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<const GraphQLClient> client;
    std::mutex mutex;
    std::vector<File> catalogue;
    std::optional<std::vector<int64_t>> purchases;
};
} // namespace velk::installer
