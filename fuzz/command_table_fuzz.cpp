// Random argument objects for random native commands. The data root and every path the fake
// dialogs hand over lie in a private sandbox folder; the rename step of every write checks
// that both of its paths stay inside it, and aborts (a finding) otherwise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "host/document_commands.h"

namespace {

namespace fs = std::filesystem;
using namespace tovu;

// How many inputs run between two resets of the sandbox, so that the written files stay few.
constexpr int RESET_EVERY = 256;

class SandboxDialogs : public host::DocumentDialogs {
  public:
    explicit SandboxDialogs(fs::path outside) : outside_(std::move(outside)) {}
    host::Result<std::vector<std::string>> chooseFilesToOpen(const std::vector<host::DialogFilter>&,
                                                             bool multiple) override {
        std::vector<std::string> chosen{(outside_ / "picked.tovu").string()};
        if (multiple) chosen.push_back((outside_ / "link.tovu").string());
        return chosen;
    }
    host::Result<std::optional<std::string>> chooseSaveDestination(
        const std::string&, const std::vector<host::DialogFilter>&) override {
        return std::optional<std::string>((outside_ / "new/saved.tovu").string());
    }

  private:
    fs::path outside_;
};

class QuietRevealer : public host::FileRevealer {
  public:
    std::optional<std::string> reveal(const fs::path&) override { return std::nullopt; }
};

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

class Harness {
  public:
    Harness() {
        std::string pattern = (fs::temp_directory_path() / "tovu-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        sandbox_ = fs::canonical(pattern);
        root_ = sandbox_ / "data/TOVU";
        outside_ = sandbox_ / "outside";

        host::DocumentServices services;
        services.dataRoot = host::fixedDataRoot(root_);
        services.dialogs = std::make_shared<SandboxDialogs>(outside_);
        services.revealer = std::make_shared<QuietRevealer>();
        services.rename = [this](const fs::path& from, const fs::path& to) {
            requireInsideSandbox(from);
            requireInsideSandbox(to);
            return host::systemRename(from, to);
        };
        registerNativeCommands(table_, std::make_shared<host::DocumentCommands>(state_, services));
        state_->setLaunchDocument((outside_ / "launch.tovu").string());
        state_->approve((outside_ / "launch.tovu").string());
        reset();
    }
    ~Harness() {
        std::error_code ignored;
        fs::remove_all(sandbox_, ignored);
    }

    void run(const std::uint8_t* data, std::size_t size) {
        if (++runs_ % RESET_EVERY == 0) reset();
        if (size == 0) return;
        const std::vector<std::string> names = table_.names();
        const std::string& command = names[data[0] % names.size()];
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        const core::Json args = argumentsFrom(text, data[0]);
        const platform::CommandResult result = table_.invoke(command, args);
        // Every JSON answer must be serialisable as it would cross the bridge.
        if (result.isJson()) (void)core::toJsonText(result.json());
    }

  private:
    // JSON text when the input is JSON; otherwise the raw text placed in every argument.
    static core::Json argumentsFrom(const std::string& text, std::uint8_t selector) {
        try {
            return core::parseJson(text);
        } catch (const std::exception&) {
        }
        const std::string key(platform::FOLDER_KEYS[selector / 16 % platform::FOLDER_KEYS.size()]);
        core::Json args = core::Json::object();
        args["path"] = text;
        args["dir"] = key;
        args["limit"] = selector;
        args["target"] = {{"dir", key}, {"name", text}, {"overwrite", (selector & 1) != 0}};
        args["contents"] = text;
        args["defaultName"] = text;
        return args;
    }

    void requireInsideSandbox(const fs::path& path) const {
        // The folder exists by the time of the rename; its canonical form cannot hide a link.
        std::error_code error;
        const fs::path folder = fs::canonical(path.parent_path(), error);
        if (error || !host::isInside(folder, sandbox_) || path.filename() == ".." ||
            path.filename() == ".") {
            std::fprintf(stderr, "write outside the sandbox: %s\n", path.c_str());
            std::abort();
        }
    }

    void reset() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::remove_all(outside_, ignored);
        writeFile(root_ / "Sessions/a.tovu", "{\"format\":\"tovu.session\"}");
        writeFile(root_ / "Exports/mix.wav", std::string("RIFF\0\0\0\0", 8));
        writeFile(outside_ / "picked.tovu", "picked");
        writeFile(outside_ / "launch.tovu", "launch");
        fs::create_symlink(outside_ / "picked.tovu", outside_ / "link.tovu", ignored);
        fs::create_symlink(sandbox_, root_ / "Sessions/escape", ignored);
    }

    fs::path sandbox_, root_, outside_;
    std::shared_ptr<host::TovuState> state_ = std::make_shared<host::TovuState>();
    platform::CommandTable table_;
    long runs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.run(data, size);
    return 0;
}
