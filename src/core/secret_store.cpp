#include "core/secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/bounded_read.h"

namespace tovu::core {
namespace {

// A private key as a JSON Web Key is a few hundred bytes; anything far larger is not ours.
constexpr std::uint64_t MAX_SECRET_BYTES = 64 * 1024;

std::string fileNameFor(std::string_view name) {
    std::string out = "secret-";
    for (const char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        out.push_back(plain ? c : '_');
    }
    return out;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> MemorySecretStore::lookup(std::string_view name) {
    const auto found = secrets_.find(name);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
}

bool MemorySecretStore::store(std::string_view name, std::string_view secret) {
    secrets_.insert_or_assign(std::string(name), std::string(secret));
    return true;
}

bool MemorySecretStore::remove(std::string_view name) {
    const auto found = secrets_.find(name);
    if (found != secrets_.end()) secrets_.erase(found);
    return true;
}

FileSecretStore::FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretStore::pathFor(std::string_view name) const {
    return folder_ / fileNameFor(name);
}

std::optional<std::string> FileSecretStore::lookup(std::string_view name) {
    const std::filesystem::path path = pathFor(name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_uid != ::geteuid()) return std::nullopt;  // not ours: never trusted
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0600) != 0) return std::nullopt;
    BoundedRead read = readBounded(path, MAX_SECRET_BYTES, {.regularOnly = true});
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

bool FileSecretStore::store(std::string_view name, std::string_view secret) {
    std::error_code failure;
    std::filesystem::create_directories(folder_, failure);
    if (failure) return false;
    const std::filesystem::path target = pathFor(name);
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::filesystem::path temporary =
        folder_ / ("." + target.filename().string() + "." + std::to_string(stamp) + ".tmp");
    // Created 0600 and never wider: the secret is not readable by others even for an instant.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, secret) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool FileSecretStore::remove(std::string_view name) {
    std::error_code failure;
    std::filesystem::remove(pathFor(name), failure);
    return !failure;
}

#ifndef TOVU_HAVE_LIBSECRET
bool secretServiceBuilt() {
    return false;
}

std::unique_ptr<SecretStore> openSecretStore(const std::filesystem::path& folder,
                                             const std::function<void(const std::string&)>& note) {
    if (note) note("private keys are kept in a file only you can read, in " + folder.string());
    return std::make_unique<FileSecretStore>(folder);
}
#endif

}  // namespace tovu::core
