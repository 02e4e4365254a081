#include "model/plate.h"

#include <stdexcept>

#include "core/base64.h"
#include "core/clock.h"
#include "core/js_value.h"
#include "engine/moment.h"

namespace tovu::model {

Json filePlate(const Json& recipe, PlateKeys& keys, std::int64_t issuedMilliseconds) {
    // The plain recipe: a moment stamp (and the engine pin inside it) is not part of a plate.
    Json plain = recipe;
    if (plain.is_object()) plain.erase("m");
    const std::string token = engine::encodeToken(plain);
    const KeyPair& pair = keys.keyPair();
    const auto signature = signMessage(pair, token);
    Json plate = Json::object();
    plate["instrument"] = std::string(PLATE_INSTRUMENT);
    plate["kind"] = std::string(PLATE_KIND);
    plate["algorithm"] = std::string(algorithmName(pair.alg));
    plate["issued"] = core::isoTimestamp(issuedMilliseconds);
    plate["token"] = token;
    plate["signature"] = core::base64UrlEncode(signature);
    plate["publicKey"] = pair.publicJwk;
    plate["record"] = std::move(plain);
    return plate;
}

bool verifyPlate(const Json& plate) noexcept {
    try {
        if (!plate.is_object()) return false;
        const auto token = plate.find("token");
        const auto signature = plate.find("signature");
        const auto key = plate.find("publicKey");
        if (token == plate.end() || !token->is_string() || signature == plate.end() ||
            !signature->is_string() || key == plate.end() || !key->is_object())
            return false;
        const auto algorithm = plate.find("algorithm");
        const PlateAlgorithm alg = algorithm != plate.end() && algorithm->is_string()
                                       ? algorithmNamed(algorithm->get_ref<const std::string&>())
                                       : PlateAlgorithm::EcdsaP256;
        const auto raw = core::base64UrlDecode(signature->get_ref<const std::string&>());
        if (!raw) return false;
        return verifySignature(alg, *key, token->get_ref<const std::string&>(), *raw);
    } catch (...) {
        return false;
    }
}

std::string plateFilename(std::string_view issued) {
    return "tovutone-plate-" + core::fileStamp(issued) + ".json";
}

std::string plateText(const Json& plate) {
    return core::toJsonText(plate, 2);
}

Json loadPlateText(std::string_view text) {
    std::string token(core::trimText(text));
    if (!token.empty() && token.front() == '{') {
        try {
            const Json document = core::parseJson(token);
            const auto member = document.find("token");
            if (member == document.end() || !member->is_string()) throw PlateLoadError();
            token = member->get<std::string>();
        } catch (const core::JsonParseError&) {
            throw PlateLoadError();
        }
    }
    try {
        return engine::decodeToken(token, {.allowFuture = false});
    } catch (const std::exception&) {
        throw PlateLoadError();
    }
}

}  // namespace tovu::model
