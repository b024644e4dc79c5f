// The loadable module's one entry: the host fills its collection with it.

#include "PlugIns/Transfer/Source/TransferDescribe.h"

extern "C" __attribute__((visibility("default"))) velk::audiosuite::Result
GetEffectDescriptions(velk::audiosuite::Collection* collection)
{
    return velk::describeTransfer(collection);
}
