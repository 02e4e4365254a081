#pragma once
// Where private keys rest: the desktop's secret service (the freedesktop Secret Service, through
// libsecret) when one answers, else a file only its owner may read inside the program's data
// folder. The local key-value store is readable by any program of the user and never holds a
// secret.
//
// Secrets are never logged, printed or put into error messages: failures say what failed, not
// what was being kept.
//
// Thread contract: one thread at a time per store.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::core {

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The secret kept under `name`, or nullopt when there is none or it cannot be read.
    virtual std::optional<std::string> lookup(std::string_view name) = 0;
    // Keeps `secret` under `name`, replacing what was there. False when refused.
    virtual bool store(std::string_view name, std::string_view secret) = 0;
    // True when nothing is kept under `name` afterwards.
    virtual bool remove(std::string_view name) = 0;
    // "secret service", "file" or "memory": where the secrets go, for a person.
    virtual std::string_view kind() const = 0;
};

// Lives only as long as the process (tests, and a program that must not touch the disk).
class MemorySecretStore final : public SecretStore {
  public:
    std::optional<std::string> lookup(std::string_view name) override;
    bool store(std::string_view name, std::string_view secret) override;
    bool remove(std::string_view name) override;
    std::string_view kind() const override { return "memory"; }

  private:
    std::map<std::string, std::string, std::less<>> secrets_;
};

// One file per secret in `folder`: "secret-" + the name with every character outside
// [A-Za-z0-9._-] replaced by '_', mode 0600 from the moment it is created (written beside the
// target and renamed onto it, so a reader never sees half a secret). A file another user or
// group could read is tightened to 0600 before it is read.
class FileSecretStore final : public SecretStore {
  public:
    explicit FileSecretStore(std::filesystem::path folder);
    std::optional<std::string> lookup(std::string_view name) override;
    bool store(std::string_view name, std::string_view secret) override;
    bool remove(std::string_view name) override;
    std::string_view kind() const override { return "file"; }

    std::filesystem::path pathFor(std::string_view name) const;

  private:
    std::filesystem::path folder_;
};

// Whether this build can talk to a desktop secret service.
bool secretServiceBuilt();

// The secret service when this build has it and one answers on the session bus (it is not
// asked at all when $TOVU_SECRET_STORE is "file"); else the file store in `folder`. `note`
// hears one line saying which was chosen and why (never any secret).
std::unique_ptr<SecretStore> openSecretStore(
    const std::filesystem::path& folder, const std::function<void(const std::string&)>& note = {});

// Environment variable that forces the file store ("file").
inline constexpr const char* SECRET_STORE_ENVIRONMENT = "TOVU_SECRET_STORE";

}  // namespace tovu::core
