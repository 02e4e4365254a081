// Working documents, plates and pasted plate text arrive from strangers: any text must end in
// a validated document or a TovuDocumentError, verifyPlate must answer a boolean for any JSON,
// and LOAD's reading must give a recipe or PlateLoadError, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "model/edition_seal.h"
#include "model/plate.h"
#include "model/working_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)tovu::model::parseTovuDocument(text);
    } catch (const tovu::model::TovuDocumentError&) {
    }
    try {
        (void)tovu::model::loadPlateText(text);
    } catch (const tovu::model::PlateLoadError&) {
    }
    try {
        const tovu::core::Json plate = tovu::core::parseJson(text);
        (void)tovu::model::verifyPlate(plate);
    } catch (const tovu::core::JsonParseError&) {
    }
    (void)tovu::model::verifyTokenSignature(text, text, text);
    return 0;
}
