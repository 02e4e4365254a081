#pragma once
// Typed calls of the native commands for the interface side. Each one invokes its command
// through the bridge and hands `reply` an Outcome on the interface thread: the value, or the
// rejection exactly as the interface would receive it (a native error object or the bridge's
// plain-string refusal), which callers pass through normaliseNativeError.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "platform/bridge.h"
#include "platform/native_error.h"

namespace tovu::platform {

template <class T>
class Outcome {
  public:
    static Outcome success(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome failure(core::Json rejection) {
        return Outcome(std::in_place_index<1>, std::move(rejection));
    }

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const core::Json& rejection() const { return std::get<1>(state_); }
    NativeError error(const std::string& fallback = DEFAULT_NATIVE_FAILURE) const {
        return normaliseNativeError(rejection(), fallback);
    }

  private:
    template <std::size_t I, class V>
    Outcome(std::in_place_index_t<I> index, V&& value) : state_(index, std::forward<V>(value)) {}
    std::variant<T, core::Json> state_;
};

template <class T>
using Reply = std::function<void(Outcome<T>)>;

struct Directories {
    std::string root, sessions, banks, roomPrints, recordings, exports, recovery;
};

struct RecentEntry {
    std::string path;
    std::string name;
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> modified;  // ms since the Unix epoch
};

// Either `path`, or `dir` with `name`.
struct WriteTarget {
    std::optional<std::string> dir;
    std::optional<std::string> name;
    std::optional<std::string> path;
    bool overwrite = false;

    core::Json toJson() const;
    static WriteTarget fromJson(const core::Json& value);
};

struct WriteResult {
    std::optional<std::string> path;
    std::string name;
    bool renamed = false;
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

inline constexpr int DEFAULT_RECENT_LIMIT = 25;

void getTovuDirectories(const NativeBridge& bridge, Reply<Directories> reply);
void ensureTovuDirectories(const NativeBridge& bridge, Reply<Directories> reply);
void getLaunchDocument(const NativeBridge& bridge, Reply<std::optional<std::string>> reply);
void listRecentDocuments(const NativeBridge& bridge, const std::string& dir, int limit,
                         Reply<std::vector<RecentEntry>> reply);
void revealInFileManager(const NativeBridge& bridge, const std::string& path,
                         Reply<std::monostate> reply);
void openFileDialog(const NativeBridge& bridge,
                    const std::optional<std::vector<DialogFilter>>& filters, bool multiple,
                    Reply<std::vector<std::string>> reply);
void saveFileDialog(const NativeBridge& bridge, const std::optional<std::string>& defaultName,
                    const std::optional<std::vector<DialogFilter>>& filters,
                    Reply<std::optional<std::string>> reply);
void readTextDocument(const NativeBridge& bridge, const std::string& path,
                      Reply<std::string> reply);
void readBinaryDocument(const NativeBridge& bridge, const std::string& path,
                        Reply<core::Bytes> reply);
void saveTextDocument(const NativeBridge& bridge, const WriteTarget& target,
                      const std::string& contents, Reply<WriteResult> reply);
// The bytes travel as base64FromBytes text.
void saveBinaryDocument(const NativeBridge& bridge, const WriteTarget& target,
                        std::span<const std::uint8_t> contents, Reply<WriteResult> reply);
// Subscribes to the open-document event; the returned function unsubscribes.
Unsubscribe listenForOpenDocument(NativeBridge& bridge,
                                  std::function<void(const std::string& path)> handler);

// Shapes as they travel over the bridge.
core::Json toJson(const std::vector<DialogFilter>& filters);
std::optional<Directories> directoriesFromJson(const core::Json& value);
std::optional<RecentEntry> recentEntryFromJson(const core::Json& value);
std::optional<WriteResult> writeResultFromJson(const core::Json& value);

}  // namespace tovu::platform
