// The desktop secret service through libsecret (built when libsecret-1 is present).
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "core/secret_store.h"

namespace tovu::core {
namespace {

const SecretSchema* schema() {
    static const SecretSchema SCHEMA = {
        "org.tovu.player.Secret",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &SCHEMA;
}

// Errors are dropped unread: their text could only say that the service refused.
void drop(GError* error) {
    if (error != nullptr) g_error_free(error);
}

class SecretServiceStore final : public SecretStore {
  public:
    std::optional<std::string> lookup(std::string_view name) override {
        GError* error = nullptr;
        const std::string key(name);
        gchar* secret =
            secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
        drop(error);
        if (secret == nullptr) return std::nullopt;
        std::string out(secret);
        secret_password_free(secret);
        return out;
    }

    bool store(std::string_view name, std::string_view secret) override {
        GError* error = nullptr;
        const std::string key(name);
        const std::string value(secret);
        const std::string label = "TOVU " + key;
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                       label.c_str(), value.c_str(), nullptr,
                                                       &error, "name", key.c_str(), nullptr);
        drop(error);
        return ok != FALSE;
    }

    bool remove(std::string_view name) override {
        GError* error = nullptr;
        const std::string key(name);
        secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
        const bool ok = error == nullptr;
        drop(error);
        return ok;
    }

    std::string_view kind() const override { return "secret service"; }
};

// Whether a secret service answers on the session bus. Without a session bus this fails at
// once; a bus without the service answers "not provided" just as quickly.
bool serviceAnswers() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr)
        return false;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    drop(error);
    if (service == nullptr) return false;
    g_object_unref(service);
    return true;
}

}  // namespace

bool secretServiceBuilt() {
    return true;
}

std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder,
                                             const std::function<void(const std::string&)>& note) {
    const char* forced = std::getenv(SECRET_STORE_ENVIRONMENT);
    const bool fileOnly = forced != nullptr && std::string(forced) == "file";
    if (!fileOnly && serviceAnswers()) {
        if (note) note("private keys are kept in the desktop's secret service");
        return std::make_unique<SecretServiceStore>();
    }
    if (note)
        note(std::string(fileOnly ? "" : "no secret service answers; ") +
             "private keys are kept in a file only you can read, in " + folder.string());
    return std::make_unique<FileSecretStore>(folder);
}

}  // namespace tovu::core
