#include "installer/backend/Bridge.h"

namespace velk::installer
{
std::optional<BridgeCall> decodeCall(std::string_view text, BridgeReply& failure)
{
    failure = BridgeReply{};
    std::string why;
    const auto parsed = parseBounded(text, why);
    if (!parsed || !parsed->is_object())
    {
        failure.error = "The call is not a JSON object" + (why.empty() ? std::string() : ": " + why);
        return std::nullopt;
    }
    const auto id = integerOf(*parsed, "id");
    failure.id = id;
    if (!id)
    {
        failure.error = "The call has no id.";
        return std::nullopt;
    }
    BridgeCall call;
    call.id = *id;
    call.method = textOf(*parsed, "method");
    if (call.method.empty())
    {
        failure.error = "The call names no operation.";
        return std::nullopt;
    }
    if (parsed->contains("args"))
    {
        const auto& args = (*parsed)["args"];
        if (!args.is_array())
        {
            failure.error = "The arguments of " + call.method + " are not a list.";
            return std::nullopt;
        }
        call.args = args;
    }
    return call;
}

std::string encodeReply(const BridgeReply& reply)
{
    OrderedJson out;
    out["id"] = reply.id ? OrderedJson(*reply.id) : OrderedJson(nullptr);
    out["ok"] = reply.ok;
    if (reply.ok)
        out["result"] = reply.result;
    else
        out["error"] = reply.error;
    return dumpSafe(out);
}
} // namespace velk::installer
