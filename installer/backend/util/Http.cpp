#include "installer/backend/util/Http.h"

#include "installer/backend/util/Json.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

namespace velk::installer
{
namespace
{
std::atomic<long> g_connectMs{HttpLimits{}.connectMs};
std::atomic<long> g_totalMs{HttpLimits{}.totalMs};

struct Collected
{
    HttpResponse* response;
    const HttpRequest* request;
    CURL* curl;
    size_t limit;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* collected = static_cast<Collected*>(user);
    const size_t bytes = size * count;
    auto& body = collected->response->body;
    curl_off_t announced = -1;
    if (body.empty())
        curl_easy_getinfo(collected->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (body.size() + bytes > collected->limit || (announced > 0 && size_t(announced) > collected->limit))
    {
        collected->tooLarge = true;
        return 0; // ends the transfer
    }
    if (const auto& progress = collected->request->onProgress)
    {
        curl_off_t total = -1;
        curl_easy_getinfo(collected->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (body.empty() && total > 0 && size_t(total) <= collected->limit)
            body.reserve(size_t(total));
        body.append(data, bytes);
        progress(body.size(), int64_t(total));
        return bytes;
    }
    body.append(data, bytes);
    return bytes;
}

size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* collected = static_cast<Collected*>(user);
    const size_t bytes = size * count;
    std::string line(data, bytes);
    auto& response = *collected->response;
    if (line.rfind("HTTP/", 0) == 0)
    {
        // A new status line (after 100 Continue): the headers start again.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        response.statusLine = line;
        const auto space = line.find(' ');
        response.reason = space == std::string::npos ? std::string() : line.substr(space + 1);
        response.headerText.clear();
    }
    else if (response.headerText.size() + bytes <= 64 * 1024)
        response.headerText += line;
    return bytes;
}

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

HttpLimits httpLimits()
{
    return {g_connectMs.load(), g_totalMs.load()};
}

void setHttpLimits(HttpLimits limits)
{
    g_connectMs = limits.connectMs;
    g_totalMs = limits.totalMs;
}

HttpResult httpSend(const HttpRequest& request)
{
    initialiseOnce();
    HttpResult result;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
    {
        result.error = "the HTTP client could not be made";
        return result;
    }
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);

    CURL* c = curl.get();
    Collected collected{&result.response, &request, c, request.maxBody > 0 ? request.maxBody : maxBodyBytes};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, g_connectMs.load());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.totalMs >= 0 ? request.totalMs : g_totalMs.load());
    if (request.totalMs == 0)
    {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST")
    {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const CURLcode code = curl_easy_perform(c);
    if (collected.tooLarge)
    {
        result.tooLarge = true;
        result.error = "the reply from " + request.url + " is larger than " + std::to_string(collected.limit) + " bytes";
        return result;
    }
    if (code != CURLE_OK)
    {
        result.error = request.method + " " + request.url + ": " + (errorText[0] != 0 ? errorText : curl_easy_strerror(code));
        return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.response.status);
    result.ok = true;
    return result;
}

std::string formField(const std::string& name, const std::string& value)
{
    std::string out;
    auto put = [&out](const std::string& text) {
        static const char* hex = "0123456789ABCDEF";
        for (const unsigned char c : text)
        {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                out += char(c);
            else if (c == ' ')
                out += '+';
            else
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    };
    put(name);
    out += '=';
    put(value);
    return out;
}
} // namespace velk::installer
