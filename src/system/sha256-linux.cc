#include <openssl/evp.h>

#include <new>

#include "base/failure.h"
#include "system/sha256.h"
#include "system/shared_library.h"

namespace Vantrell {
namespace {

// libcrypto is loaded when the first digest is made (see system/shared_library.h).
struct Crypto {
  decltype(&EVP_MD_CTX_new) MD_CTX_new;
  decltype(&EVP_MD_CTX_free) MD_CTX_free;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) DigestInit_ex;
  decltype(&EVP_DigestUpdate) DigestUpdate;
  decltype(&EVP_DigestFinal_ex) DigestFinal_ex;
};

Crypto LoadCrypto() {
  const SharedLibrary library("libcrypto.so.3", FailureType::kCryptographicException);
  Crypto crypto{};
  library.Resolve("EVP_MD_CTX_new", crypto.MD_CTX_new);
  library.Resolve("EVP_MD_CTX_free", crypto.MD_CTX_free);
  library.Resolve("EVP_sha256", crypto.sha256);
  library.Resolve("EVP_DigestInit_ex", crypto.DigestInit_ex);
  library.Resolve("EVP_DigestUpdate", crypto.DigestUpdate);
  library.Resolve("EVP_DigestFinal_ex", crypto.DigestFinal_ex);
  return crypto;
}

const Crypto& Evp() {
  static const Crypto crypto = LoadCrypto();
  return crypto;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() {
    if (context != nullptr) {
      Evp().MD_CTX_free(context);
    }
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = Evp().MD_CTX_new();
  if (state_->context == nullptr) {
    throw std::bad_alloc();
  }
  if (Evp().DigestInit_ex(state_->context, Evp().sha256(), nullptr) != 1) {
    throw Failure(FailureType::kCryptographicException, "SHA-256 is not available from libcrypto");
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const char> bytes) {
  if (Evp().DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
    throw Failure(FailureType::kCryptographicException, "SHA-256 computation failed");
  }
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (Evp().DigestFinal_ex(state_->context, digest, &length) != 1) {
    throw Failure(FailureType::kCryptographicException, "SHA-256 computation failed");
  }
  return HexDigits(std::span<const unsigned char>(digest, length));
}

}  // namespace Vantrell
