#pragma once
// Random version-4 UUIDs in their 36-character text form (lower-case hexadecimal, groups 8-4-4-4-12).
#include <stdexcept>
#include <string>

namespace util {

// The secure random source failed.
class RandomError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws RandomError when the random source fails.
std::string NewUUIDv4();

}  // namespace util
