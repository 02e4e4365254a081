#include "host/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include "core/text.h"

namespace tovu::host {
namespace {

// One request line may carry a whole document for the automation interface; anything longer
// is not a request.
constexpr qint64 MAX_REQUEST_LINE_BYTES = 64 * 1024 * 1024;
// How long a second launch waits for the running process's answer.
constexpr auto HANDOVER_ANSWER_TIMEOUT = std::chrono::milliseconds(3000);
constexpr auto HANDOVER_RETRY_PAUSE = std::chrono::milliseconds(40);

core::Json errorAnswer(const std::string& message) {
    core::Json error = core::Json::object();
    error["error"] = "Error";
    error["message"] = message;
    return core::Json{{"error", error}};
}

std::optional<uid_t> peerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

std::optional<SecondLaunch> secondLaunchOf(const core::Json& request) {
    const auto arguments = request.find("args");
    if (arguments == request.end() || !arguments->is_array()) return std::nullopt;
    SecondLaunch launch;
    for (const core::Json& argument : *arguments) {
        if (!argument.is_string()) return std::nullopt;
        launch.arguments.push_back(argument.get<std::string>());
    }
    const auto cwd = request.find("cwd");
    if (cwd != request.end() && cwd->is_string()) launch.workingDirectory = cwd->get<std::string>();
    return launch;
}

class SocketFd {
  public:
    SocketFd() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~SocketFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

bool fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

bool sendAll(int fd, const std::string& text, std::string* error) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(error, std::string("cannot send: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::string> receiveLine(int fd, std::chrono::milliseconds timeout,
                                       std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    char buffer[4096];
    while (true) {
        if (const std::size_t newline = received.find('\n'); newline != std::string::npos) {
            return received.substr(0, newline);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail(error, "no answer in time");
            return std::nullopt;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            fail(error, "the connection closed without an answer");
            return std::nullopt;
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::string defaultRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/tovu";
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString() +
           "/tovu";
}

std::optional<std::string> prepareRuntimeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return std::nullopt;
    if (errno != EEXIST) return "cannot create " + folder + ": " + std::strerror(errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return "cannot inspect " + folder;
    if (!S_ISDIR(info.st_mode)) return folder + " is not a directory";
    if (info.st_uid != ::geteuid()) return folder + " belongs to another user";
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return "cannot make " + folder + " private: " + std::strerror(errno);
    }
    return std::nullopt;
}

std::optional<core::Json> requestInstance(const std::string& socketPath, const core::Json& request,
                                          std::chrono::milliseconds timeout, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        fail(error, "socket path too long: " + socketPath);
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    SocketFd socket;
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail(error, std::string("cannot connect: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (peerUid(socket.get()) != ::geteuid()) {
        fail(error, "the socket belongs to another user");
        return std::nullopt;
    }
    if (!sendAll(socket.get(), core::toJsonText(request) + "\n", error)) return std::nullopt;
    std::optional<std::string> line = receiveLine(socket.get(), timeout, error);
    if (!line) return std::nullopt;
    try {
        return core::parseJson(*line);
    } catch (const std::exception& failure) {
        fail(error, std::string("malformed answer: ") + failure.what());
        return std::nullopt;
    }
}

SingleInstance::SingleInstance(std::string runtimeFolder)
    : folder_(runtimeFolder.empty() ? defaultRuntimeFolder() : std::move(runtimeFolder)) {}

SingleInstance::~SingleInstance() {
    server_.reset();  // closes the socket and removes its file before the lock goes
    lock_.reset();
}

SingleInstance::Claim SingleInstance::claim(const std::vector<std::string>& arguments,
                                            const std::string& workingDirectory,
                                            std::chrono::milliseconds wait) {
    if (std::optional<std::string> problem = prepareRuntimeFolder(folder_)) {
        return {Role::Standalone, *problem};
    }
    if (socketPath().size() >= sizeof(sockaddr_un::sun_path)) {
        return {Role::Standalone, "runtime folder path too long for a socket: " + folder_};
    }
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(folder_ + "/tovu.lock"));
    // Only a dead owner makes the lock stale; a long-running program keeps it however old.
    lock_->setStaleLockTime(0);

    core::Json handover = core::Json::object();
    handover["op"] = "second-launch";
    // JSON text carries Unicode only; an argument that is not UTF-8 cannot name a document
    // the rule would accept anyway, so it travels repaired rather than breaking the line.
    const auto repaired = [](const std::string& text) {
        return core::isWellFormedUtf8(text) ? text : core::decodeUtf8Bytes(text);
    };
    handover["args"] = core::Json::array();
    for (const std::string& argument : arguments) handover["args"].push_back(repaired(argument));
    handover["cwd"] = repaired(workingDirectory);

    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string lastProblem = "the running program did not answer";
    while (true) {
        if (lock_->tryLock(0)) return {Role::Primary, {}};
        if (lock_->error() != QLockFile::LockFailedError) {
            return {Role::Standalone, "cannot use the lock file in " + folder_};
        }
        std::string problem;
        if (std::optional<core::Json> answer =
                requestInstance(socketPath(), handover, HANDOVER_ANSWER_TIMEOUT, &problem)) {
            if (answer->is_object() && answer->value("ok", false)) return {Role::Secondary, {}};
            return {Role::Unreachable, "the running program refused the launch"};
        }
        // Connected but no answer: the request may have arrived, so it is not sent again.
        if (problem.starts_with("no answer") || problem.starts_with("the connection closed")) {
            return {Role::Unreachable, problem};
        }
        lastProblem = problem;
        if (std::chrono::steady_clock::now() >= deadline) return {Role::Unreachable, lastProblem};
        std::this_thread::sleep_for(HANDOVER_RETRY_PAUSE);
    }
}

bool SingleInstance::listen(std::string* error) {
    if (!lock_ || !lock_->isLocked()) return fail(error, "this process does not hold the lock");
    const QString path = QString::fromStdString(socketPath());
    // Holding the lock means any socket file left here belongs to a process that is gone.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        const std::string reason = server_->errorString().toStdString();
        server_.reset();
        return fail(error, "cannot listen on " + socketPath() + ": " + reason);
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this]() {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (peerUid(static_cast<int>(socket->socketDescriptor())) != ::geteuid()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket]() {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine().trimmed();
                    if (line.isEmpty()) continue;
                    std::string answer;
                    try {
                        serve(core::parseJson(line.toStdString()), answer);
                    } catch (const std::exception& failure) {
                        answer = core::toJsonText(errorAnswer(failure.what()));
                    }
                    socket->write(QByteArray::fromStdString(answer + "\n"));
                    socket->flush();
                }
                if (socket->bytesAvailable() > MAX_REQUEST_LINE_BYTES) socket->abort();
            });
        }
    });
    return true;
}

void SingleInstance::serve(const core::Json& request, std::string& answer) {
    if (request.is_object() && request.value("op", "") == "second-launch") {
        const std::optional<SecondLaunch> launch = secondLaunchOf(request);
        if (!launch) {
            answer = core::toJsonText(errorAnswer("second-launch needs an args list of strings"));
            return;
        }
        if (secondLaunch_) secondLaunch_(*launch);
        answer = core::toJsonText(core::Json{{"ok", true}});
        return;
    }
    if (!automation_) {
        answer = core::toJsonText(errorAnswer("this program has no automation interface"));
        return;
    }
    answer = core::toJsonText(automation_(request));
}

void SingleInstance::onSecondLaunch(std::function<void(const SecondLaunch&)> handler) {
    secondLaunch_ = std::move(handler);
}

void SingleInstance::setAutomationHandler(
    std::function<core::Json(const core::Json& request)> handler) {
    automation_ = std::move(handler);
}

}  // namespace tovu::host
