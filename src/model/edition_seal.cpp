/*
 * Converts signing keys to and from the `by` text, signs and verifies tokens, and builds sealed
 * Editions. sealEdition drops the recipe's m stamp, seals it through engine::sealMoment with the
 * signer's key text as `by`, then signs the resulting token string. The same key text becomes the
 * presentation's default authorKey. publicKeyText and publicKeyFromText convert between a key and
 * its text for the two layouts the header describes.
 */
#include "model/edition_seal.h"

#include "core/base64.h"
#include "engine/moment.h"
#include "model/edition.h"

namespace tovu::model {
namespace {

constexpr std::size_t ED25519_KEY_BYTES = 32;
constexpr std::size_t P256_POINT_BYTES = 65;

// at() throws when the member is missing; a bad encoding throws runtime_error.
std::vector<std::uint8_t> member(const core::Json& jwk, const char* name) {
    auto bytes = core::base64UrlDecode(jwk.at(name).get<std::string>());
    if (!bytes) throw std::runtime_error("the public key is not base64url");
    return std::move(*bytes);
}

}  // namespace

std::string publicKeyText(const KeyPair& keys) {
    // An Ed25519 JWK's x is already base64url of the raw key, so it is used as the text unchanged.
    if (keys.alg == PlateAlgorithm::Ed25519) return keys.publicJwk.at("x").get<std::string>();
    // The uncompressed point: 0x04 followed by x then y.
    std::vector<std::uint8_t> point{0x04};
    for (const char* coordinate : {"x", "y"}) {
        const auto bytes = member(keys.publicJwk, coordinate);
        point.insert(point.end(), bytes.begin(), bytes.end());
    }
    return core::base64UrlEncode(point);
}

std::optional<PublicKey> publicKeyFromText(std::string_view text) {
    const auto bytes = core::base64UrlDecode(text);
    if (!bytes) return std::nullopt;
    // The decoded length selects the algorithm; any other length, such as a 33-byte compressed
    // point, gives nullopt.
    if (bytes->size() == ED25519_KEY_BYTES)
        return PublicKey{
            PlateAlgorithm::Ed25519,
            core::Json{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", core::base64UrlEncode(*bytes)}}};
    // Bytes 1..32 are x and 33..64 are y, after the 0x04 prefix byte.
    if (bytes->size() == P256_POINT_BYTES && (*bytes)[0] == 0x04) {
        const std::span<const std::uint8_t> all(*bytes);
        return PublicKey{PlateAlgorithm::EcdsaP256,
                         core::Json{{"kty", "EC"},
                                    {"crv", "P-256"},
                                    {"x", core::base64UrlEncode(all.subspan(1, 32))},
                                    {"y", core::base64UrlEncode(all.subspan(33, 32))}}};
    }
    return std::nullopt;
}

std::string signToken(const KeyPair& keys, std::string_view token) {
    return core::base64UrlEncode(signMessage(keys, token));
}

bool verifyTokenSignature(std::string_view token, std::string_view by,
                          std::string_view signature) noexcept {
    try {
        // Oversized text is refused before any decoding work.
        if (signature.size() > MAX_SIGNATURE_TEXT) return false;
        const auto key = publicKeyFromText(by);
        const auto raw = core::base64UrlDecode(signature);
        return key && raw && verifySignature(key->alg, key->jwk, token, *raw);
    } catch (...) {
        // Anything thrown by decoding, key building or verification becomes false, which keeps the
        // noexcept promise.
        return false;
    }
}

core::Json sealEdition(const core::Json& recipe, const SealEditionOptions& options) {
    core::Json plain = recipe;
    // The recipe's own stamp is removed so only the fresh seal below names `by`; a non-object
    // recipe is passed on as is.
    if (plain.is_object()) plain.erase("m");
    const std::string by =
        options.signer != nullptr ? publicKeyText(*options.signer) : std::string();
    // An unsigned Edition seals with a null `by`.
    const std::string token =
        engine::sealMoment(plain, {.sealed = static_cast<double>(options.sealed),
                                   .space = nullptr,
                                   .by = by.empty() ? core::Json(nullptr) : core::Json(by)});
    core::Json edition = core::Json::object();
    edition["format"] = std::string(MOMENT_FORMAT);
    edition["v"] = DOCUMENT_VERSION;
    edition["name"] = options.name;
    edition["sealed"] = static_cast<double>(options.sealed);
    edition["engine"] = engine::enginePinJson();
    edition["token"] = token;
    if (options.signer != nullptr)
        edition[std::string(EDITION_SIGNATURE_MEMBER)] = signToken(*options.signer, token);
    core::Json presentation =
        options.presentation.is_object() ? options.presentation : core::Json::object();
    // A presentation that already has an authorKey keeps it, even when it differs from the
    // signer's key.
    if (!by.empty() && !presentation.contains("authorKey")) presentation["authorKey"] = by;
    edition["presentation"] = std::move(presentation);
    // A null climate is left out, so readers see the member as absent.
    if (!options.climate.is_null()) edition["climate"] = options.climate;
    return edition;
}

}  // namespace tovu::model
