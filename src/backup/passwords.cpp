// Argon2id key derivation and AES-256-GCM sealing of the stored passwords, over libargon2 and
// OpenSSL.
#include "backup/passwords.h"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "util/base64.h"
#include "util/text.h"

namespace odk::backup {
namespace {

// Stored as `kdf` in every file written here; decrypt refuses any other value before any key is
// derived.
constexpr std::string_view kKdf = "argon2id";
// Sizes in bytes: a 16-byte salt and a 12-byte nonce are drawn fresh for each export, and the
// 16-byte GCM tag is appended to the ciphertext, so a sealed text is 16 bytes longer than its
// plain text.
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// The one answer to every failed opening, so the error never tells which part (passphrase, salt,
// costs, nonce or ciphertext) did not match.
constexpr std::string_view kWrongPassphrase =
    "Wrong passphrase: the passwords couldn't be unlocked.";

// Lets a Cipher free its OpenSSL context on every return path of gcm, seal and decrypt.
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// The newest OpenSSL error, or a fallback for calls that fail without queueing one.
std::string openssl_text(std::string_view fallback) {
  // ERR_get_error takes one queued code, and ERR_clear_error then empties the rest of the thread's
  // queue, so a later failure is not reported with an older error's text.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Wipes key material before its memory is given back.
struct KeyWipe {
  // A reference to the caller's array: declared after the key, the wipe is destroyed first and so
  // clears the key on every return, early ones included.
  std::array<unsigned char, 32>& key;
  ~KeyWipe() { OPENSSL_cleanse(key.data(), key.size()); }
};

// n bytes from OpenSSL's random generator; RAND_bytes answers 1 only on success, and the size is
// passed as int.
Result<std::string> random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return invalid(openssl_text("the random source failed"));
  return out;
}

// Only the field name goes into the error, never its contents.
Result<std::string> decode_field(std::string_view name, std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return invalid(fmt::format("`{}` is not valid Base64", name));
  return std::move(*bytes);
}

// One AES-256-GCM context for sealing or for opening. The setup takes two init calls because the
// IV length has to be set after the cipher is chosen and before the key and IV are given.
Result<Cipher> gcm(const std::array<unsigned char, 32>& key, std::string_view nonce, bool seal) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return invalid(openssl_text("the cipher could not be set up"));
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  const int ok = seal ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
                      : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (ok != 1 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                     static_cast<int>(nonce.size()), nullptr) != 1)
    return invalid(openssl_text("the cipher could not be set up"));
  const int keyed = seal ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv)
                         : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv);
  if (keyed != 1) return invalid(openssl_text("the cipher refused the key"));
  return ctx;
}

Result<std::string> seal(const std::array<unsigned char, 32>& key, std::string_view nonce,
                         std::string_view plain) {
  ODK_ASSIGN_OR_RETURN(Cipher ctx, gcm(key, nonce, true));
  // GCM output is as long as its input, so the buffer holds the ciphertext and, right after it,
  // the tag: 100 plain bytes give 116.
  std::string out(plain.size() + kTagBytes, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          dst + n + tail) != 1)
    return invalid(openssl_text("encryption failed"));
  // EncryptFinal adds no bytes for GCM, so n + tail equals the plain size and the result is the
  // ciphertext followed by the tag.
  out.resize(static_cast<size_t>(n + tail) + kTagBytes);
  return out;
}

Result<std::string> open_sealed(Cipher& ctx, std::string_view sealed) {
  // A text too short to hold a tag gets the same answer as any other failed check.
  if (sealed.size() < kTagBytes) return invalid(kWrongPassphrase);
  const std::string_view body = sealed.substr(0, sealed.size() - kTagBytes);
  // The last 16 bytes are the tag; they are copied into a string because the SET_TAG call takes a
  // writable pointer.
  std::string tag(sealed.substr(body.size()));
  std::string out(body.size() + kTagBytes, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n, &tail) != 1) {
    // The tag check happens in EVP_DecryptFinal_ex. On failure the queued OpenSSL error is dropped
    // and the partly opened bytes are wiped, so neither reaches the caller.
    ERR_clear_error();
    OPENSSL_cleanse(out.data(), out.size());
    return invalid(kWrongPassphrase);
  }
  // Trimmed to the plain length, dropping the 16 spare bytes.
  out.resize(static_cast<size_t>(n) + static_cast<size_t>(tail));
  return out;
}

// One list item is a two-element sequence [key, secret] of texts; any other shape or length is a
// YamlRead error at that node.
Result<SecretEntry> entry_from_yaml(const yaml::Node& node) {
  if (!node.is_sequence()) return yaml::invalid_type(node, "a tuple of size 2");
  if (node.items().size() != 2)
    return yaml::error_at(
        node, fmt::format("invalid length {}, expected a tuple of size 2", node.items().size()));
  SecretEntry entry;
  ODK_ASSIGN_OR_RETURN(entry.key, yaml::read_text(node.items()[0]));
  ODK_ASSIGN_OR_RETURN(entry.secret, yaml::read_text(node.items()[1]));
  return entry;
}

}  // namespace

