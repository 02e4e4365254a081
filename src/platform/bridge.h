#pragma once
// The bridge between the interface and the native side: invoke a named command with one
// JSON argument object and receive JSON, raw bytes, a native error or a refusal; subscribe to
// the open-document event.
//
// Threads: commands marked Worker run on the injected worker executor, commands marked
// Interface (dialogs, reveal) on the interface thread; every reply and every event handler
// runs on the interface thread through the injected `post` executor.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "platform/command_contract.h"
#include "platform/native_error.h"

namespace tovu::platform {

inline constexpr const char* OPEN_DOCUMENT_EVENT = "tovu://open-document";

class CommandResult {
  public:
    CommandResult(core::Json value) : state_(std::move(value)) {}
    CommandResult(core::Bytes bytes) : state_(std::move(bytes)) {}
    CommandResult(NativeError error) : state_(std::move(error)) {}
    CommandResult(BridgeRefusal refusal) : state_(std::move(refusal)) {}

    bool ok() const { return isJson() || isBytes(); }
    bool isJson() const { return std::holds_alternative<core::Json>(state_); }
    bool isBytes() const { return std::holds_alternative<core::Bytes>(state_); }
    bool isNativeError() const { return std::holds_alternative<NativeError>(state_); }
    bool isRefusal() const { return std::holds_alternative<BridgeRefusal>(state_); }

    const core::Json& json() const { return std::get<core::Json>(state_); }
    const core::Bytes& bytes() const { return std::get<core::Bytes>(state_); }
    core::Bytes& bytes() { return std::get<core::Bytes>(state_); }
    const NativeError& nativeError() const { return std::get<NativeError>(state_); }
    const BridgeRefusal& refusal() const { return std::get<BridgeRefusal>(state_); }

    // What a failed call rejects with, as the interface would see it: the native error
    // object, or the refusal as a plain string. Pass it to normaliseNativeError.
    core::Json rejection() const;

  private:
    std::variant<core::Json, core::Bytes, NativeError, BridgeRefusal> state_;
};

// Receives arguments already checked against the command's signature.
using CommandHandler = std::function<CommandResult(const core::Json& args)>;

enum class CommandThread { Worker, Interface };

// Registered once at start-up, read-only afterwards (safe to share between threads then).
class CommandTable {
  public:
    // `name` must be a command of the contract; registering it twice replaces the handler.
    void add(const std::string& name, CommandHandler handler,
             CommandThread thread = CommandThread::Worker);
    bool has(const std::string& name) const { return entries_.count(name) != 0; }
    std::vector<std::string> names() const;
    CommandThread threadOf(const std::string& name) const;

    // Checks the arguments and runs the handler on the calling thread. An unknown command or
    // a malformed argument object is refused; a handler that throws reports an `io` error.
    CommandResult invoke(const std::string& name, const core::Json& args) const;

  private:
    struct Entry {
        const CommandSignature* signature;
        CommandHandler handler;
        CommandThread thread;
    };
    std::map<std::string, Entry> entries_;
};

using Task = std::function<void()>;
using Executor = std::function<void(Task)>;
using Unsubscribe = std::function<void()>;

class NativeBridge {
  public:
    // `post` runs a task on the interface thread; `runOnWorker` runs one on a worker thread.
    NativeBridge(std::shared_ptr<const CommandTable> table, Executor post, Executor runOnWorker);

    // Runs the command on its thread; `reply` receives the result on the interface thread.
    void invoke(const std::string& command, const core::Json& args,
                std::function<void(CommandResult)> reply) const;
    // Runs the command on the calling thread (tests, the command-line tool, automation).
    CommandResult invokeSync(const std::string& command, const core::Json& args) const;

    // Handlers run on the interface thread; the returned function removes the handler.
    Unsubscribe listenForOpenDocument(std::function<void(const std::string& path)> handler);
    // Delivers the event on the interface thread to every handler registered by then.
    void emitOpenDocument(const std::string& path);

  private:
    struct Listeners {
        std::mutex mutex;
        std::uint64_t nextId = 1;
        std::map<std::uint64_t, std::function<void(const std::string&)>> handlers;
    };

    std::shared_ptr<const CommandTable> table_;
    Executor post_;
    Executor runOnWorker_;
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

// Executors that run a task at once on the calling thread (tests, the command-line tool).
Executor inlineExecutor();

}  // namespace tovu::platform
