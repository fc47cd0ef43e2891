// A configuration from TOML text, read the way the daemon reads its file (bindings and rules
// resolved on the current keyboard layout). A text that does not read fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "src/config/config.h"
#include "src/config/inner_config.h"

namespace lumvik::test {

inline config::Config config_of(std::string_view text = "") {
  auto inner = config::InnerConfig::parse_config_with_virtual_keys(text);
  EXPECT_TRUE(inner.has_value()) << (inner ? std::string() : inner.error().to_string()) << "\n" << text;
  return config::Config(inner ? std::move(*inner) : config::InnerConfig{});
}

}  // namespace lumvik::test
