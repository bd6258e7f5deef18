/*
 * Stores and reads secrets as items of a Secret Service collection, found by its label and by four
 * attributes on the item. Reads and writes take one mutex, start a deadline, connect to the
 * service and look up the collection; a write creates it when absent, a read reports no entry. The
 * deadline's thread cancels the GCancellable passed to the blocking calls, so an unanswered prompt
 * ends as an error. Failures travel as a GError that is turned into text at the end, with a
 * timeout taking precedence over the library's own message.
 */
#include "platform/secret_service.hpp"

// The object-path calls detect a dismissed creation prompt, which the stable calls hide.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/glib_error.hpp"

namespace platform {
namespace {

// Part of the attributes that both writing and searching use: changing it makes items stored
// earlier impossible to find.
constexpr const char* APPLICATION = "vornhub";

// Cancels `cancellable` when the limit passes before the deadline is dropped.
class Deadline {
 public:
  // The thread starts in the body, after the mutex, the condition variable and done_ have been
  // constructed, because it uses them at once.
  explicit Deadline(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      // The predicate covers a deadline dropped before this thread begins to wait: done_ is then
      // already true and nothing is cancelled.
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    // Joining comes before the unref, since the thread may still be cancelling the object.
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Takes over a reference the caller already owns and drops it at scope end. It adds none itself,
// so a borrowed pointer needs g_object_ref first; copying is barred because two holders would
// release the same reference.
template <class T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* v) : p(v) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() {
    if (p != nullptr) g_object_unref(p);
  }
};

// The table owns duplicated keys and values and frees them with g_free, so it does not depend on
// the lifetime of the address it was built from.
struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  explicit Attributes(const storage::EntryAddress& a) {
    add("target", a.target);
    add("service", a.service);
    add("username", a.account);
    add("application", APPLICATION);
  }
  ~Attributes() { g_hash_table_unref(table); }
  void add(const char* k, const std::string& v) {
    g_hash_table_insert(table, g_strdup(k), g_strdup(v.c_str()));
  }
};

// Once the limit has passed, the library's error would only say that the operation was cancelled,
// so it is freed and replaced by a text that points at the likely prompt.
std::string timeout_text(const Deadline& d, GError* e) {
  if (d.expired()) {
    if (e != nullptr) g_error_free(e);
    return "the Secret Service did not answer in time (an unanswered prompt?)";
  }
  return take_error_text(e);
}

class SecretServiceStore final : public storage::SecretStore {
 public:
  explicit SecretServiceStore(std::chrono::seconds limit) : limit_(limit) {}

  // Checks the address alone and does not contact the service, so an unavailable service first
  // shows at a read or write.
  Status open_entry(const storage::EntryAddress& a) override {
    if (a.target.empty() || a.service.empty() || a.account.empty()) {
      return Error{"Invalid credential address: target, service and account must not be empty"};
    }
    return success();
  }

  storage::SecretRead read_secret(const storage::EntryAddress& a) override {
    std::lock_guard lock(mutex_);
    return read(a);
  }

