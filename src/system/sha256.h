#pragma once

// SHA-256 of a byte stream fed in pieces, as it arrives (OpenSSL's libcrypto on Linux, CommonCrypto
// on macOS). The digest is handed out once, as 64 lower-case hexadecimal digits.

#include <memory>
#include <span>
#include <string>

namespace Vantrell {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const char> bytes);
  // Ends the computation; Update must not be called afterwards.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "0123456789abcdef" digits of the bytes, two per byte.
std::string HexDigits(std::span<const unsigned char> bytes);

}  // namespace Vantrell
