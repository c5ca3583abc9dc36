// Secret Service access through libsecret's item API. The password helpers of libsecret are not
// used: they pick one of several matching items silently and add a schema attribute of their own.
#include "config/secret_service.h"

#include <libsecret/secret.h>

#include <memory>

#include "util/text.h"

namespace odk::config {

namespace {

// Refusals (a locked item, D-Bus access denied, I/O permission denied) get kNoAccess; every other
// failure gets kPlatformFailure.
constexpr const char* kPlatformFailure = "Platform secure storage failure: ";
constexpr const char* kNoAccess = "Couldn't access platform secure storage: ";

// Deleters for the owning aliases, so each GLib object, error, secret value and table is released
// on every early return.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// A list of items we own; freed with the references it holds.
class ItemList {
 public:
  explicit ItemList(GList* items) : items_(items) {}
  // A null list is GLib's empty list, so an empty search result frees nothing; each item reference
  // the search handed over is dropped here.
  ~ItemList() { g_list_free_full(items_, g_object_unref); }
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;

  guint size() const { return g_list_length(items_); }
  // Precondition: size() is at least 1, since an empty list is null and would be dereferenced;
  // every caller checks the size first.
  SecretItem* first() const { return SECRET_ITEM(items_->data); }
  GList* raw() const { return items_; }