// Both forms give the Invalid kind; the first keeps only the display text of another error, as
// app_folder_info does with a failed base folder.
AppError invalid(const AppError& error) { return AppError::invalid(error); }
AppError invalid(std::string_view message) { return AppError::invalid(std::string(message)); }

Result<std::optional<std::string>> export_passphrase(const std::optional<std::string>& passphrase) {
  // An empty passphrase counts as an absent one: the export then carries no passwords.
  if (!passphrase || passphrase->empty()) return std::optional<std::string>();
  size_t chars = 0;
  // Counts characters, not bytes: each decode_utf8 call moves pos past one character, so eight
  // two-byte letters count 8 and pass.
  for (size_t pos = 0; pos < passphrase->size(); ++chars) text::decode_utf8(*passphrase, pos);
  if (chars < kMinPassphraseChars)
    return invalid(fmt::format("Use a passphrase of at least {} characters.", kMinPassphraseChars));
  return passphrase;
}

Result<std::array<unsigned char, 32>> key_from(std::string_view passphrase, std::string_view salt,
                                               uint32_t m_cost, uint32_t t_cost, uint32_t p_cost) {
  // Argon2 error codes become Invalid errors with Argon2's own message. For the work cap, kMaxWork
  // is 8 × 19456 × 2 = 311296: memory at its cap of 155648 KiB allows 2 passes, and 3 already
  // fail.
  const auto refuse = [](int code) { return invalid(argon2_error_message(code)); };
  // The caps first: a cost too large to hold must not read as one too small.
  if (m_cost > kMaxMemoryCost || t_cost > kMaxTimeCost || p_cost > kMaxParallelism ||
      static_cast<uint64_t>(m_cost) * t_cost > kMaxWork)
    return invalid(fmt::format(
        "The passwords file asks for a costlier key derivation ({} KiB of memory, {} passes, {} "
        "lanes) than this program allows (at most {} KiB, {} passes, {} lanes, and {} KiB times "
        "passes).",
        m_cost, t_cost, p_cost, kMaxMemoryCost, kMaxTimeCost, kMaxParallelism, kMaxWork));
  // Below the caps: Argon2's own lower limits, checked here so that nothing is derived in vain.
  if (m_cost < ARGON2_MIN_MEMORY || static_cast<uint64_t>(m_cost) < 8ull * p_cost)
    return refuse(ARGON2_MEMORY_TOO_LITTLE);
  if (t_cost < ARGON2_MIN_TIME) return refuse(ARGON2_TIME_TOO_SMALL);
  if (p_cost < ARGON2_MIN_LANES) return refuse(ARGON2_LANES_TOO_FEW);

  std::array<unsigned char, 32> key{};
  // The inputs are copied because argon2_context takes writable pointers. Only the passphrase copy
  // holds a secret, and it is wiped right after the derivation, whether or not the derivation
  // succeeds.
  std::string password(passphrase);
  std::string salt_copy(salt);
  argon2_context ctx{};
  ctx.out = key.data();
  ctx.outlen = static_cast<uint32_t>(key.size());
  ctx.pwd = reinterpret_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = reinterpret_cast<uint8_t*>(salt_copy.data());
  ctx.saltlen = static_cast<uint32_t>(salt_copy.size());
  ctx.m_cost = m_cost;
  ctx.t_cost = t_cost;
  ctx.lanes = p_cost;
  // The thread count does not change the key; it only bounds how many threads the derivation uses.
  ctx.threads = std::min<uint32_t>(p_cost, 4);
  // Version and type are fixed, so only the stored costs and the salt differ between files.
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  OPENSSL_cleanse(password.data(), password.size());
  // On failure the output array is wiped as well, so no partial key is left behind.
  if (rc != ARGON2_OK) {
    OPENSSL_cleanse(key.data(), key.size());
    return refuse(rc);
  }
  return key;
}

Result<EncryptedPasswords> encrypt(const std::vector<SecretEntry>& entries,
                                   std::string_view passphrase, uint32_t m_cost, uint32_t t_cost,
                                   uint32_t p_cost) {
  // A fresh salt and nonce for each call, so two exports under the same passphrase get a different
  // key and nonce.
  ODK_ASSIGN_OR_RETURN(std::string salt, random_bytes(kSaltBytes));
  ODK_ASSIGN_OR_RETURN(std::string nonce, random_bytes(kNonceBytes));
  ODK_ASSIGN_OR_RETURN(auto key, key_from(passphrase, salt, m_cost, t_cost, p_cost));
  // From here every return, early ones included, clears the key.
  KeyWipe wipe{key};
  ODK_ASSIGN_OR_RETURN(std::string plain, render_password_list(entries));
  // The plain list is wiped before the sealing result is looked at, so it is cleared on success
  // and on failure alike.
  auto sealed = seal(key, nonce, plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!sealed.ok()) return std::move(sealed).error();
  EncryptedPasswords out;
  out.kdf = std::string(kKdf);
  out.m_cost = m_cost;
  out.t_cost = t_cost;
  out.p_cost = p_cost;
  out.salt = base64::encode(salt);
  out.nonce = base64::encode(nonce);
  out.ciphertext = base64::encode(*sealed);
  return out;
}

