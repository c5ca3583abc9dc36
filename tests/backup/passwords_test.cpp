/*
 * Tests the passphrase sealing of saved secrets. encrypt turns a list of SecretEntry pairs into an
 * EncryptedPasswords record that holds Argon2id costs, salt, nonce and ciphertext as Base64, and
 * decrypt reverses it with the same passphrase. Further tests cover key_from's cost checks,
 * export_passphrase's length rule, and the YAML forms of both the sealed record and the plain pair
 * list. Most tests share one record built by sealed_sample, and every case that alters it works on
 * a copy.
 */
#include "backup/passwords.h"

#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/hash.h"

namespace odk::backup {
namespace {

constexpr std::string_view kPass = "correct horse";
// The exact text decrypt gives whenever authentication fails, whether the passphrase, a salt or
// nonce bit, the time cost or the ciphertext differs.
constexpr std::string_view kWrong = "Wrong passphrase: the passwords couldn't be unlocked.";

// Each entry stresses the encoding: spaces in a secret, colons with non-ASCII text, and an empty
// secret. Order matters, since the round-trip compares whole vectors.
std::vector<SecretEntry> sample_entries() {
  return {{"imap:acc-1", "app password with spaces"},
          {"statement:acc-1:snd-2", "pa:ss:wörd ✓"},
          {"imap:acc-2", ""}};
}

// One sealed file shared by the tests that alter it, so that Argon2 runs once for its making.
const EncryptedPasswords& sealed_sample() {
  // Dereferencing assumes encrypt succeeds. The function-local static is built on the first call
  // and reused by every later test in the process.
  static const EncryptedPasswords sealed = *encrypt(sample_entries(), kPass);
  return sealed;
}

// Decodes, toggles the lowest bit of one byte and encodes again. The index is taken modulo the
// decoded length, so any index lands inside: byte 3 of a 16-byte salt flips its fourth byte. The
// decoded input must be non-empty.
std::string flip_bit(const std::string& b64, size_t byte) {
  std::string raw = *base64::decode(b64);
  raw[byte % raw.size()] ^= 0x01;
  return base64::encode(raw);
}

TEST(Passwords, RoundTripKeepsEntriesAndOrder) {
  const auto& sealed = sealed_sample();
  // These are the values encrypt writes when no costs are given: 19456 KiB of memory, two passes,
  // one lane, a 16-byte salt and a 12-byte nonce.
  EXPECT_EQ(sealed.kdf, "argon2id");
  EXPECT_EQ(sealed.m_cost, 19456u);
  EXPECT_EQ(sealed.t_cost, 2u);
  EXPECT_EQ(sealed.p_cost, 1u);
  EXPECT_EQ(base64::decode(sealed.salt)->size(), 16u);
  EXPECT_EQ(base64::decode(sealed.nonce)->size(), 12u);
  auto back = decrypt(sealed, kPass);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, sample_entries());
  // The secrets never stand in the file in the clear.
  auto yaml_text = yaml::write(to_yaml(sealed));
  ASSERT_TRUE(yaml_text.ok());
  EXPECT_EQ(yaml_text->find("app password"), std::string::npos);
}

TEST(Passwords, EmptyListSealsAndOpens) {
  // Sealing nothing must still open to an empty list rather than fail.
  auto sealed = encrypt({}, kPass);
  ASSERT_TRUE(sealed.ok());
  auto back = decrypt(*sealed, kPass);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_TRUE(back->empty());
}

TEST(Passwords, EveryExportDrawsNewSaltAndNonce) {
  // Salt and nonce are drawn afresh per call, so the same entries and passphrase give a record
  // that differs from the shared one in all three encoded fields.
  auto again = encrypt(sample_entries(), kPass);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->salt, sealed_sample().salt);
  EXPECT_NE(again->nonce, sealed_sample().nonce);
  EXPECT_NE(again->ciphertext, sealed_sample().ciphertext);
}

TEST(Passwords, PassphraseIsUsedExactlyAsTyped) {
  // Blanks before and after the passphrase are part of the key input, so the trimmed text fails
  // with the generic wrong-passphrase message.
  auto sealed = encrypt(sample_entries(), "  padded pass  ");
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(decrypt(*sealed, "  padded pass  ").ok());
  auto trimmed = decrypt(*sealed, "padded pass");
  ASSERT_FALSE(trimmed.ok());
  EXPECT_EQ(trimmed.error().display(), kWrong);
}

