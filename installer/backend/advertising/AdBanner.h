#pragma once

// The advertising box: its description file fetched, checked and handed to
// the page with the event "adBanner".

#include "installer/backend/model/Records.h"
#include "installer/backend/rt/Events.h"

#include <optional>
#include <string>

namespace velk::installer
{
// The four members of a description (other members ignored, wrong types
// counted as absent); nothing when the text is not JSON (with the reason)
// or holds no object.
std::optional<AdBannerRecord> decodeAdBanner(const std::string& body, std::string& error);

// The first empty field, or an image or button address that is not http or
// https, logged as "AdBanner field <name> is ..."; empty text when sound.
std::string verifyJsonResponse(const AdBannerRecord& banner);

// Fetches, checks and sends; an empty address does nothing.
void fetchAdBanner(const std::string& address, Events& events);
} // namespace velk::installer
