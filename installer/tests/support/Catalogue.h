/*
 * Builds the product service's nested answer in memory, so that a test can choose its size freely.
 * Ids, titles and addresses come from the loop counters alone, which makes two calls with the same
 * counts give equal JSON.
 */
#pragma once

// A catalogue answer of the product service with `products` products, each
// with `versions` versions (newest first) of three installers (Win64, MacOS,
// Win32): its flattened list holds 3 records per product.

#include "installer/backend/util/Json.h"

#include <string>

namespace velk::installer::testing
{
inline Json syntheticCatalogue(int products, int versions)
{
    // Made an array explicitly: with zero products the answer then holds an empty list, where a
    // default Json would be null.
    Json list = Json::array();
    for (int p = 0; p < products; ++p)
    {
        Json all = Json::array();
        for (int v = 0; v < versions; ++v)
        {
            Json installers = Json::array();
            // For product 1 at v = 0 of 3 versions the Win64 record gets id "1-0-Win64" and title
            // "Velk Digital Tool 3.0.1". The major number falls as v rises, which gives the
            // newest-first order. The download address leaves v out, so a product's versions share
            // it.
            for (const char* os : {"Win64", "MacOS", "Win32"})
                installers.push_back({{"id", std::to_string(p) + "-" + std::to_string(v) + "-" + os},
                                      {"title", "Velk Digital Tool " + std::to_string(versions - v) + ".0." +
                                                    std::to_string(p)},
                                      {"os", os},
                                      {"description", std::string(os) + " installer"},
                                      {"downloadURL", "https://dl.example.org/" + std::to_string(p) + "/" + os}});
            all.push_back({{"userGuides", {{{"pdf", {{"data", {{"attributes", {{"url", "/uploads/g.pdf"}}}}}}}}}},
                           {"installer", installers}});
        }
        // Even products are Applications and odd ones Plug-ins, so two products are enough to have
        // both categories.
        list.push_back({{"id", std::to_string(p)},
                        {"attributes",
                         {{"title", "Tool " + std::to_string(p)},
                          {"description", "A product of the maker's with a description of some length."},
                          {"slug", "tool-" + std::to_string(p)},
                          {"icon", {{"data", {{"attributes", {{"url", "/uploads/icon.png"}}}}}}},
                          {"category", {{"data", {{"attributes", {{"name", p % 2 ? "Plug-ins" : "Applications"}}}}}}},
                          {"versions", all}}}});
    }
    return Json{{"data", {{"products", {{"data", list}}}}}};
}
} // namespace velk::installer::testing