TEST(Passwords, DecryptFailuresName) {
  // Changes the cipher detects all read as a wrong passphrase: salt, time cost, nonce or
  // ciphertext bits, or a too-short ciphertext. Format problems get their own messages instead.
  // The kdf name is compared case-sensitively, "AB==" is refused because its unused trailing bits
  // are not zero, and a 7-byte salt falls below Argon2's 8-byte minimum.
  const EncryptedPasswords base = sealed_sample();
  struct Case {
    const char* name;
    void (*change)(EncryptedPasswords&);
    std::string_view passphrase;
    std::string message;
  } cases[] = {
      {"wrong passphrase", [](EncryptedPasswords&) {}, "incorrect horse", std::string(kWrong)},
      {"kdf differs in case", [](EncryptedPasswords& e) { e.kdf = "Argon2id"; }, kPass,
       "unknown key derivation 'Argon2id'"},
      {"salt not Base64", [](EncryptedPasswords& e) { e.salt = "%%%"; }, kPass,
       "`salt` is not valid Base64"},
      {"salt with stray bits", [](EncryptedPasswords& e) { e.salt = "AB=="; }, kPass,
       "`salt` is not valid Base64"},
      {"changed salt", [](EncryptedPasswords& e) { e.salt = flip_bit(e.salt, 3); }, kPass,
       std::string(kWrong)},
      {"salt too short for Argon2",
       [](EncryptedPasswords& e) { e.salt = base64::encode("1234567"); }, kPass,
       "Salt is too short"},
      {"changed time cost", [](EncryptedPasswords& e) { e.t_cost = 1; }, kPass,
       std::string(kWrong)},
      {"nonce of 16 bytes",
       [](EncryptedPasswords& e) { e.nonce = base64::encode(std::string(16, 'n')); }, kPass,
       "damaged passwords file"},
      {"nonce not Base64", [](EncryptedPasswords& e) { e.nonce = "n0t base64"; }, kPass,
       "`nonce` is not valid Base64"},
      {"changed nonce", [](EncryptedPasswords& e) { e.nonce = flip_bit(e.nonce, 0); }, kPass,
       std::string(kWrong)},
      {"flipped ciphertext bit",
       [](EncryptedPasswords& e) { e.ciphertext = flip_bit(e.ciphertext, 2); }, kPass,
       std::string(kWrong)},
      {"flipped tag bit",
       [](EncryptedPasswords& e) {
         // Passing the last index flips a bit in the final byte of the decoded ciphertext, which
         // this case treats as part of the tag.
         e.ciphertext = flip_bit(e.ciphertext, base64::decode(e.ciphertext)->size() - 1);
       },
       kPass, std::string(kWrong)},
      {"ciphertext shorter than a tag",
       [](EncryptedPasswords& e) { e.ciphertext = base64::encode("short"); }, kPass,
       std::string(kWrong)},
      {"ciphertext not Base64", [](EncryptedPasswords& e) { e.ciphertext = "***"; }, kPass,
       "`ciphertext` is not valid Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case copies base so the shared sealed record is never changed.
    EncryptedPasswords changed = base;
    c.change(changed);
    auto result = decrypt(changed, c.passphrase);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), AppError::Kind::kInvalid);
    EXPECT_EQ(result.error().display(), c.message);
  }
}

TEST(Passwords, CostsAreCheckedBeforeAnyDerivation) {
  struct Case {
    uint32_t m, t, p;
    const char* message;
  } cases[] = {
      {4, 2, 1, "Memory cost is too small"},
      {8, 2, 2, "Memory cost is too small"},  // below 8 KiB per lane
      {19456, 0, 1, "Time cost is too small"},
      {19456, 2, 0, "Too few lanes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + std::string(" m=") + std::to_string(c.m));
    // The salt here is 16 bytes, so only the memory, pass and lane counts can cause a failure.
    // Each must be refused before Argon2 runs.
    auto key = key_from(kPass, "saltsaltsaltsalt", c.m, c.t, c.p);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().kind(), AppError::Kind::kInvalid);
    EXPECT_EQ(key.error().display(), c.message);
  }
}

TEST(Passwords, CostsAboveTheCapsAreRefusedWithoutDeriving) {
  struct Case {
    uint32_t m, t, p;
  } cases[] = {
      {1024 * 1024, 64, 1},  // a hostile file: 1 GiB and 64 passes
      {kMaxMemoryCost + 1, 2, 1},
      {19456, kMaxTimeCost + 1, 1},
      {19456, 2, kMaxParallelism + 1},
      {kMaxMemoryCost, kMaxTimeCost, 1},  // each at its cap, but far too much work together
      // The largest costs a file can state are beyond the caps, not too small: eight KiB per lane
      // of 2^32 - 1 lanes once overflowed the memory check.
      {0xFFFFFFFFu, 2, 1},
      {19456, 0xFFFFFFFFu, 1},
      {19456, 2, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0xFFFFFFFFu, 2, 1u << 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.t) + "/" + std::to_string(c.p));
    auto key = key_from(kPass, "saltsaltsaltsalt", c.m, c.t, c.p);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().kind(), AppError::Kind::kInvalid);
    // rfind with position 0 returns 0 only when the message begins with the prefix, so this is a
    // starts-with test. Text after the pass count is not checked.
    EXPECT_EQ(key.error().display().rfind(
                  "The passwords file asks for a costlier key derivation (" + std::to_string(c.m) +
                      " KiB of memory, " + std::to_string(c.t) + " passes, ",
                  0),
              0u)
        << key.error().display();
  }
  // Eight times the written memory with the written passes is still accepted.
  EXPECT_TRUE(key_from(kPass, "saltsaltsaltsalt", kMaxMemoryCost, kTimeCost, 1).ok());
}

