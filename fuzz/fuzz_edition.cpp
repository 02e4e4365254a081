// Editions arrive from strangers: any text must end in a parsed Edition or an EditionError,
// and a parsed one must open or be refused with an EditionError, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/edition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const tovu::model::ParsedEdition edition = tovu::model::parseEdition(text, "fuzz.tovu");
        (void)tovu::model::parsedEditionToJson(edition);
        (void)tovu::model::openEdition(edition);
    } catch (const tovu::model::EditionError&) {
    }
    return 0;
}
