#pragma once
// Precompiled for the unit tests: the core library's headers and the test framework.
#include "core_pch.h"
#include <gtest/gtest.h>
