// Writes the default Edition, assets/editions/Threshold.tovu, sealed by this build's engine.
// Usage: make_threshold [OUTPUT]
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "model/threshold.h"

int main(int argc, char** argv) {
    const std::string output = argc > 1 ? argv[1] : "assets/editions/Threshold.tovu";
    try {
        const std::string text = tovu::model::thresholdEditionText();
        const std::string temporary = output + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file.flush()) throw std::runtime_error("cannot write " + temporary);
        }
        // Replace in one step so a reader never sees half a document.
        if (std::rename(temporary.c_str(), output.c_str()) != 0) {
            throw std::runtime_error("cannot replace " + output);
        }
    } catch (const std::exception& error) {
        std::cerr << "make_threshold: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
