// Against a real gnome-keyring in a private D-Bus session (tests/peers/with_keyring.sh), and with
// no session bus at all.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <map>
#include <string>

#include "config/secret_service.h"
#include "util/hash.h"

namespace odk::config {
namespace {

// True only when ODK_TEST_SECRET_SERVICE is set and equals value exactly; when it is unset the
// peer tests skip.
bool environment_is(const char* value) {
  const char* set = std::getenv("ODK_TEST_SECRET_SERVICE");
  return set != nullptr && std::string(set) == value;
}

// Writes an item the way another program might: any attributes, any bytes, never replacing.
void plant(const std::map<std::string, std::string>& attributes, const std::string& secret) {
  GError* error = nullptr;
  // Each call opens its own session to the service. An ASSERT here returns only from this helper,
  // and the caller's test is still marked failed.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  // The table has no destroy functions and points into the std::string buffers, which outlive it
  // within this call.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : attributes)
    g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  // The length is passed explicitly, so bytes that are not UTF-8, such as 0xff, are stored
  // unchanged.
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // No schema is given, so the item carries exactly the attributes passed in. This lets tests
  // build items the code under test would not write.
  SecretItem* item = secret_item_create_sync(collection, nullptr, table, "planted", value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
  EXPECT_NE(item, nullptr) << (error ? error->message : "");
  if (item) g_object_unref(item);
  secret_value_unref(value);
  g_hash_table_unref(table);
  g_object_unref(collection);
  g_object_unref(service);
  if (error) g_error_free(error);
}

// The attributes of every item whose `username` is the key.
std::vector<std::map<std::string, std::string>> items_named(const std::string& key) {
  std::vector<std::map<std::string, std::string>> found;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return found;
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  // The search matches on username alone, so items with any further attributes are found too.
  g_hash_table_insert(query, const_cast<char*>("username"), const_cast<char*>(key.c_str()));
  GList* items = secret_service_search_sync(
      service, nullptr, query, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error);
  for (GList* l = items; l != nullptr; l = l->next) {
    // The attributes table is a new reference, released once it has been copied into the map.
    GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(l->data));
    std::map<std::string, std::string> one;
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, attributes);
    while (g_hash_table_iter_next(&it, &name, &value))
      one[static_cast<const char*>(name)] = static_cast<const char*>(value);
    g_hash_table_unref(attributes);
    found.push_back(std::move(one));
  }
  // Frees the list and drops each item's reference.
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(query);
  g_object_unref(service);
  if (error) g_error_free(error);
  return found;
}

class SecretServicePeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well.
    if (!environment_is("private")) GTEST_SKIP() << "needs the private keyring of with_keyring.sh";
  }
  // A key no other test uses.
  static std::string fresh_key() { return "imap:" + hash::uuid_v4(); }

  // backend_ is declared before secrets_ and so is built first; secrets_ is constructed from it.
  SecretServiceBackend backend_;
  Secrets secrets_{backend_};
};

TEST_F(SecretServicePeerTest, StoresReadsReplacesAndDeletes) {
  const auto key = fresh_key();
  EXPECT_EQ(*secrets_.get(key), std::nullopt);
  ASSERT_TRUE(secrets_.set(key, "first pässword ").ok());
  EXPECT_EQ(*secrets_.get(key), "first pässword ");
  // An empty secret is stored and reads back as "", not as absent.
  ASSERT_TRUE(secrets_.set(key, "").ok());
  EXPECT_EQ(*secrets_.get(key), "") << "an empty secret is a present one";
  EXPECT_EQ(items_named(key).size(), 1u) << "a replaced secret stays one item";
  ASSERT_TRUE(secrets_.remove(key).ok());
  EXPECT_EQ(*secrets_.get(key), std::nullopt);
  EXPECT_TRUE(secrets_.remove(key).ok()) << "deleting an absent entry is no error";
}

TEST_F(SecretServicePeerTest, ItemsCarryTheThreeLookupAttributes) {
  const auto key = fresh_key();
  ASSERT_TRUE(secrets_.set(key, "pw").ok());
  auto items = items_named(key);
  ASSERT_EQ(items.size(), 1u);
  // The keyring may add attributes of its own (a schema name); these three must be there.
  const std::map<std::string, std::string> expected = {
      {"service", "ondrake-rurarozida"}, {"username", key}, {"target", "default"}};
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(items[0].count(name));
    EXPECT_EQ(items[0].at(name), value);
  }
}

