// The Secret Service through libsecret. The simple password API would unlock a locked collection with an
// interactive prompt; this goes through the service objects instead so a locked keyring is an error.
#include <libsecret/secret.h>

#include "platform/keychain.h"

namespace ov::platform {

namespace {

const SecretSchema* token_schema() {
    static const SecretSchema schema = {
        "com.orvane.agent",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string take_error(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

CredentialFailure failure(std::string text) { return CredentialFailure{false, std::move(text)}; }

class SecretServiceEntry final : public CredentialEntry {
public:
    SecretServiceEntry(SecretService* service, std::string svc, std::string account)
        : service_(service), svc_(std::move(svc)), account_(std::move(account)) {}
    ~SecretServiceEntry() override { g_object_unref(service_); }

    std::variant<std::string, CredentialFailure> read() override {
        GList* items = nullptr;
        if (auto err = search(&items)) return *err;
        if (!items) return CredentialFailure{true, "No matching entry found in secure storage"};
        // Another program may have stored an entry of the same service and account beside the agent's own
        // (one without its schema is not replaced by a write): the one changed last is the sign-in.
        auto* item = SECRET_ITEM(items->data);
        for (GList* l = items->next; l; l = l->next)
            if (secret_item_get_modified(SECRET_ITEM(l->data)) > secret_item_get_modified(item)) item = SECRET_ITEM(l->data);
        std::variant<std::string, CredentialFailure> out = failure("The keyring is locked");
        if (!secret_item_get_locked(item)) {
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(item, nullptr, &error)) {
                out = failure(take_error(error, "The secret could not be loaded"));
            } else if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                out = std::string(bytes, length);
                secret_value_unref(value);
            } else {
                out = failure("The secret could not be loaded");
            }
        }
        g_list_free_full(items, g_object_unref);
        return out;
    }

    std::optional<CredentialFailure> write(const std::string& secret) override {
        GError* error = nullptr;
        SecretCollection* collection =
            secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        if (!collection) return failure(take_error(error, "There is no default keyring"));
        std::optional<CredentialFailure> out;
        if (secret_collection_get_locked(collection)) {
            out = failure("The default keyring is locked");
        } else {
            GHashTable* attributes = attributes_table();
            SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
            SecretItem* item = secret_item_create_sync(collection, token_schema(), attributes, "Orvane Agent sign-in",
                                                       value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
            if (item) {
                remove_others(item);
                g_object_unref(item);
            } else {
                out = failure(take_error(error, "The secret could not be stored"));
            }
            secret_value_unref(value);
            g_hash_table_unref(attributes);
        }
        g_object_unref(collection);
        return out;
    }

    std::optional<CredentialFailure> remove() override {
        GList* items = nullptr;
        if (auto err = search(&items)) return err;
        if (!items) return CredentialFailure{true, "No matching entry found in secure storage"};
        std::optional<CredentialFailure> out;
        for (GList* l = items; l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            if (secret_item_get_locked(item)) {
                out = failure("The keyring is locked");
                break;
            }
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error)) {
                out = failure(take_error(error, "The secret could not be deleted"));
                break;
            }
        }
        g_list_free_full(items, g_object_unref);
        return out;
    }

private:
    // The replace above only finds entries made with the agent's schema; one of the same service and account
    // stored otherwise (by another program, or by hand) would stay, and a later read could find it instead.
    // Only the entry just written remains; one that can't be removed is passed over (reads take the newest).
    void remove_others(SecretItem* kept) {
        GList* items = nullptr;
        if (search(&items)) return;
        const gchar* kept_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(kept));
        for (GList* l = items; l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), kept_path) == 0) continue;
            GError* error = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &error)) g_clear_error(&error);
        }
        g_list_free_full(items, g_object_unref);
    }

    GHashTable* attributes_table() const {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(svc_.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
        return attributes;
    }

    std::optional<CredentialFailure> search(GList** items) {
        GHashTable* attributes = attributes_table();
        GError* error = nullptr;
        // No SECRET_SEARCH_UNLOCK: a locked item is reported, not unlocked behind a prompt. Every match, not the
        // first one the service happens to list: there may be several (see remove_others).
        *items = secret_service_search_sync(service_, token_schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) return failure(take_error(error, "The keyring could not be searched"));
        return std::nullopt;
    }

    SecretService* service_;
    std::string svc_;
    std::string account_;
};

class SecretServiceStore final : public CredentialStore {
public:
    std::variant<std::unique_ptr<CredentialEntry>, std::string> open(const std::string& service,
                                                                      const std::string& account) override {
        GError* error = nullptr;
        SecretService* secret_service =
            secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), nullptr, &error);
        if (!secret_service) return take_error(error, "The Secret Service is not available");
        return std::unique_ptr<CredentialEntry>(new SecretServiceEntry(secret_service, service, account));
    }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace ov::platform
