#include "platform/bridge.h"

#include <exception>
#include <stdexcept>

namespace tovu::platform {

core::Json CommandResult::rejection() const {
    if (isNativeError()) return nativeError().toJson();
    if (isRefusal()) return refusal().text;
    return nullptr;
}

void CommandTable::add(const std::string& name, CommandHandler handler, CommandThread thread) {
    const CommandSignature* signature = findSignature(name);
    if (signature == nullptr) throw std::invalid_argument("not a native command: " + name);
    entries_[name] = Entry{signature, std::move(handler), thread};
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> result;
    for (const auto& [name, entry] : entries_) result.push_back(name);
    return result;
}

CommandThread CommandTable::threadOf(const std::string& name) const {
    const auto found = entries_.find(name);
    return found == entries_.end() ? CommandThread::Worker : found->second.thread;
}

CommandResult CommandTable::invoke(const std::string& name, const core::Json& args) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) return BridgeRefusal{"command " + name + " not found"};
    std::string refusal;
    const std::optional<core::Json> accepted =
        validateArguments(*found->second.signature, args, refusal);
    if (!accepted) return BridgeRefusal{refusal};
    // Nothing may escape across the bridge: an unexpected failure still arrives as an error.
    try {
        return found->second.handler(*accepted);
    } catch (const std::exception& failure) {
        return NativeError{"io", failure.what()};
    }
}

NativeBridge::NativeBridge(std::shared_ptr<const CommandTable> table, Executor post,
                           Executor runOnWorker)
    : table_(std::move(table)), post_(std::move(post)), runOnWorker_(std::move(runOnWorker)) {}

void NativeBridge::invoke(const std::string& command, const core::Json& args,
                          std::function<void(CommandResult)> reply) const {
    auto run = [table = table_, post = post_, command, args, reply = std::move(reply)]() mutable {
        auto result = std::make_shared<CommandResult>(table->invoke(command, args));
        post([reply = std::move(reply), result]() { reply(std::move(*result)); });
    };
    if (table_->threadOf(command) == CommandThread::Interface) {
        post_(std::move(run));
    } else {
        runOnWorker_(std::move(run));
    }
}

CommandResult NativeBridge::invokeSync(const std::string& command, const core::Json& args) const {
    return table_->invoke(command, args);
}

Unsubscribe NativeBridge::listenForOpenDocument(
    std::function<void(const std::string& path)> handler) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(listeners_->mutex);
        id = listeners_->nextId++;
        listeners_->handlers.emplace(id, std::move(handler));
    }
    std::weak_ptr<Listeners> weak = listeners_;
    return [weak, id]() {
        if (auto listeners = weak.lock()) {
            std::lock_guard lock(listeners->mutex);
            listeners->handlers.erase(id);
        }
    };
}

void NativeBridge::emitOpenDocument(const std::string& path) {
    post_([listeners = listeners_, path]() {
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            std::lock_guard lock(listeners->mutex);
            for (const auto& [id, handler] : listeners->handlers) handlers.push_back(handler);
        }
        // Called without the lock, so a handler may unsubscribe itself or others.
        for (const auto& handler : handlers) handler(path);
    });
}

Executor inlineExecutor() {
    return [](Task task) { task(); };
}

}  // namespace tovu::platform