TEST_F(SecretServicePeerTest, ALegacyEntryIsCopiedForwardAndDeletedWithTheCurrentOne) {
  const auto key = fresh_key();
  // An entry written only under the legacy service name is found by get and copied to the current
  // service, while the legacy copy stays. remove then deletes both.
  ASSERT_TRUE(backend_.write(kLegacySecretService, key, "old-pw").ok());
  EXPECT_EQ(*secrets_.get(key), "old-pw");
  EXPECT_EQ(*backend_.read(kSecretService, key), "old-pw");
  EXPECT_EQ(*backend_.read(kLegacySecretService, key), "old-pw");

  ASSERT_TRUE(secrets_.remove(key).ok());
  EXPECT_EQ(*backend_.read(kSecretService, key), std::nullopt);
  EXPECT_EQ(*backend_.read(kLegacySecretService, key), std::nullopt);
}

TEST_F(SecretServicePeerTest, FindsAndReplacesItemsThatCarryFurtherAttributes) {
  const auto key = fresh_key();
  // An extra attribute does not stop the lookup, which relies on the service, username and target
  // attributes. The set below replaces that item instead of adding a second one.
  plant({{"service", "ondrake-rurarozida"},
         {"username", key},
         {"target", "default"},
         {"application", "an earlier installation"}},
        "old");
  EXPECT_EQ(*secrets_.get(key), "old");
  ASSERT_TRUE(secrets_.set(key, "new").ok());
  EXPECT_EQ(*secrets_.get(key), "new");
  EXPECT_EQ(items_named(key).size(), 1u);
}

TEST_F(SecretServicePeerTest, TwoMatchingItemsAreAnErrorNotAChoice) {
  const auto key = fresh_key();
  // Two items with the same three attributes make both get and set fail with the match count. The
  // error text holds no secret, and set leaves both items in place.
  for (const char* copy : {"1", "2"})
    plant({{"service", "ondrake-rurarozida"},
           {"username", key},
           {"target", "default"},
           {"copy", copy}},
          std::string("secret-") + copy);
  const std::string prefix = "keyring error: Entry is matched by 2 credentials: ";
  auto got = secrets_.get(key);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display().substr(0, prefix.size()), prefix);
  EXPECT_EQ(got.error().display().find("secret-"), std::string::npos) << "no secret in the text";
  auto set = secrets_.set(key, "x");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().display().substr(0, prefix.size()), prefix);
  EXPECT_EQ(items_named(key).size(), 2u);
}

TEST_F(SecretServicePeerTest, ASecretThatIsNotUtf8IsAnError) {
  const auto key = fresh_key();
  // A stored value ending in byte 0xff cannot be returned as text and is reported as a keyring
  // error.
  plant({{"service", "ondrake-rurarozida"}, {"username", key}, {"target", "default"}}, "bad\xff");
  auto got = secrets_.get(key);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().display(), "keyring error: Data is not UTF-8 encoded");
}

// Run with a session bus address where nothing listens.
TEST(SecretServiceOfflinePeerTest, EveryOperationFailsAsAPlatformFailure) {
  // Runs only when the variable is "absent", meaning the bus address given to the test leads
  // nowhere.
  if (!environment_is("absent")) GTEST_SKIP() << "needs a session bus address that goes nowhere";
  SecretServiceBackend backend;
  Secrets secrets(backend);
  const std::string prefix = "keyring error: Platform secure storage failure: ";
  struct Case {
    const char* name;
    // Each lambda runs while the table is built. ODK_TRY returns the error from the lambda, so get
    // and get_from reduce to a Status like set and remove.
    Status outcome;
  } cases[] = {
      {"get",
       [&]() -> Status {
         ODK_TRY(secrets.get("imap:a"));
         return {};
       }()},
      {"get_from",
       [&]() -> Status {
         ODK_TRY(secrets.get_from(kLegacySecretService, "imap:a"));
         return {};
       }()},
      {"set", secrets.set("imap:a", "pw")},
      {"delete", secrets.remove("imap:a")},
  };
  // All four operations must fail as kKeyring with the platform-failure prefix; the full message
  // is printed when the prefix differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome.ok());
    EXPECT_EQ(c.outcome.error().kind(), AppError::Kind::kKeyring);
    EXPECT_EQ(c.outcome.error().display().substr(0, prefix.size()), prefix)
        << c.outcome.error().display();
  }
}

}  // namespace
}  // namespace odk::config
