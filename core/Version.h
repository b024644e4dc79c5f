#pragma once

namespace velk
{
// Version text of the velk library.
const char* libraryVersion();
}
