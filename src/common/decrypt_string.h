#pragma once
// Opens a credential that the browser application encrypted: hexadecimal text (either letter case) of a
// 12-byte nonce followed by the AES-256-GCM ciphertext with its 16-byte tag, no additional data.
#include <string>
#include <string_view>

namespace util {

// The plain text; throws std::runtime_error when the text is not hexadecimal, too short, or does not
// authenticate under `key` (32 bytes).
std::string DecryptString(std::string_view encrypted, std::string_view key);

}  // namespace util
