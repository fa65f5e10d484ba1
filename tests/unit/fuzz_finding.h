#pragma once
// The inputs of fuzzing findings kept as fixtures in tests/unit/fuzz_findings/ (the tests run in tests/unit).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// The finding's bytes less the first `selector_bytes`, with which the fuzz target chose the form of its input.
inline std::string FuzzFinding(const char* name, size_t selector_bytes) {
  std::ifstream file(std::string("fuzz_findings/") + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_GT(bytes.size(), selector_bytes) << name;
  return bytes.size() > selector_bytes ? bytes.substr(selector_bytes) : std::string();
}

}  // namespace test_support
