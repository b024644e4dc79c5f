#pragma once

// Calls from the page: {"id": <number>, "method": <name>, "args": [...]},
// answered with {"id", "ok", "result"} or {"id", "ok": false, "error"}.

#include "installer/backend/util/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::installer
{
struct BridgeCall
{
    int64_t id = 0;
    std::string method;
    Json args = Json::array();
};

struct BridgeReply
{
    std::optional<int64_t> id; // none when the call named none
    bool ok = false;
    OrderedJson result;
    std::string error;
};

// The call, or a failed reply saying why (with the call's id when it has one).
std::optional<BridgeCall> decodeCall(std::string_view text, BridgeReply& failure);
std::string encodeReply(const BridgeReply& reply);
} // namespace velk::installer
