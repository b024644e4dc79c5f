// The core's test processors (custom data, empty slots), built into the
// interface tests as well.
#include "core/tests/support/TestProcessors.cpp"