Result<std::vector<SecretEntry>> decrypt(const EncryptedPasswords& sealed,
                                         std::string_view passphrase) {
  // The kdf is checked first, so an unknown one costs no derivation.
  if (sealed.kdf != kKdf) return invalid(fmt::format("unknown key derivation '{}'", sealed.kdf));
  ODK_ASSIGN_OR_RETURN(std::string salt, decode_field("salt", sealed.salt));
  // The stored costs are used as they are; key_from rejects any above the caps before Argon2 runs.
  ODK_ASSIGN_OR_RETURN(auto key,
                       key_from(passphrase, salt, sealed.m_cost, sealed.t_cost, sealed.p_cost));
  KeyWipe wipe{key};
  ODK_ASSIGN_OR_RETURN(std::string nonce, decode_field("nonce", sealed.nonce));
  // Only 12-byte nonces are accepted, the size encrypt writes.
  if (nonce.size() != kNonceBytes) return invalid("damaged passwords file");
  ODK_ASSIGN_OR_RETURN(Cipher ctx, gcm(key, nonce, false));
  ODK_ASSIGN_OR_RETURN(std::string body, decode_field("ciphertext", sealed.ciphertext));
  ODK_ASSIGN_OR_RETURN(std::string plain, open_sealed(ctx, body));
  // A UTF-8 failure wipes the opened text before returning.
  if (!text::is_valid_utf8(plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return invalid("the opened passwords are not valid UTF-8");
  }
  auto entries = parse_password_list(plain);
  // The entries are built from the text before it is wiped; the returned strings are separate from
  // `plain`.
  OPENSSL_cleanse(plain.data(), plain.size());
  return entries;
}

// Keys are written in the same order in which encrypted_from_yaml lists them.
yaml::Node to_yaml(const EncryptedPasswords& sealed) {
  yaml::Node out = yaml::Node::mapping();
  out.add("kdf", yaml::Node::text(sealed.kdf));
  out.add("mCost", yaml::Node::unsigned_integer(sealed.m_cost));
  out.add("tCost", yaml::Node::unsigned_integer(sealed.t_cost));
  out.add("pCost", yaml::Node::unsigned_integer(sealed.p_cost));
  out.add("salt", yaml::Node::text(sealed.salt));
  out.add("nonce", yaml::Node::text(sealed.nonce));
  out.add("ciphertext", yaml::Node::text(sealed.ciphertext));
  return out;
}

Result<EncryptedPasswords> encrypted_from_yaml(const yaml::Node& node) {
  constexpr std::string_view kKeys[] = {"kdf",  "mCost", "tCost",     "pCost",
                                        "salt", "nonce", "ciphertext"};
  // Keys outside kKeys are skipped, and the record must pass r.finish() before the value is
  // returned.
  yaml::Record r(node, "struct EncryptedPasswords", kKeys, yaml::UnknownKeys::kSkip);
  EncryptedPasswords out;
  out.kdf = r.required("kdf", yaml::read_text);
  out.m_cost = r.required("mCost", yaml::read_u32);
  out.t_cost = r.required("tCost", yaml::read_u32);
  out.p_cost = r.required("pCost", yaml::read_u32);
  out.salt = r.required("salt", yaml::read_text);
  out.nonce = r.required("nonce", yaml::read_text);
  out.ciphertext = r.required("ciphertext", yaml::read_text);
  ODK_TRY(r.finish());
  return out;
}

// The plain text that gets sealed is a mapping with `entries`, a list of [key, secret] pairs in
// the given order.
Result<std::string> render_password_list(const std::vector<SecretEntry>& entries) {
  yaml::Node list = yaml::Node::sequence();
  for (const SecretEntry& e : entries)
    list.push(yaml::Node::sequence({yaml::Node::text(e.key), yaml::Node::text(e.secret)}));
  yaml::Node root = yaml::Node::mapping();
  root.add("entries", std::move(list));
  return yaml::write(root);
}

Result<std::vector<SecretEntry>> parse_password_list(std::string_view text) {
  // The reverse of render_password_list; a YAML parse failure returns before the record is read.
  ODK_ASSIGN_OR_RETURN(yaml::Node root, yaml::parse(text));
  constexpr std::string_view kKeys[] = {"entries"};
  yaml::Record r(root, "struct PasswordList", kKeys, yaml::UnknownKeys::kSkip);
  auto entries = r.required(
      "entries", [](const yaml::Node& n) { return yaml::read_list(n, entry_from_yaml); });
  ODK_TRY(r.finish());
  return entries;
}

}  // namespace odk::backup