  storage::SecretRead read_password(const storage::EntryAddress& a) override {
    std::lock_guard lock(mutex_);
    // Calls read and not read_secret: the mutex is already held and is not recursive.
    auto r = read(a);
    if (r.outcome != storage::ReadOutcome::Found) return r;
    const std::string_view text(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
    // NUL is valid UTF-8, so it needs a test of its own. A rejected secret is reported as a
    // failure without its bytes.
    if (text.find('\0') != std::string_view::npos || !storage::is_utf8(text)) {
      return {storage::ReadOutcome::Failure, {}, "the secret is not a text password"};
    }
    return r;
  }

  Status write_secret(const storage::EntryAddress& a,
                      std::span<const std::uint8_t> secret) override {
    std::lock_guard lock(mutex_);
    // The limit starts once the mutex is held, so waiting for another call does not use it up.
    // With 120 seconds, a call queued behind one that runs into its limit can take about 240 in
    // all.
    Deadline deadline(limit_);
    GError* error = nullptr;
    auto service = connect(deadline, &error);
    if (!service) return Error{timeout_text(deadline, error)};
    GRef<SecretCollection> collection(find_collection(service->p, a.target));
    if (collection.p == nullptr) {
      collection.p = create_collection(service->p, a.target, deadline, &error);
      if (collection.p == nullptr) return Error{timeout_text(deadline, error)};
    }
    Attributes attrs(a);
    // The length is passed explicitly, so zero bytes inside a binary secret do not cut it short.
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream");
    const std::string label = a.service + " (" + a.account + ")";
    // With the replace flag an item that has the same attributes is overwritten; without it each
    // write would add another, and read would then find the entry ambiguous. The label is for
    // display and plays no part in the search.
    SecretItem* item =
        secret_item_create_sync(collection.p, nullptr, attrs.table, label.c_str(), value,
                                SECRET_ITEM_CREATE_REPLACE, deadline.get(), &error);
    // Released before the result is checked, so the failure path does not leak it.
    secret_value_unref(value);
    if (item == nullptr) return Error{timeout_text(deadline, error)};
    g_object_unref(item);
    return success();
  }

 private:
  // The process-wide service, with its collection list reloaded: another process may have
  // created the collection since.
  std::unique_ptr<GRef<SecretService>> connect(const Deadline& d, GError** error) {
    // libsecret reports a missing service as a failed assertion without an error; asking the
    // bus first gives the bus's own text (and starts an activatable service).
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, d.get(), error);
    if (bus == nullptr) return nullptr;
    // The property's value is not used; only whether the call succeeds matters.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, d.get(), error);
    g_object_unref(bus);
    if (reply == nullptr) return nullptr;
    g_variant_unref(reply);
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, d.get(), error);
    if (s == nullptr) return nullptr;
    // Owned from here on, so the early returns below release the service.
    auto ref = std::make_unique<GRef<SecretService>>(s);
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(s));
    if (owner == nullptr) {
      // No library call has failed at this point, so the error is set by hand: callers build their
      // message from it whenever null is returned.
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED,
                          "the Secret Service (org.freedesktop.secrets) is no longer running");
      return nullptr;
    }
    g_free(owner);
    if (!secret_service_load_collections_sync(s, d.get(), error)) return nullptr;
    return ref;
  }

  // Labels are not unique; the service lists the newest first, and the first match is used.
  static SecretCollection* find_collection(SecretService* service, const std::string& label) {
    GList* list = secret_service_get_collections(service);
    SecretCollection* found = nullptr;
    for (GList* l = list; l != nullptr; l = l->next) {
      auto* c = static_cast<SecretCollection*>(l->data);
      gchar* name = secret_collection_get_label(c);
      if (found == nullptr && name != nullptr && label == name) {
        // Takes a reference of its own, because freeing the list drops the one the list holds.
        found = static_cast<SecretCollection*>(g_object_ref(c));
      }
      g_free(name);
    }
    g_list_free_full(list, g_object_unref);
    return found;
  }

  static SecretCollection* create_collection(SecretService* service, const std::string& label,
                                             const Deadline& d, GError** error) {
    // The keys are string literals, hence no destroy function for them. Values are released by the
    // table, which is why the floating variant is sunk before it is inserted.
    GHashTable* props =
        g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, (GDestroyNotify)g_variant_unref);
    g_hash_table_insert(props, (gpointer) "org.freedesktop.Secret.Collection.Label",
                        g_variant_ref_sink(g_variant_new_string(label.c_str())));
    gchar* path = secret_service_create_collection_dbus_path_sync(
        service, props, nullptr, SECRET_COLLECTION_CREATE_NONE, d.get(), error);
    g_hash_table_unref(props);
    if (path == nullptr) return nullptr;
    // A dismissed prompt answers "/" without an error.
    if (g_strcmp0(path, "/") == 0) {
      g_free(path);
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED,
                          "creating the credential collection was dismissed");
      return nullptr;
    }
    SecretCollection* c = secret_collection_new_for_dbus_path_sync(
        service, path, SECRET_COLLECTION_NONE, d.get(), error);
    g_free(path);
    return c;
  }

  // The caller must hold mutex_. Finding neither collection nor item is NoEntry, kept apart from
  // Failure so that an unreachable service does not look like a missing secret.
  storage::SecretRead read(const storage::EntryAddress& a) {
    Deadline deadline(limit_);
    GError* error = nullptr;
    // Captures error by reference, so it reports whatever the latest call has set at the time it
    // runs.
    auto fail = [&] {
      return storage::SecretRead{storage::ReadOutcome::Failure, {}, timeout_text(deadline, error)};
    };
    auto service = connect(deadline, &error);
    if (!service) return fail();
    GRef<SecretCollection> collection(find_collection(service->p, a.target));
    if (collection.p == nullptr) return {storage::ReadOutcome::NoEntry, {}, {}};
    Attributes attrs(a);
    // Asking for all matches is what lets duplicates be noticed below; the default stops at one.
    // Unlocking may raise a prompt, which the deadline bounds.
    GList* items = secret_collection_search_sync(
        collection.p, nullptr, attrs.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        deadline.get(), &error);
    // A null list stands for both an empty result and a failed search; error tells them apart.
    if (items == nullptr) {
      if (error != nullptr) return fail();
      return {storage::ReadOutcome::NoEntry, {}, {}};
    }
    // More than one match can only come from outside writers. Picking one could hide the real
    // key, and writing back would replace another tool's item: the entry is ambiguous.
    if (const guint matches = g_list_length(items); matches > 1) {
      g_list_free_full(items, g_object_unref);
      return {storage::ReadOutcome::Failure,
              {},
              "ambiguous entry: " + std::to_string(matches) + " items in the \"" + a.target +
                  "\" collection match it"};
    }
    storage::SecretRead out;
    SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(items->data));
    // The search can return an item without its secret when the collection stayed locked.
    if (value == nullptr) {
      out = {storage::ReadOutcome::Failure, {}, "the credential collection is locked"};
    } else {
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      out.outcome = storage::ReadOutcome::Found;
      out.bytes = storage::SecureBytes(reinterpret_cast<const std::uint8_t*>(bytes), len);
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  std::chrono::seconds limit_;
  std::mutex mutex_;
};

}  // namespace

// Creating the store does not touch the bus; each read or write connects anew under its own limit.
std::shared_ptr<storage::SecretStore> secret_service_store(std::chrono::seconds prompt_limit) {
  return std::make_shared<SecretServiceStore>(prompt_limit);
}

}  // namespace platform
