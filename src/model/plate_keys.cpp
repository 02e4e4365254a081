#include "model/plate_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <stdexcept>

#include "core/base64.h"
#include "core/kv_store.h"
#include "core/secret_store.h"

namespace tovu::model {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t SIGNATURE_BYTES = 64;
constexpr std::string_view KEY_CHECK_MESSAGE = "tovu key pair check";

// A base64url member of exactly `size` bytes.
std::optional<Bytes> keyBytes(const Json& jwk, const char* member, std::size_t size) {
    if (!jwk.is_object()) return std::nullopt;
    const auto found = jwk.find(member);
    if (found == jwk.end() || !found->is_string()) return std::nullopt;
    auto bytes = core::base64UrlDecode(found->get_ref<const std::string&>());
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

bool memberIs(const Json& jwk, const char* member, std::string_view value) {
    if (!jwk.is_object()) return false;
    const auto found = jwk.find(member);
    return found != jwk.end() && found->is_string() &&
           found->get_ref<const std::string&>() == value;
}

Bytes bnBytes(const BIGNUM* bn) {
    Bytes out(KEY_BYTES);
    if (BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())) != static_cast<int>(KEY_BYTES))
        throw std::runtime_error("a key number does not fit 32 bytes");
    return out;
}

Bn bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        throw std::runtime_error("the key cannot be exported");
    return Bn(bn);
}

// Ed25519 ------------------------------------------------------------------------------------

Pkey ed25519Private(const Json& jwk) {
    if (!memberIs(jwk, "kty", "OKP") || !memberIs(jwk, "crv", "Ed25519")) return nullptr;
    auto d = keyBytes(jwk, "d", KEY_BYTES);
    if (!d) return nullptr;
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, d->data(), d->size()));
    OPENSSL_cleanse(d->data(), d->size());
    return key;
}

Pkey ed25519Public(const Json& jwk) {
    if (!memberIs(jwk, "kty", "OKP") || !memberIs(jwk, "crv", "Ed25519")) return nullptr;
    const auto x = keyBytes(jwk, "x", KEY_BYTES);
    if (!x) return nullptr;
    return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, x->data(), x->size()));
}

KeyPair ed25519Export(EVP_PKEY* key) {
    Bytes d(KEY_BYTES), x(KEY_BYTES);
    std::size_t dLength = d.size(), xLength = x.size();
    if (EVP_PKEY_get_raw_private_key(key, d.data(), &dLength) != 1 ||
        EVP_PKEY_get_raw_public_key(key, x.data(), &xLength) != 1 || dLength != KEY_BYTES ||
        xLength != KEY_BYTES)
        throw std::runtime_error("the Ed25519 key cannot be exported");
    KeyPair pair;
    pair.alg = PlateAlgorithm::Ed25519;
    pair.publicJwk = Json{{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", core::base64UrlEncode(x)}};
    pair.privateJwk = pair.publicJwk;
    pair.privateJwk["d"] = core::base64UrlEncode(d);
    OPENSSL_cleanse(d.data(), d.size());
    return pair;
}

// ECDSA P-256 --------------------------------------------------------------------------------

Pkey ecFromData(const Json& jwk, bool withPrivate) {
    if (!memberIs(jwk, "kty", "EC") || !memberIs(jwk, "crv", "P-256")) return nullptr;
    const auto x = keyBytes(jwk, "x", KEY_BYTES);
    const auto y = keyBytes(jwk, "y", KEY_BYTES);
    if (!x || !y) return nullptr;
    Bytes point{0x04};
    point.insert(point.end(), x->begin(), x->end());
    point.insert(point.end(), y->begin(), y->end());
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    char group[] = "prime256v1";
    if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1)
        return nullptr;
    Bn d;
    if (withPrivate) {
        auto raw = keyBytes(jwk, "d", KEY_BYTES);
        if (!raw) return nullptr;
        d.reset(BN_secure_new());
        if (!d || BN_bin2bn(raw->data(), static_cast<int>(raw->size()), d.get()) == nullptr)
            return nullptr;
        OPENSSL_cleanse(raw->data(), raw->size());
        if (OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)
            return nullptr;
    }
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return nullptr;
    Pkey owned(key);
    // A point off the curve is no key.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return owned;
}

KeyPair ecExport(EVP_PKEY* key) {
    const Bn x = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X);
    const Bn y = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
    const Bn d = bnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
    KeyPair pair;
    pair.alg = PlateAlgorithm::EcdsaP256;
    pair.publicJwk = Json{{"kty", "EC"},
                          {"crv", "P-256"},
                          {"x", core::base64UrlEncode(bnBytes(x.get()))},
                          {"y", core::base64UrlEncode(bnBytes(y.get()))}};
    pair.privateJwk = pair.publicJwk;
    Bytes raw = bnBytes(d.get());
    pair.privateJwk["d"] = core::base64UrlEncode(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    return pair;
}

// The raw r‖s form from DER and back.
std::optional<Bytes> rawFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig) return std::nullopt;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    Bytes out = bnBytes(r);
    const Bytes sBytes = bnBytes(s);
    out.insert(out.end(), sBytes.begin(), sBytes.end());
    return out;
}

std::optional<Bytes> derFromRaw(std::span<const std::uint8_t> raw) {
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), KEY_BYTES, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + KEY_BYTES, KEY_BYTES, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0) return std::nullopt;
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Signing and verifying -----------------------------------------------------------------------

