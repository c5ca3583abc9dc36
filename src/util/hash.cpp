// Digests and UUIDs over OpenSSL.
#include "util/hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace odk::hash {

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string format_uuid(const UuidBytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(36, '-');
  size_t at = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // the hyphen stays
    out[at++] = kDigits[b[i] >> 4];
    out[at++] = kDigits[b[i] & 0x0F];
  }
  return out;
}

std::string uuid_v4() {
  UuidBytes b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return format_uuid(b);
}

namespace {

// SHA-1 as fetched once: SHA1() looks the algorithm up again on every call, which costs more than
// digesting a short name. A wrong id would misfile rows, so a missing digest is fatal.
const EVP_MD* sha1() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (md == nullptr) std::abort();
  return md;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext new_context() {
  DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) std::abort();
  return ctx;
}

// One context per thread for the digests themselves.
EVP_MD_CTX* scratch() {
  thread_local const DigestContext ctx = new_context();
  return ctx.get();
}

void check(int done) {
  if (done != 1) std::abort();
}

void start_digest(EVP_MD_CTX* ctx, const UuidBytes& ns) {
  check(EVP_DigestInit_ex2(ctx, sha1(), nullptr));
  check(EVP_DigestUpdate(ctx, ns.data(), ns.size()));
}

// Adds `rest` to the digest in `ctx` and forms the UUID from its first 16 bytes.
std::string finish_uuid(EVP_MD_CTX* ctx, std::string_view rest) {
  check(EVP_DigestUpdate(ctx, rest.data(), rest.size()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(ctx, digest, &size));
  if (size < 16) std::abort();
  UuidBytes b{};
  std::copy(digest, digest + 16, b.begin());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return format_uuid(b);
}

}  // namespace

struct UuidV5Names::Digest {
  DigestContext ctx = new_context();
};

UuidV5Names::UuidV5Names(const UuidBytes& ns, std::string_view start)
    : start_(std::make_unique<Digest>()) {
  start_digest(start_->ctx.get(), ns);
  check(EVP_DigestUpdate(start_->ctx.get(), start.data(), start.size()));
}

UuidV5Names::~UuidV5Names() = default;

std::string UuidV5Names::of(std::string_view rest) const {
  EVP_MD_CTX* ctx = scratch();
  check(EVP_MD_CTX_copy_ex(ctx, start_->ctx.get()));
  return finish_uuid(ctx, rest);
}

}  // namespace odk::hash
