// The effect module loaded by the standalone host, as every shell test
// drives it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "standalone/host.h"

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : host(standalone::load_module(standalone::default_module_path())) {}

  void expect_balanced() {
    std::string why;
    EXPECT_TRUE(host.balanced(&why)) << why;
  }

  standalone::Host host;
};
