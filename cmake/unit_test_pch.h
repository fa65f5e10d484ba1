#pragma once
// Precompiled for the unit tests: the core library's headers and the test framework.
#include <gtest/gtest.h>
#include "core_pch.h"
