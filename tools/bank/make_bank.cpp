// Writes the sample bank, assets/bank/: every sound of bank_synth as Ogg Vorbis and the
// manifest. A tool to run by hand when a sound changes, not a build step: the shipped files
// are checked against the generator by the bank tests.
// Usage: make_bank [OUTPUT_FOLDER] [ID...]   (with ids, only those files are written)
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bank_synth.h"

namespace {

bool writeOgg(const std::filesystem::path& path, const tovu::bank::Stereo& sound, double quality) {
    SF_INFO info{};
    info.samplerate = tovu::bank::BANK_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::cerr << "make_bank: cannot write " << path << ": " << sf_strerror(nullptr) << '\n';
        return false;
    }
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    std::vector<float> frames(sound.size() * 2);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        frames[2 * i] = sound.left[i];
        frames[2 * i + 1] = sound.right[i];
    }
    // In blocks: the Vorbis writer fails on very long single writes.
    constexpr std::size_t BLOCK = 4096;
    std::size_t written = 0;
    while (written < sound.size()) {
        const std::size_t n = std::min(BLOCK, sound.size() - written);
        if (sf_writef_float(file, frames.data() + 2 * written, static_cast<sf_count_t>(n)) !=
            static_cast<sf_count_t>(n)) {
            break;
        }
        written += n;
    }
    sf_close(file);
    return written == sound.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "assets/bank";
    const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    std::filesystem::create_directories(folder);
    bool ok = true;
    for (const tovu::bank::BankEntry& entry : tovu::bank::bankEntries()) {
        if (!only.empty() && std::find(only.begin(), only.end(), entry.id) == only.end()) continue;
        std::cout << "make_bank: " << entry.file << std::endl;
        ok = writeOgg(folder / entry.file, tovu::bank::synthesize(entry.id), entry.quality) && ok;
    }
    std::ofstream(folder / "manifest.json", std::ios::binary) << tovu::bank::manifestText();
    return ok ? 0 : 1;
}
