// The stored passwords inside a backup archive: the passphrase rule, the Argon2id key, the
// AES-256-GCM sealing of the secret list (passwords.yaml) and the error wrapper of the backup
// module. Everything here keeps no state and takes no lock; any thread may call it. Neither a
// passphrase, a key nor a secret ever appears in an error text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secrets.h"
#include "util/error.h"
#include "util/yaml.h"

namespace odk::backup {

// One secret as the archive carries it: the stored-secret key ("imap:…", "statement:…:…") and the
// stored text.
using SecretEntry = config::StoredSecret;

// The content of passwords.yaml. The costs are used as stored, so files written with other costs
// still open.
struct EncryptedPasswords {
  std::string kdf;         // `kdf`, "argon2id"
  uint32_t m_cost = 0;     // `mCost`, memory in KiB
  uint32_t t_cost = 0;     // `tCost`, passes
  uint32_t p_cost = 0;     // `pCost`, lanes
  std::string salt;        // `salt`, Base64
  std::string nonce;       // `nonce`, Base64
  std::string ciphertext;  // `ciphertext`, Base64 of the sealed text followed by its 16-byte tag

  bool operator==(const EncryptedPasswords&) const = default;
};

inline constexpr uint32_t kMemoryCost = 19456;
inline constexpr uint32_t kTimeCost = 2;
inline constexpr uint32_t kParallelism = 1;
inline constexpr size_t kMinPassphraseChars = 8;

// Upper bounds on the costs of a file being read, so that a damaged or hostile file fails with an
// error instead of holding the machine for minutes: eight times what this program writes, for
// memory, passes and lanes each and for memory times passes together.
inline constexpr uint32_t kMaxMemoryCost = 8 * kMemoryCost;
inline constexpr uint32_t kMaxTimeCost = 8 * kTimeCost;
inline constexpr uint32_t kMaxParallelism = 8 * kParallelism;
inline constexpr uint64_t kMaxWork = 8ull * kMemoryCost * kTimeCost;

// The Invalid error carrying the display text of `error`, or the given message.
AppError invalid(const AppError& error);
AppError invalid(std::string_view message);

// The export's passphrase rule: absent or empty gives none (no passwords); otherwise the
// passphrase exactly as typed when it has at least 8 Unicode characters, else Invalid
// "Use a passphrase of at least 8 characters.".
Result<std::optional<std::string>> export_passphrase(const std::optional<std::string>& passphrase);

// The 32-byte Argon2id (version 0x13) key of the passphrase's UTF-8 bytes and the salt. Costs
// above the bounds above fail with "The passwords file asks for a costlier key derivation …",
// whatever else is wrong with them; costs below Argon2's limits (memory below 8 or 8 × lanes, no
// pass, no lane) fail with Argon2's own text ("Memory cost is too small", …); so does a salt
// shorter than 8 bytes. All failures are Invalid.
Result<std::array<unsigned char, 32>> key_from(std::string_view passphrase, std::string_view salt,
                                               uint32_t m_cost, uint32_t t_cost, uint32_t p_cost);

// Seals the entries (in their order) under a key derived from the passphrase with a fresh random
// salt and nonce; the export uses the standard costs above.
Result<EncryptedPasswords> encrypt(const std::vector<SecretEntry>& entries,
                                   std::string_view passphrase, uint32_t m_cost = kMemoryCost,
                                   uint32_t t_cost = kTimeCost, uint32_t p_cost = kParallelism);

// The entries in their stored order. Invalid "unknown key derivation '{kdf}'", the Base64 or
// Argon2 text, "damaged passwords file" (a nonce of other than 12 bytes), "Wrong passphrase: the
// passwords couldn't be unlocked." (any failed tag check: wrong passphrase, altered salt, costs,
// nonce or ciphertext), the UTF-8 check's text; YamlRead when the opened text is not a list.
Result<std::vector<SecretEntry>> decrypt(const EncryptedPasswords& sealed,
                                         std::string_view passphrase);

// The YAML forms. Reading needs all seven keys (the plain list needs `entries`, each entry a
// sequence of exactly two texts) and ignores other keys; failures are YamlRead errors.
yaml::Node to_yaml(const EncryptedPasswords& sealed);
Result<EncryptedPasswords> encrypted_from_yaml(const yaml::Node& node);
Result<std::string> render_password_list(const std::vector<SecretEntry>& entries);
Result<std::vector<SecretEntry>> parse_password_list(std::string_view text);

}  // namespace odk::backup
