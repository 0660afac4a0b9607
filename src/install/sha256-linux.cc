/*
 * Computes a SHA-256 digest incrementally through libcrypto: construction starts it, Update adds
 * bytes in order, and FinishHex ends it.
 */
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "install/sha256.h"

namespace Vantrell {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) {
    throw std::bad_alloc();
  }
  // A throw here still frees the context, because state_ is already built and its destructor runs.
  if (EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const char> bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("SHA-256 computation failed");
  }
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalizing ends the digest, so no Update may follow; length becomes 32 for SHA-256.
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    throw std::runtime_error("SHA-256 computation failed");
  }
  return HexDigits(std::span<const unsigned char>(digest, length));
}

}  // namespace Vantrell
