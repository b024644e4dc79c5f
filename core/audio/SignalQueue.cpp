/*
 * Instantiates the block queue for single- and double-precision real samples.
 */
#include "core/audio/SignalQueue.h"

namespace velk::audio
{
template class SignalQueue<Signal32>;
template class SignalQueue<Signal64>;
} // namespace velk::audio
