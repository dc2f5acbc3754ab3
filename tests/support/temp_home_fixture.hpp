#pragma once

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace tarnwick::testing {

// A fixture whose every test has its own settings and cache home.
class TempHomeTest : public ::testing::Test, public TempHome {};

}  // namespace tarnwick::testing
