#pragma once
// Sealing Editions, and signed Editions: a detached signature beside the token, made with the key
// the token's seal names as `by`, so a listener can tell an Edition its key holder really sealed
// from one that merely names a key (anyone can write any key into a file). The signature is
// optional; Editions without it open as before, and readers that ignore unknown members still read
// signed ones.
//
// The key travels as text in `by`: base64url (no padding) of the raw public key, 32 bytes for
// Ed25519 and the 65-byte uncompressed point for ECDSA P-256. The signature is base64url of
// the raw signature over the token's UTF-8 bytes, as observation plates sign.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "model/plate_keys.h"

namespace tovu::model {

inline constexpr std::string_view EDITION_SIGNATURE_MEMBER = "signature";
// A signature text longer than this is not one (a P-256 or Ed25519 signature is 86 characters).
inline constexpr std::size_t MAX_SIGNATURE_TEXT = 200;

// The public key as `by` text.
std::string publicKeyText(const KeyPair& keys);

// The algorithm and public JSON Web Key a `by` text names, or nullopt.
struct PublicKey {
    PlateAlgorithm alg;
    core::Json jwk;
};
std::optional<PublicKey> publicKeyFromText(std::string_view text);

// base64url of the signature of the token's UTF-8 bytes.
std::string signToken(const KeyPair& keys, std::string_view token);

// True only when `signature` verifies over `token` with the key `by` names. Never throws.
bool verifyTokenSignature(std::string_view token, std::string_view by,
                          std::string_view signature) noexcept;

struct SealEditionOptions {
    std::string name;                   // the state's name (the fallback title)
    std::int64_t sealed = 0;            // ms since the Unix epoch
    core::Json presentation = nullptr;  // written as given (the reader normalises it)
    core::Json climate = nullptr;       // absent when null
    const KeyPair* signer = nullptr;    // signs, and is named as `by` and as the author key
};

// An Edition of the current wrapper version around the recipe (its own moment stamp left out)
// sealed against the running engine: format, v, name, sealed, engine, token, signature (when
// signed), presentation, climate (when given).
core::Json sealEdition(const core::Json& recipe, const SealEditionOptions& options);

}  // namespace tovu::model
