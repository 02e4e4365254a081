// Writes the hand models' reference inputs into a folder: one raw little-endian float32 file
// per case (NHWC, batch 1) and manifest.json naming each case's model and file. The reference
// runtime reads them (tools/hand_frames/make_reference.sh).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "reference_cases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_hand_inputs FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    auto manifest = nlohmann::json::array();
    int index = 0;
    for (const auto& c : tovu::tools::handReferenceCases()) {
        const auto input = tovu::tools::referenceInput(c);
        const auto file = "input" + std::to_string(index++) + ".f32";
        std::ofstream out(folder / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(input.data()),
                  static_cast<std::streamsize>(input.size() * sizeof(float)));
        const bool palm = c.model == tovu::tools::ReferenceModel::Palm;
        manifest.push_back({{"name", c.name},
                            {"model", palm ? "palm" : "landmark"},
                            {"file", file},
                            {"side", palm ? 192 : 224}});
    }
    std::ofstream(folder / "manifest.json") << manifest.dump(1) << "\n";
    std::cout << "make_hand_inputs: " << manifest.size() << " cases in " << folder.string() << "\n";
    return 0;
}
