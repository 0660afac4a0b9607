#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "system/sha256.h"

namespace Vantrell {

struct Sha256::State {
  CC_SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { CC_SHA256_Init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const char> bytes) {
  // CommonCrypto takes 32-bit lengths.
  constexpr std::size_t kMaximumPiece = std::numeric_limits<CC_LONG>::max();
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaximumPiece);
    CC_SHA256_Update(&state_->context, bytes.data(), static_cast<CC_LONG>(piece));
    bytes = bytes.subspan(piece);
  }
}

std::string Sha256::FinishHex() {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256_Final(digest, &state_->context);
  return HexDigits(digest);
}

}  // namespace Vantrell
