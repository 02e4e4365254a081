#pragma once
// Private folders for one run of the real tovu-player: a temporary root holding the runtime
// folder (its socket), the data root and the data home (its local store), and the environment
// that points the program at them, so a test never touches the user's own folders.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "host/single_instance.h"

class PlayerFoldersTest : public ::testing::Test {
  protected:
    explicit PlayerFoldersTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        temp_ = ::mkdtemp(pattern.data());
        runtime_ = temp_ / "runtime";
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        dataRoot_ = temp_ / "Documents/TOVU";
    }
    void TearDown() override { std::filesystem::remove_all(temp_); }

    QProcessEnvironment playerEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((temp_ / "data-home").string()));
        environment.insert("TOVU_DATA_ROOT", QString::fromStdString(dataRoot_.string()));
        // The desktop's settings (kdeglobals) are read from here, never the user's own.
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((temp_ / "config").string()));
        environment.insert("XDG_CONFIG_DIRS",
                           QString::fromStdString((temp_ / "config-dirs").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

    std::optional<tovu::core::Json> request(const tovu::core::Json& message) {
        using namespace std::chrono_literals;
        return tovu::host::requestInstance((runtime_ / "tovu/tovu.sock").string(), message, 5000ms);
    }

    // The answer of an op that must succeed.
    tovu::core::Json call(const tovu::core::Json& message) {
        const auto answer = request(message);
        if (!answer || !answer->contains("ok")) {
            ADD_FAILURE() << message.dump() << " → " << (answer ? answer->dump() : "no answer");
            return tovu::core::Json();
        }
        return (*answer)["ok"];
    }
    tovu::core::Json shell() { return call({{"op", "shell"}}); }

    std::filesystem::path temp_, runtime_, dataRoot_;

  private:
    std::string prefix_;
};
