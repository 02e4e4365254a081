// tovu: the command-line face of the same libraries the player links.
#include <iostream>
#include <string>
#include <vector>

#include "cli/catalogue.h"
#include "cli/commands.h"
#include "cli/eval.h"
#include "cli/export.h"
#include "cli/info.h"
#include "cli/render.h"
#include "cli/room.h"
#include "cli/snapshot.h"

namespace {

constexpr const char* USAGE =
    "usage: tovu <command> [options]\n"
    "\n"
    "commands:\n"
    "  catalogue   list the built-in sessions [--json]\n"
    "  eval        serve conformance requests: one JSON request per line on standard input\n"
    "  export      print a recipe's loop offline: --mix (WAV) or --stems (ZIP of the stems, the\n"
    "              mix and a signed plate) [-o FILE] [--store DIR] [RECIPE]\n"
    "  hash        print the engine hash [--version V]\n"
    "  info        what a token, moment link, plate or Edition holds: FILE [--json]\n"
    "  plate       file FILE|RECIPE [-o FILE] [--store DIR]: file a signed observation plate;\n"
    "              verify FILE: check a plate's signature\n"
    "  seal        seal a working document or recipe as an Edition (presentation options,\n"
    "              --sign to sign it with this machine's key): -o FILE DOCUMENT\n"
    "              or --session ID -o FILE: a catalogue session\n"
    "  render      render the instrument offline to WAV:\n"
    "              --seconds N [--rate R] [--float] -o out.wav [RECIPE]\n"
    "              --session ID [--seconds N] ...: a catalogue session\n"
    "              --seance PROTOCOL --minutes N [--reading FILE] ...: a scored programme\n"
    "  room        authored rooms: check FILE [--json]; render FILE --source AUDIO\n"
    "              [--handle id=value ...] [--route place|ring] --seconds N [--rate R]\n"
    "              [--float] -o out.wav\n"
    "  snapshot    draw a lens after running the instrument offline, as PNG:\n"
    "              [--lens N] [--at SECONDS] [--size WxH] -o out.png [RECIPE or TOKEN]\n"
    "  --version   print the version\n"
    "  --help      print this help\n";

int runEval() {
    std::ios::sync_with_stdio(false);
    tovu::cli::makeEvalRegistry().serve(std::cin, std::cout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << USAGE;
        return args.empty() ? 2 : 0;
    }
    const std::string& command = args[0];
    if (command == "--version") {
        std::cout << "tovu " << TOVU_VERSION << "\n";
        return 0;
    }
    if (command == "eval") return runEval();
    const tovu::cli::Arguments rest(args.begin() + 1, args.end());
    if (command == "catalogue") return tovu::cli::runCatalogue(rest, std::cout, std::cerr);
    if (command == "export") return tovu::cli::runExport(rest, std::cout, std::cerr);
    if (command == "seal") return tovu::cli::runSeal(rest, std::cout, std::cerr);
    if (command == "plate") return tovu::cli::runPlate(rest, std::cout, std::cerr);
    if (command == "hash") return tovu::cli::runHash(rest, std::cout, std::cerr);
    if (command == "info") return tovu::cli::runInfo(rest, std::cout, std::cerr);
    if (command == "render") return tovu::cli::runRender(rest, std::cout, std::cerr);
    if (command == "room") return tovu::cli::runRoom(rest, std::cout, std::cerr);
    if (command == "snapshot") return tovu::cli::runSnapshot(rest, std::cout, std::cerr);
    std::cerr << "tovu: unknown command '" << command << "'\n" << USAGE;
    return 2;
}
