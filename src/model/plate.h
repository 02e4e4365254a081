#pragma once
// Observation plates: a laboratory record of an instrument state. The recipe as a token,
// signed with this machine's key pair, filed with the public half; anyone can check that the
// token was signed by the holder of that key, and any copy of the instrument reproduces the
// state from the token. Only the token is covered by the signature: `record` is a readable
// copy and is not compared with it.
//
// Thread contract: interface thread (filing touches the key stores); verifyPlate on any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/plate_keys.h"

namespace tovu::model {

inline constexpr std::string_view PLATE_INSTRUMENT = "TOVU QX-01";
inline constexpr std::string_view PLATE_KIND = "observation plate";
inline constexpr std::string_view PLATE_UNREADABLE = "NOT A PLATE — token unreadable";
inline constexpr std::string_view PLATE_FILE_FAILED = "The observation plate could not be filed.";

// The plate of `recipe`, its fields in document order: instrument, kind, algorithm, issued,
// token (encodeToken of the plain recipe: a moment stamp `m` is left out), signature (base64url of
// the raw signature over the token's UTF-8 bytes), publicKey, record. `issued` is the filing time
// in ISO-8601 UTC with milliseconds. Throws what getting the key pair or signing throws.
Json filePlate(const Json& recipe, PlateKeys& keys, std::int64_t issuedMilliseconds);

// True when the plate's signature verifies over its token with its public key (as Ed25519 when
// `algorithm` is "Ed25519", as ECDSA P-256 for any other value); false for anything else,
// whatever the input. Never throws.
bool verifyPlate(const Json& plate) noexcept;

// "tovutone-plate-" + the file stamp of `issued` + ".json".
std::string plateFilename(std::string_view issued);

// The plate as filed: JSON with two-space indentation.
std::string plateText(const Json& plate);

// LOAD's reading of a pasted text: trimmed; a text that begins with "{" is a whole plate
// document whose `token` is taken; the token is decoded as a recipe of version 1 or 2. Throws
// PlateLoadError with PLATE_UNREADABLE for anything else (no signature is checked: a plate
// reproduces the recorded state on whatever engine loads it).
Json loadPlateText(std::string_view text);

class PlateLoadError : public std::runtime_error {
  public:
    PlateLoadError() : std::runtime_error(std::string(PLATE_UNREADABLE)) {}
};

}  // namespace tovu::model
