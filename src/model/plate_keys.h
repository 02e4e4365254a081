#pragma once
// The practitioner's key pair, and the signatures over plate tokens and Editions made with it:
// Ed25519, or ECDSA over P-256 with SHA-256 where Ed25519 is refused. Keys travel as JSON Web
// Keys (RFC 7517/8037); signatures are the raw 64 bytes (for ECDSA r then s, each 32 bytes).
//
// The private half rests in a core::SecretStore, never in the key-value store: the stored
// record under "tovutone.plate.keys.v1" keeps `alg` and `pub` only.
//
// Thread contract: interface thread (PlateKeys); the free functions on any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tovu::core {
class KeyValueStore;
class SecretStore;
}  // namespace tovu::core

namespace tovu::model {

using Json = core::Json;

enum class PlateAlgorithm { Ed25519, EcdsaP256 };
// "Ed25519" or "ECDSA-P256".
std::string_view algorithmName(PlateAlgorithm algorithm);
// "Ed25519" is Ed25519; any other text is ECDSA P-256.
PlateAlgorithm algorithmNamed(std::string_view name);

inline constexpr std::string_view PLATE_KEYS_STORAGE_KEY = "tovutone.plate.keys.v1";

// A pair as JSON Web Keys. `privateJwk` is a secret: never log, print or store it in the clear.
struct KeyPair {
    PlateAlgorithm alg = PlateAlgorithm::Ed25519;
    Json privateJwk;
    Json publicJwk;
};

// A fresh pair. std::runtime_error when the platform refuses the algorithm.
KeyPair generateKeyPair(PlateAlgorithm algorithm);

// The pair when both keys import with the parameters of `alg` and belong together (a signature
// of the private key verifies with the public one); nullopt otherwise.
std::optional<KeyPair> importKeyPair(PlateAlgorithm alg, const Json& privateJwk,
                                     const Json& publicJwk);

// The raw signature of `message`. std::runtime_error when the key does not import.
std::vector<std::uint8_t> signMessage(const KeyPair& keys, std::span<const std::uint8_t> message);
std::vector<std::uint8_t> signMessage(const KeyPair& keys, std::string_view message);

// True when `signature` is a valid raw signature of `message` by `publicJwk` under `alg`. Any
// malformed key or signature gives false; never throws.
bool verifySignature(PlateAlgorithm alg, const Json& publicJwk, std::string_view message,
                     std::span<const std::uint8_t> signature) noexcept;

struct PlateKeyOptions {
    // Generates a pair of the given algorithm; the platform's generator unless a test stands in
    // for a platform that refuses Ed25519.
    std::function<KeyPair(PlateAlgorithm)> generate = generateKeyPair;
};

// Getting the key pair: the stored record and the kept private key when both import and
// belong together; otherwise a new pair (Ed25519, else ECDSA P-256), stored over the broken
// one. A refused store write of either half throws std::runtime_error naming the half (never
// its contents): a key that would be lost is not used to sign.
class PlateKeys {
  public:
    PlateKeys(core::KeyValueStore& store, core::SecretStore& secrets, PlateKeyOptions options = {});

    const KeyPair& keyPair();
    // Whether the last keyPair() call had to generate.
    bool generated() const { return generated_; }

  private:
    std::optional<KeyPair> stored();

    core::KeyValueStore& store_;
    core::SecretStore& secrets_;
    PlateKeyOptions options_;
    std::optional<KeyPair> keys_;
    bool generated_ = false;
};

}  // namespace tovu::model
