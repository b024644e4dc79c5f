#include "installer/backend/products/Products.h"

#include "installer/backend/config/Config.h"
#include "installer/backend/gateway/Log.h"
#include "installer/backend/util/Http.h"

#include <cctype>
#include <set>

namespace velk::installer
{
namespace
{
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where a dotted number starts at the beginning of a run of digits; npos
// when the title has none.
size_t findDottedNumber(const std::string& s)
{
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (!isDigit(s[i]) || (i > 0 && isDigit(s[i - 1])))
            continue;
        size_t j = i;
        while (j < s.size() && isDigit(s[j]))
            ++j;
        if (j + 1 < s.size() && s[j] == '.' && isDigit(s[j + 1]))
            return i;
        i = j;
    }
    return std::string::npos;
}

std::string removeAll(const std::string& title, const std::string& version)
{
    static const std::string maker = "Velk Digital ";
    std::string out;
    for (size_t i = 0; i < title.size();)
    {
        if (title.compare(i, maker.size(), maker) == 0)
            i += maker.size();
        else if (!version.empty() && title.compare(i, version.size(), version) == 0)
            i += version.size();
        else
            out += title[i++];
    }
    return out;
}

int64_t decimalOr0(const std::string& text)
{
    if (text.empty() || text.size() > 18)
        return 0;
    int64_t value = 0;
    for (const char c : text)
    {
        if (!isDigit(c))
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}
} // namespace

VersionSplit splitTitle(const std::string& title)
{
    size_t start = findDottedNumber(title);
    if (start == std::string::npos)
        for (size_t i = 0; i < title.size() && start == std::string::npos; ++i)
            if (isDigit(title[i]))
                start = i;
    VersionSplit split;
    if (start != std::string::npos)
    {
        const auto end = title.find('\n', start);
        split.version = title.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    split.name = removeAll(title, split.version);
    return split;
}

std::vector<File> flattenProducts(const Json& data, const std::string& guiBaseUrl, const std::string& baseUrl)
{
    std::vector<File> files;
    for (const auto& product : arrayOf(objectOf(data, "products"), "data"))
    {
        const auto& attributes = objectOf(product, "attributes");
        bool keptNonEmpty = false;
        std::string lastKept;
        for (const auto& version : arrayOf(attributes, "versions"))
        {
            std::string manual;
            const auto& guides = arrayOf(version, "userGuides");
            if (!guides.empty())
            {
                std::string url = textOf(pathOf(guides[0], {"pdf", "data", "attributes"}), "url");
                if (const auto at = url.find("/uploads/"); at != std::string::npos)
                    url.replace(at, 9, "/docs/");
                manual = guiBaseUrl + url;
            }
            for (const auto& installer : arrayOf(version, "installer"))
            {
                const auto split = splitTitle(textOf(installer, "title"));
                if (keptNonEmpty && split.version != lastKept)
                    continue;
                lastKept = split.version;
                keptNonEmpty = keptNonEmpty || !split.version.empty();
                File f;
                f.name = split.name;
                f.productDescription = textOf(attributes, "description");
                f.productUrl = guiBaseUrl + "/products/" + textOf(attributes, "slug");
                f.productId = decimalOr0(textOf(product, "id"));
                f.manualUrl = manual;
                f.description = textOf(installer, "description");
                f.version = split.version;
                f.os = textOf(installer, "os");
                f.category = textOf(pathOf(attributes, {"category", "data", "attributes"}), "name");
                f.url = textOf(installer, "downloadURL");
                f.icon = baseUrl + textOf(pathOf(attributes, {"icon", "data", "attributes"}), "url");
                f.id = textOf(installer, "id");
                files.push_back(std::move(f));
            }
        }
    }
    return files;
}

std::optional<std::vector<int64_t>> decodePurchases(const Json& answer)
{
    if (!answer.is_object())
        return std::nullopt;
    std::vector<int64_t> ids;
    for (const auto& key : arrayOf(answer, "licenseKeys"))
        if (const auto id = integerOf(pathOf(key, {"storeProduct", "product"}), "id"))
            ids.push_back(*id);
    return ids;
}

ProductService::ProductService(std::shared_ptr<TokenStore> t, std::shared_ptr<const GraphQLClient> c)
    : tokens(std::move(t)), client(std::move(c))
{
}

void ProductService::clearCaches()
{
    std::lock_guard lock(mutex);
    catalogue.clear();
    purchases.reset();
}

std::string ProductService::fetchPurchases()
{
    if (purchases)
        return {};
    std::string access;
    if (const auto error = tokens->token(access); error == TokenStore::noToken)
        return {};
    else if (!error.empty())
        return error;
    HttpRequest request;
    request.url = getConfigText("VDBaseUrl") + "/api/user/purchased-products";
    request.headers = {"Authorization: Bearer " + access, "Accept: application/json"};
    const auto reply = httpSend(request);
    if (!reply.ok)
        return reply.error;
    // Only a 200 answer is a purchase list; anything else is asked again.
    if (reply.response.status != 200)
        return "the purchased products answered " + reply.response.reason;
    std::string why;
    const auto parsed = parseBounded(reply.response.body, why);
    if (!parsed)
        return "the purchased products cannot be read: " + why;
    auto ids = decodePurchases(*parsed);
    if (!ids)
        return "the purchased products answer is not an object";
    purchases = std::move(ids);
    return {};
}

UserFiles ProductService::fetchUserProducts()
{
    std::lock_guard lock(mutex);
    if (const auto error = fetchPurchases(); !error.empty())
    {
        logError("Error fetching purchased products: " + error);
        purchases.reset();
    }
    if (catalogue.empty())
    {
        const auto reply = client->send(productsQuery, nullptr, "getProducts");
        if (reply.ok)
            catalogue = flattenProducts(reply.data, getConfigText("VDGuiBaseUrl"), getConfigText("VDBaseUrl"));
    }
    UserFiles files;
    if (!purchases)
    {
        files.purchased = std::vector<File>();
        if (!catalogue.empty())
            files.downloads = catalogue;
        return files;
    }
    std::vector<bool> taken(catalogue.size(), false);
    std::set<int64_t> handled;
    std::vector<File> purchased;
    for (const auto id : *purchases)
    {
        if (handled.count(id) != 0)
            continue;
        bool found = false;
        for (size_t i = catalogue.size(); i-- > 0;)
            if (catalogue[i].productId == id && !taken[i])
            {
                purchased.push_back(catalogue[i]);
                taken[i] = true;
                found = true;
            }
        if (found)
            handled.insert(id);
    }
    if (!purchased.empty())
        files.purchased = std::move(purchased);
    if (!catalogue.empty())
    {
        files.downloads = std::vector<File>();
        for (size_t i = 0; i < catalogue.size(); ++i)
            if (!taken[i])
                files.downloads->push_back(catalogue[i]);
    }
    return files;
}
} // namespace velk::installer
