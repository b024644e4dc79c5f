#pragma once

// The stored log-in: access and refresh tokens in token.json (mode 0600),
// renewed with the refresh token when the access token has expired. One lock
// guards the store; a caller that finds a renewal running waits for its
// result instead of renewing again.

#include "installer/backend/util/Json.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace velk::installer
{
struct JwtToken
{
    int64_t iat = 0;
    std::string access;
    std::string accessExpiresIn;
    std::string refresh;
    std::string refreshExpiresIn;
    int64_t accessExp = 0;
    int64_t refreshExp = 0;
};

// The expiry for a lifetime such as "30m": iat plus the lifetime in
// milliseconds; 0 and "invalid time unit" for any unit but s, m, h, d, w.
int64_t convertExpiryTime(int64_t iat, const std::string& lifetime, std::string& error);
// Members present with the right type replace those of `token`.
void mergeToken(JwtToken& token, const Json& members);
// The token file's one line (without its line break).
std::string tokenLine(const JwtToken& token);

class TokenStore
{
public:
    // `file`: the token file; `baseUrl`: the account service's address,
    // read at each renewal.
    TokenStore(std::string file, std::function<std::string()> baseUrl);

    // Empty text: no error.
    std::string load();
    std::string save();
    // A token file that does not exist counts as deleted.
    std::string remove();
    // The access token, renewed first when it has expired; "no token" when
    // nobody is logged in.
    std::string token(std::string& access);
    bool isExpired() const;

    // Replaces the store by a token from the service and saves it.
    std::string replace(const JwtToken& token);
    // Replaces the store by an empty one (the file is left alone).
    void clear();
    JwtToken snapshot() const;

    // The clock in milliseconds since 1970; tests move it.
    std::function<int64_t()> now;

    static constexpr const char* noToken = "no token";

private:
    std::string renew();
    std::string saveLocked();
    void setExpiryTimes();

    const std::string file;
    const std::function<std::string()> baseUrl;
    mutable std::mutex mutex;
    std::condition_variable renewed;
    JwtToken current;
    bool renewing = false;
    uint64_t renewals = 0;
    std::string lastRenewalError;
};
} // namespace velk::installer