 private:
  GList* items_;
};

AppError store_error(const GError* error) {
  // The GLib message is appended to the prefix; a locked collection, for example, gives "Couldn't
  // access platform secure storage: " followed by that message.
  const bool refused = (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                       g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
                       g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
  return AppError::keyring(std::string(refused ? kNoAccess : kPlatformFailure) + error->message);
}

Result<GPtr<SecretService>> open_service() {
  GError* raw = nullptr;
  // A connection of our own for each call, with an encrypted session for the secrets.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  // The error is owned at once, so it is freed on every return path.
  ErrorPtr error(raw);
  if (service == nullptr) {
    if (error) return store_error(error.get());
    // A failure that reports no GError still gets a Keyring error with a message.
    return AppError::keyring(std::string(kPlatformFailure) +
                             "the secret service could not be opened");
  }
  return GPtr<SecretService>(service);
}

// The three attributes of an entry; the strings must outlive the table.
TablePtr entry_attributes(const std::string& service, const std::string& key) {
  // The table has no free functions, so unref releases only the table and never the borrowed key
  // and value strings.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(key.c_str()));
  g_hash_table_insert(table, const_cast<char*>("target"), const_cast<char*>("default"));
  return TablePtr(table);
}

Result<std::unique_ptr<ItemList>> search(SecretService* service, GHashTable* attributes,
                                         bool load_secrets) {
  // SEARCH_ALL returns every match rather than one, which is what lets callers report ambiguity;
  // secrets are loaded only for reads.
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service, nullptr, attributes,
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  ErrorPtr error(raw);
  // The list is owned before the error check, so a list returned together with an error is still
  // freed.
  auto items = std::make_unique<ItemList>(found);
  if (error) return store_error(error.get());
  return items;
}

// Several matching items are an error, never a silent choice; the message names the items by
// their object paths, not by anything they hold.
AppError ambiguous(const ItemList& items) {
  // For two matches the detail reads "Entry is matched by 2 credentials: " followed by both object
  // paths, separated by a comma.
  std::string detail = "Entry is matched by " + std::to_string(items.size()) + " credentials: ";
  bool first = true;
  for (GList* l = items.raw(); l != nullptr; l = l->next) {
    if (!first) detail += ", ";
    first = false;
    detail += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
  }
  return AppError::keyring(std::move(detail));
}

AppError locked(const char* what) { return AppError::keyring(std::string(kNoAccess) + what); }

// Looks up the default alias, creates a "Default keyring" collection under that alias when there
// is none, and then unlocks it if needed.
Result<GPtr<SecretCollection>> default_collection(SecretService* service) {
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return store_error(error.get());
  if (collection == nullptr) {
    collection =
        secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                      SECRET_COLLECTION_CREATE_NONE, nullptr, &raw);
    error.reset(raw);
    if (error) return store_error(error.get());
    if (collection == nullptr) return locked("the default collection could not be created");
  }
  GPtr<SecretCollection> owned(collection);
  if (secret_collection_get_locked(collection)) {
    // A one-element list on the stack, because unlock takes a list; nothing here is freed, and the
    // collection is still owned by `owned`.
    GList objects{collection, nullptr, nullptr};
    secret_service_unlock_sync(service, &objects, nullptr, nullptr, &raw);
    error.reset(raw);
    if (error) return store_error(error.get());
    // The lock state is checked again, because an unlock can return without an error and still
    // leave the collection locked.
    if (secret_collection_get_locked(collection)) return locked("the default collection is locked");
  }
  return owned;
}

}  // namespace

Result<std::optional<std::string>> SecretServiceBackend::read(std::string_view service_name,
                                                              std::string_view key_text) {
  const std::string service_str(service_name), key(key_text);
  ODK_ASSIGN_OR_RETURN(auto service, open_service());
  auto attributes = entry_attributes(service_str, key);
  ODK_ASSIGN_OR_RETURN(auto items, search(service.get(), attributes.get(), true));
  // No match is an empty result, not an error.
  if (items->size() == 0) return std::optional<std::string>();
  if (items->size() > 1) return ambiguous(*items);
  SecretItem* item = items->first();
  // Checked even though the search asked for an unlock, since an item can remain locked
  // afterwards.
  if (secret_item_get_locked(item)) return locked("the entry is locked");
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return locked("the entry's secret could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built from the reported length rather than a terminator, so the secret's bytes are kept
  // exactly.
  std::string secret(bytes, length);
  if (!text::is_valid_utf8(secret)) return AppError::keyring("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::move(secret));
}

Status SecretServiceBackend::write(std::string_view service_name, std::string_view key_text,
                                   std::string_view secret) {
  const std::string service_str(service_name), key(key_text);
  ODK_ASSIGN_OR_RETURN(auto service, open_service());
  auto attributes = entry_attributes(service_str, key);
  ODK_ASSIGN_OR_RETURN(auto items, search(service.get(), attributes.get(), false));
  // Ambiguity is checked before anything is written, so two matching items are never both left
  // half-updated.
  if (items->size() > 1) return ambiguous(*items);

  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  // A single match has its secret replaced in place, and it keeps its own attributes and
  // collection.
  if (items->size() == 1) {
    SecretItem* item = items->first();
    if (secret_item_get_locked(item)) return locked("the entry is locked");
    secret_item_set_secret_sync(item, value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return store_error(error.get());
    return {};
  }

  ODK_ASSIGN_OR_RETURN(auto collection, default_collection(service.get()));
  // For the key "imap:a1" the label reads "Ondrake Rurarozida (imap:a1)".
  const std::string label = "Ondrake Rurarozida (" + key + ")";
  SecretItem* created =
      secret_item_create_sync(collection.get(), nullptr, attributes.get(), label.c_str(),
                              value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw);
  ErrorPtr error(raw);
  // Only the error matters, so the new item's reference is dropped at once.
  if (created != nullptr) g_object_unref(created);
  if (error) return store_error(error.get());
  return {};
}

Status SecretServiceBackend::erase(std::string_view service_name, std::string_view key_text) {
  const std::string service_str(service_name), key(key_text);
  ODK_ASSIGN_OR_RETURN(auto service, open_service());
  auto attributes = entry_attributes(service_str, key);
  ODK_ASSIGN_OR_RETURN(auto items, search(service.get(), attributes.get(), false));
  // Nothing to delete counts as success; several matches delete nothing.
  if (items->size() == 0) return {};
  if (items->size() > 1) return ambiguous(*items);
  GError* raw = nullptr;
  secret_item_delete_sync(items->first(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return store_error(error.get());
  return {};
}

Secrets system_secrets() {
  // Stateless, so one instance serves every thread.
  static SecretServiceBackend backend;
  return Secrets(backend);
}

}  // namespace odk::config