Pkey privateKey(const KeyPair& keys) {
    return keys.alg == PlateAlgorithm::Ed25519 ? ed25519Private(keys.privateJwk)
                                               : ecFromData(keys.privateJwk, true);
}

Pkey publicKey(PlateAlgorithm alg, const Json& jwk) {
    return alg == PlateAlgorithm::Ed25519 ? ed25519Public(jwk) : ecFromData(jwk, false);
}

std::optional<Bytes> sign(PlateAlgorithm alg, EVP_PKEY* key,
                          std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* digest = alg == PlateAlgorithm::Ed25519 ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, digest, nullptr, key) != 1)
        return std::nullopt;
    std::size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
        return std::nullopt;
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1)
        return std::nullopt;
    out.resize(length);
    if (alg == PlateAlgorithm::Ed25519) return out;
    return rawFromDer(out);
}

bool verify(PlateAlgorithm alg, EVP_PKEY* key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
    if (signature.size() != SIGNATURE_BYTES) return false;
    Bytes der;
    if (alg == PlateAlgorithm::EcdsaP256) {
        auto converted = derFromRaw(signature);
        if (!converted) return false;
        der = std::move(*converted);
        signature = der;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    const EVP_MD* digest = alg == PlateAlgorithm::Ed25519 ? nullptr : EVP_sha256();
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view algorithmName(PlateAlgorithm algorithm) {
    return algorithm == PlateAlgorithm::Ed25519 ? "Ed25519" : "ECDSA-P256";
}

PlateAlgorithm algorithmNamed(std::string_view name) {
    return name == "Ed25519" ? PlateAlgorithm::Ed25519 : PlateAlgorithm::EcdsaP256;
}

KeyPair generateKeyPair(PlateAlgorithm algorithm) {
    Pkey key(algorithm == PlateAlgorithm::Ed25519
                 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        throw std::runtime_error(std::string("the platform refused to generate an ") +
                                 std::string(algorithmName(algorithm)) + " key pair");
    return algorithm == PlateAlgorithm::Ed25519 ? ed25519Export(key.get()) : ecExport(key.get());
}

std::optional<KeyPair> importKeyPair(PlateAlgorithm alg, const Json& privateJwk,
                                     const Json& publicJwk) {
    try {
        KeyPair pair{alg, privateJwk, publicJwk};
        const Pkey secret = privateKey(pair);
        const Pkey open = publicKey(alg, publicJwk);
        if (!secret || !open) return std::nullopt;
        const auto message = bytesOf(KEY_CHECK_MESSAGE);
        const auto signature = sign(alg, secret.get(), message);
        if (!signature || !verify(alg, open.get(), message, *signature)) return std::nullopt;
        return pair;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::uint8_t> signMessage(const KeyPair& keys, std::span<const std::uint8_t> message) {
    const Pkey key = privateKey(keys);
    if (!key) throw std::runtime_error("the private key does not import");
    auto signature = sign(keys.alg, key.get(), message);
    if (!signature) throw std::runtime_error("the platform refused to sign");
    return std::move(*signature);
}

std::vector<std::uint8_t> signMessage(const KeyPair& keys, std::string_view message) {
    return signMessage(keys, bytesOf(message));
}

bool verifySignature(PlateAlgorithm alg, const Json& publicJwk, std::string_view message,
                     std::span<const std::uint8_t> signature) noexcept {
    try {
        const Pkey key = publicKey(alg, publicJwk);
        return key && verify(alg, key.get(), bytesOf(message), signature);
    } catch (...) {
        return false;
    }
}

PlateKeys::PlateKeys(core::KeyValueStore& store, core::SecretStore& secrets,
                     PlateKeyOptions options)
    : store_(store), secrets_(secrets), options_(std::move(options)) {}

std::optional<KeyPair> PlateKeys::stored() {
    const auto record = store_.getItem(PLATE_KEYS_STORAGE_KEY);
    if (!record) return std::nullopt;
    try {
        const Json parsed = core::parseJson(*record);
        if (!parsed.is_object() || !parsed.contains("alg") || !parsed["alg"].is_string() ||
            !parsed.contains("pub"))
            return std::nullopt;
        const auto secret = secrets_.lookup(PLATE_KEYS_STORAGE_KEY);
        if (!secret) return std::nullopt;
        return importKeyPair(algorithmNamed(parsed["alg"].get<std::string>()),
                             core::parseJson(*secret), parsed["pub"]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const KeyPair& PlateKeys::keyPair() {
    generated_ = false;
    if (auto pair = stored()) {
        keys_ = std::move(*pair);
        return *keys_;
    }
    KeyPair fresh;
    try {
        fresh = options_.generate(PlateAlgorithm::Ed25519);
    } catch (const std::exception&) {
        fresh = options_.generate(PlateAlgorithm::EcdsaP256);
    }
    // The secret first: a record whose private half was never kept would be replaced anyway.
    if (!secrets_.store(PLATE_KEYS_STORAGE_KEY, core::toJsonText(fresh.privateJwk)))
        throw std::runtime_error("the private key could not be kept in the " +
                                 std::string(secrets_.kind()) + " store");
    const Json record{{"alg", std::string(algorithmName(fresh.alg))}, {"pub", fresh.publicJwk}};
    if (store_.setItem(PLATE_KEYS_STORAGE_KEY, core::toJsonText(record)) !=
        core::StoreWrite::Stored)
        throw std::runtime_error("the public key could not be stored");
    generated_ = true;
    keys_ = std::move(fresh);
    return *keys_;
}

}  // namespace tovu::model
