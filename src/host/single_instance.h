#pragma once
// One running program per user. The first process takes a lock file and serves a local
// socket in a private folder of the user's runtime directory; a later process hands its
// arguments and working directory to it over that socket and ends.
//
// The socket speaks one JSON object per line in each direction. A line
// {"op":"second-launch","args":[...],"cwd":"..."} is a second launch (answered {"ok":true});
// every other request goes to the automation handler, whose answer is written back as one
// line. Only processes of the same user may connect (the folder is 0700, the socket is
// owner-only, and each peer's uid is checked).
//
// Threads: claim() on the main thread, before or after the application object exists;
// listen() and every callback on the thread of the Qt event loop.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

class QLockFile;
class QLocalServer;
class QObject;

namespace tovu::host {

struct SecondLaunch {
    std::vector<std::string> arguments;  // the second process's argv, program path first
    std::string workingDirectory;
};

// $XDG_RUNTIME_DIR/tovu, else Qt's runtime location + "/tovu".
std::string defaultRuntimeFolder();
// Creates `folder` with mode 0700, or checks that an existing one is a real directory of this
// user and closes it to others. nullopt on success, else why it cannot be used.
std::optional<std::string> prepareRuntimeFolder(const std::string& folder);

class SingleInstance {
  public:
    enum class Role {
        Primary,     // this process holds the lock: call listen() once the application exists
        Secondary,   // the launch was handed to the running process: end now
        Standalone,  // the service cannot work here (folder unusable): run without it
        Unreachable  // another process holds the lock but does not answer: end with a message
    };
    struct Claim {
        Role role;
        std::string detail;  // why, for Standalone and Unreachable
    };

    // `runtimeFolder` empty: defaultRuntimeFolder().
    explicit SingleInstance(std::string runtimeFolder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock (a lock left by a crashed process is taken over), or hands `arguments`
    // and `workingDirectory` to the process that holds it. While the holder has not started
    // listening yet, the handover is retried until `wait` has passed.
    Claim claim(const std::vector<std::string>& arguments, const std::string& workingDirectory,
                std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

    // Primary only, with the Qt application in place: removes a stale socket and serves it.
    bool listen(std::string* error = nullptr);

    void onSecondLaunch(std::function<void(const SecondLaunch&)> handler);
    void setAutomationHandler(std::function<core::Json(const core::Json& request)> handler);

    const std::string& folder() const { return folder_; }
    std::string socketPath() const { return folder_ + "/tovu.sock"; }

  private:
    void serve(const core::Json& request, std::string& answer);

    std::string folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const SecondLaunch&)> secondLaunch_;
    std::function<core::Json(const core::Json&)> automation_;
};

// A client of the socket (the second launch, tests, tooling): sends one request line and
// reads one answer line. nullopt with `error` set when the program cannot be reached, is not
// this user's, or does not answer in time.
std::optional<core::Json> requestInstance(const std::string& socketPath, const core::Json& request,
                                          std::chrono::milliseconds timeout,
                                          std::string* error = nullptr);

}  // namespace tovu::host