TEST(Passwords, KeyIsArgon2idOfTheUtf8Passphrase) {
  // The Argon2id v0x13 answer of the reference implementation's own tests for "password" and
  // "somesalt" with 64 MiB, 2 passes and 1 lane.
  auto key = key_from("password", "somesalt", 65536, 2, 1);
  ASSERT_TRUE(key.ok()) << key.error().display();
  // The key bytes are viewed as chars only so they can be hex-encoded. The expected 64 hex digits
  // mean a 32-byte key.
  EXPECT_EQ(hash::to_hex(std::string_view(reinterpret_cast<const char*>(key->data()), key->size())),
            "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(Passwords, FileWithOtherValidCostsOpens) {
  // decrypt reads the costs from the record itself, so a file sealed with other valid costs opens
  // without the caller naming them.
  auto sealed = encrypt(sample_entries(), kPass, 65536, 3, 1);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->m_cost, 65536u);
  EXPECT_EQ(sealed->t_cost, 3u);
  auto back = decrypt(*sealed, kPass);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, sample_entries());
}

TEST(Passwords, ExportPassphraseRule) {
  struct Case {
    const char* name;
    std::optional<std::string> given;
    std::optional<std::string> expected;
    bool ok;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt, true},
      {"empty", std::string(), std::nullopt, true},
      {"seven characters", std::string("1234567"), std::nullopt, false},
      {"eight characters", std::string("12345678"), std::string("12345678"), true},
      {"eight characters, some of several bytes", std::string("ääääöööü"), std::string("ääääöööü"),
       true},
      {"seven characters of fourteen bytes", std::string("äääöööü"), std::nullopt, false},
      {"blanks count and stay", std::string("  pass  "), std::string("  pass  "), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A passphrase that is absent or empty succeeds with no passphrase. Otherwise at least 8
    // characters are needed, counted as code points: "äääöööü" is 14 bytes but only 7 characters,
    // so it is refused. Blanks count and are kept.
    auto result = export_passphrase(c.given);
    ASSERT_EQ(result.ok(), c.ok);
    if (c.ok)
      EXPECT_EQ(*result, c.expected);
    else
      EXPECT_EQ(result.error().display(), "Use a passphrase of at least 8 characters.");
  }
}

TEST(Passwords, YamlFormsReadBackAndRefuseMissingKeys) {
  // to_yaml writes kdf as the first key. On reading, unknown keys such as extra are ignored, and
  // the result equals the original record.
  auto text = yaml::write(to_yaml(sealed_sample()));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->substr(0, 14), "kdf: argon2id\n");
  auto node = yaml::parse(*text + "extra: ignored\n");
  ASSERT_TRUE(node.ok());
  auto back = encrypted_from_yaml(*node);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(*back, sealed_sample());

  // A missing field fails with kYamlRead, and detail() names the key as spelled in the YAML, here
  // tCost.
  auto missing = encrypted_from_yaml(*yaml::parse("kdf: argon2id\nmCost: 1\n"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kYamlRead);
  EXPECT_NE(missing.error().detail().find("missing field `tCost`"), std::string::npos);
}

TEST(Passwords, PasswordListNeedsPairs) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  } cases[] = {
      {"pairs", "entries:\n  - [a, b]\n  - [\"imap:x\", \"s p\"]\nother: 1\n", true},
      {"empty list", "entries: []\n", true},
      {"missing entries", "other: []\n", false},
      {"three items", "entries:\n  - [a, b, c]\n", false},
      {"not a sequence", "entries:\n  - a\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An entries key must hold a sequence of two-item sequences, and other top-level keys are
    // ignored. A missing key, a three-item row or a scalar row each fail with kYamlRead.
    auto result = parse_password_list(c.text);
    EXPECT_EQ(result.ok(), c.ok);
    if (!result.ok()) {
      EXPECT_EQ(result.error().kind(), AppError::Kind::kYamlRead);
    }
  }
  auto rendered = render_password_list(sample_entries());
  ASSERT_TRUE(rendered.ok());
  // Rendering and parsing back restores the sample unchanged, including the empty secret and the
  // non-ASCII text.
  EXPECT_EQ(*parse_password_list(*rendered), sample_entries());
}

}  // namespace
}  // namespace odk::backup
