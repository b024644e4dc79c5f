// The tests' precompiled headers: the libraries' ones and the test framework.
#pragma once

#include "juce/Precompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
