#pragma once

// The one HTTP client of the manager: http and https only, certificates
// verified, no redirects followed, every request bounded in time and size.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velk::installer
{
struct HttpRequest
{
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    // The largest body taken (larger ones fail the request); 0: 8 MiB.
    size_t maxBody = 0;
    // The whole request's limit: -1 the shared one; 0 none, but a transfer
    // that moves nothing for 60 s ends.
    long totalMs = -1;
    // Told the body's size so far and the announced length (-1 unknown).
    std::function<void(size_t received, int64_t total)> onProgress;
};

struct HttpResponse
{
    long status = 0;
    std::string statusLine; // "HTTP/1.1 401 Unauthorized"
    std::string reason;     // "401 Unauthorized"
    std::string headerText; // the header lines as received
    std::string body;
};

struct HttpResult
{
    bool ok = false;   // a response arrived (any status)
    std::string error; // why not
    bool tooLarge = false; // the body is larger than the request takes
    HttpResponse response;
};

struct HttpLimits
{
    long connectMs = 10000;
    long totalMs = 30000;
};

// The limits every request uses; tests shorten them.
HttpLimits httpLimits();
void setHttpLimits(HttpLimits limits);

HttpResult httpSend(const HttpRequest& request);

// application/x-www-form-urlencoded text of one field.
std::string formField(const std::string& name, const std::string& value);
} // namespace velk::installer
