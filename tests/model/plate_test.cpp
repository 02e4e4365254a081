// Observation plates: the key pair kept across filings and replaced when broken, the private
// half never in the key-value store, a filed plate verifying and every malformed or tampered
// plate not, on Ed25519 and on the ECDSA P-256 fallback.
#include "model/plate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "core/kv_store.h"
#include "core/secret_store.h"
#include "engine/moment.h"
#include "engine/recipe.h"
#include "model/edition.h"
#include "model/edition_seal.h"
#include "model/plate_keys.h"
#include "model/tape_export.h"
#include "webaudio/audio_buffer.h"

namespace tovu::model {
namespace {

namespace fs = std::filesystem;
// Fixed issue time in milliseconds, so the issued text and every file name built from it are known
// in advance.
constexpr std::int64_t ISSUED = 1769882709042;  // 2026-01-31T18:05:09.042Z

// The default recipe with beat set to 6, a value the tests read back to see that a recipe survived
// a token or plate round trip.
Json recipe() {
    Json r = engine::defaultRecipeJson();
    r["beat"] = 6;
    return r;
}

// Options whose key generator throws when asked for Ed25519 and otherwise calls generateKeyPair.
// This pushes PlateKeys onto the P-256 path, and plates filed this way name "ECDSA-P256".
PlateKeyOptions refusingEd25519() {
    return {[](PlateAlgorithm alg) {
        if (alg == PlateAlgorithm::Ed25519) throw std::runtime_error("Ed25519 is not offered");
        return generateKeyPair(alg);
    }};
}

// PlateKeys is given both stores, so a Stores value has to outlive every PlateKeys built on it. A
// new PlateKeys over the same Stores stands for a later run.
struct Stores {
    core::MemoryKeyValueStore store;
    core::MemorySecretStore secrets;
};

// Checks the plate's member order and fixed fields, a 64-byte signature written as base64url
// without padding, and a public key that carries no private "d" member.
TEST(Plate, TheDocumentHasItsFieldsInOrderAndVerifies) {
    Stores s;
    PlateKeys keys(s.store, s.secrets);
    const Json plate = filePlate(recipe(), keys, ISSUED);
    std::vector<std::string> names;
    for (const auto& [name, value] : plate.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"instrument", "kind", "algorithm", "issued", "token",
                                               "signature", "publicKey", "record"}));
    EXPECT_EQ(plate["instrument"], "TOVU QX-01");
    EXPECT_EQ(plate["kind"], "observation plate");
    EXPECT_EQ(plate["algorithm"], "Ed25519");
    EXPECT_EQ(plate["issued"], "2026-01-31T18:05:09.042Z");
    // The token is the recipe's own encoded token, and the record is the recipe itself.
    EXPECT_EQ(plate["token"], engine::encodeToken(recipe()));
    EXPECT_EQ(plate["record"], recipe());
    EXPECT_EQ(core::base64UrlDecode(plate["signature"].get<std::string>())->size(), 64u);
    EXPECT_EQ(plate["signature"].get<std::string>().find('='), std::string::npos);
    EXPECT_TRUE(verifyPlate(plate));
    EXPECT_FALSE(plate["publicKey"].contains("d"));
    // The file name takes the issued text with colons turned into hyphens, and drops the
    // milliseconds and the zone letter.
    EXPECT_EQ(plateFilename(plate["issued"].get<std::string>()),
              "tovutone-plate-2026-01-31T18-05-09.json");
}

// A sealed moment carries an "m" stamp, and filePlate leaves it out of both the token and the
// record.
TEST(Plate, AMomentStampIsLeftOutOfTheToken) {
    Stores s;
    PlateKeys keys(s.store, s.secrets);
    const Json sealed = engine::openMoment(engine::sealMoment(recipe(), {}), {.strict = false});
    ASSERT_TRUE(sealed.contains("m"));
    const Json plate = filePlate(sealed, keys, ISSUED);
    EXPECT_FALSE(engine::decodeToken(plate["token"].get<std::string>()).contains("m"));
    EXPECT_FALSE(plate["record"].contains("m"));
}

// Runs once per algorithm. The signature covers only the token: changing one token character
// breaks it, while changing the record still verifies.
TEST(Plate, TamperingWithTheTokenBreaksItAndTheRecordIsNotCovered) {
    for (const bool ecdsa : {false, true}) {
        SCOPED_TRACE(ecdsa ? "ECDSA-P256" : "Ed25519");
        Stores s;
        PlateKeys keys(s.store, s.secrets, ecdsa ? refusingEd25519() : PlateKeyOptions{});
        const Json plate = filePlate(recipe(), keys, ISSUED);
        ASSERT_TRUE(verifyPlate(plate));

        Json token = plate;
        std::string t = token["token"].get<std::string>();
        // The middle character becomes 'B' if it was 'A' and 'A' otherwise, so it always differs
        // from before.
        t[t.size() / 2] = t[t.size() / 2] == 'A' ? 'B' : 'A';
        token["token"] = t;
        EXPECT_FALSE(verifyPlate(token));

        Json record = plate;
        record["record"]["beat"] = 40;
        EXPECT_TRUE(verifyPlate(record));
    }
}

// With Ed25519 refused, the plate names ECDSA-P256 and carries an EC JWK on curve P-256; its
// signature is still 64 bytes.
TEST(Plate, TheEcdsaFallbackFilesAndVerifiesWithAP256Key) {
    Stores s;
    PlateKeys keys(s.store, s.secrets, refusingEd25519());
    const Json plate = filePlate(recipe(), keys, ISSUED);
    EXPECT_EQ(plate["algorithm"], "ECDSA-P256");
    EXPECT_EQ(plate["publicKey"]["kty"], "EC");
    EXPECT_EQ(plate["publicKey"]["crv"], "P-256");
    EXPECT_EQ(core::base64UrlDecode(plate["signature"].get<std::string>())->size(), 64u);
    EXPECT_TRUE(verifyPlate(plate));
    // Any algorithm text other than "Ed25519" is read as ECDSA P-256.
    Json unknown = plate;
    // verifyPlate reads the algorithm text, and anything but "Ed25519", including no algorithm at
    // all, is handled as P-256.
    unknown["algorithm"] = "something else";
    EXPECT_TRUE(verifyPlate(unknown));
    unknown.erase("algorithm");
    EXPECT_TRUE(verifyPlate(unknown));
    // Claimed as Ed25519, the P-256 key does not import.
    Json claimed = plate;
    claimed["algorithm"] = "Ed25519";
    EXPECT_FALSE(verifyPlate(claimed));
    // The stored pair keeps its algorithm across filings.
    PlateKeys again(s.store, s.secrets);
    EXPECT_EQ(filePlate(recipe(), again, ISSUED)["publicKey"], plate["publicKey"]);
    EXPECT_FALSE(again.generated());
}

// Every case must return false without throwing. Most are the good Ed25519 plate with one member
// changed, removed or replaced through the three helpers below.
TEST(Plate, MalformedPlatesAreFalseNeverAnError) {
    Stores s;
    PlateKeys keys(s.store, s.secrets);
    const Json good = filePlate(recipe(), keys, ISSUED);
    Stores other;
    PlateKeys otherKeys(other.store, other.secrets, refusingEd25519());
    const Json ecdsa = filePlate(recipe(), otherKeys, ISSUED);
    const std::string signature = good["signature"].get<std::string>();
    const auto changed = [&](const char* member, Json value) {
        Json p = good;
        p[member] = std::move(value);
        return p;
    };
    const auto without = [&](const char* member) {
        Json p = good;
        p.erase(member);
        return p;
    };
    const auto keyWith = [&](const char* member, Json value) {
        Json p = good;
        p["publicKey"][member] = std::move(value);
        return p;
    };
    Json offCurve = ecdsa;
    // y is replaced by 32 bytes of 7, which is the right length, so the key cannot be refused on
    // its size.
    offCurve["publicKey"]["y"] = core::base64UrlEncode(std::vector<std::uint8_t>(32, 7));
    Json swapped = good;
    // A real signature by the same key, but over the token of a different record, so only its
    // pairing with this token is wrong.
    swapped["signature"] = filePlate(Json{{"voices", Json::array()}}, keys, ISSUED)["signature"];

    const std::vector<std::pair<const char*, Json>> cases{
        {"null", nullptr},
        {"a number", 7},
        {"text", "plate"},
        {"a list", Json::array({good})},
        {"an empty object", Json::object()},
        {"no token", without("token")},
        {"a token that is not text", changed("token", 12)},
        {"no signature", without("signature")},
        {"a signature that is not text", changed("signature", Json::array())},
        {"a signature that is not base64url", changed("signature", "!!" + signature.substr(2))},
        {"a signature one byte short",
         changed("signature", core::base64UrlEncode(std::vector<std::uint8_t>(63, 1)))},
        {"an empty signature", changed("signature", "")},
        {"another token's signature", swapped},
        {"no public key", without("publicKey")},
        {"a public key that is text", changed("publicKey", "key")},
        {"a public key of another kind", keyWith("kty", "RSA")},
        {"a public key of another curve", keyWith("crv", "X25519")},
        {"a public key of the wrong length", keyWith("x", "AAAA")},
        {"a public key that is not base64url", keyWith("x", "***")},
        {"someone else's public key",
         changed("publicKey", generateKeyPair(PlateAlgorithm::Ed25519).publicJwk)},
        {"a P-256 point off the curve", offCurve},
        {"a P-256 key without y",
         [&] {
             Json p = ecdsa;
             p["publicKey"].erase("y");
             return p;
         }()},
    };
    // verified starts true, so a call that throws leaves it true and EXPECT_FALSE fails alongside
    // EXPECT_NO_THROW.
    for (const auto& [what, plate] : cases) {
        bool verified = true;
        EXPECT_NO_THROW(verified = verifyPlate(plate)) << what;
        EXPECT_FALSE(verified) << what;
    }
}

// The first PlateKeys generates a pair and stores it. A second one over the same stores reuses it
// even for a later issue time, so both plates carry one public key.
TEST(PlateKeys, TheFirstFilingGeneratesAndStoresTheSecondReuses) {
    Stores s;
    PlateKeys first(s.store, s.secrets);
    const Json a = filePlate(recipe(), first, ISSUED);
    EXPECT_TRUE(first.generated());
    PlateKeys second(s.store, s.secrets);
    const Json b = filePlate(recipe(), second, ISSUED + 1000);
    EXPECT_FALSE(second.generated());
    EXPECT_EQ(a["publicKey"], b["publicKey"]);
    // The stored record keeps the algorithm and the public key, and nothing secret.
    const Json record = core::parseJson(*s.store.getItem(PLATE_KEYS_STORAGE_KEY));
    // The key-value record holds only the algorithm name and the public JWK. The loop below checks
    // every stored value for a "d" member. The private JWK with "d" lives only in the secret
    // store, tied to the public key by x.
    EXPECT_EQ(record, (Json{{"alg", "Ed25519"}, {"pub", a["publicKey"]}}));
    for (const std::string& key : s.store.keys())
        EXPECT_EQ(s.store.getItem(key)->find("\"d\""), std::string::npos) << key;
    const Json secret = core::parseJson(*s.secrets.lookup(PLATE_KEYS_STORAGE_KEY));
    EXPECT_TRUE(secret.contains("d"));
    EXPECT_EQ(secret["x"], a["publicKey"]["x"]);
}

// Each case files once to create a pair, breaks one part, then files again. The new PlateKeys must
// generate a different pair whose plate verifies, and a third PlateKeys must reuse that
// replacement, showing it was stored.
TEST(PlateKeys, ABrokenStoredPairIsReplacedOnTheNextFiling) {
    struct Case {
        const char* what;
        std::function<void(Stores&)> breakIt;
    };
    const std::vector<Case> cases{
        {"the record is not JSON",
         [](Stores& s) { s.store.setItem(PLATE_KEYS_STORAGE_KEY, "{not json"); }},
        {"the private key is gone", [](Stores& s) { s.secrets.remove(PLATE_KEYS_STORAGE_KEY); }},
        {"the private key is not JSON",
         [](Stores& s) { s.secrets.store(PLATE_KEYS_STORAGE_KEY, "garbage"); }},
        {"the halves belong to different pairs",
         [](Stores& s) {
             s.secrets.store(PLATE_KEYS_STORAGE_KEY,
                             core::toJsonText(generateKeyPair(PlateAlgorithm::Ed25519).privateJwk));
         }},
        {"the record names the other algorithm",
         [](Stores& s) {
             Json record = core::parseJson(*s.store.getItem(PLATE_KEYS_STORAGE_KEY));
             record["alg"] = "ECDSA-P256";
             s.store.setItem(PLATE_KEYS_STORAGE_KEY, core::toJsonText(record));
         }},
    };
    for (const Case& c : cases) {
        Stores s;
        PlateKeys keys(s.store, s.secrets);
        const Json before = filePlate(recipe(), keys, ISSUED);
        c.breakIt(s);
        PlateKeys next(s.store, s.secrets);
        const Json after = filePlate(recipe(), next, ISSUED);
        EXPECT_TRUE(next.generated()) << c.what;
        EXPECT_NE(after["publicKey"], before["publicKey"]) << c.what;
        EXPECT_TRUE(verifyPlate(after)) << c.what;
        PlateKeys third(s.store, s.secrets);
        EXPECT_EQ(filePlate(recipe(), third, ISSUED)["publicKey"], after["publicKey"]) << c.what;
    }
}

TEST(PlateKeys, ARefusedStoreFailsTheFilingWithoutTellingTheSecret) {
    // A 64-byte quota cannot hold the public record, so storing it fails. Filing then throws
    // runtime_error with a fixed message that carries no key material.
    core::MemoryKeyValueStore tiny(64);  // too small for the record
    core::MemorySecretStore secrets;
    PlateKeys keys(tiny, secrets);
    try {
        filePlate(recipe(), keys, ISSUED);
        FAIL() << "filing should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the public key could not be stored");
    }
}

// Makes a fresh folder per name and process id under the system temp folder. Leftovers from an
// earlier run with the same id are removed first.
fs::path scratch(const char* name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("tovu-plate-" + std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// FileSecretStore writes each secret to "secret-" plus its name inside its folder with owner-only
// permissions, and tightens a loosened file again when reading it. It also keeps every path inside
// the folder and replaces a secret without leaving extra files.
TEST(FileSecretStore, KeepsSecretsInOwnerOnlyFiles) {
    const fs::path dir = scratch("file");
    core::FileSecretStore secrets(dir);
    ASSERT_TRUE(secrets.store("tovutone.plate.keys.v1", "{\"d\":\"secret\"}"));
    const fs::path file = secrets.pathFor("tovutone.plate.keys.v1");
    EXPECT_EQ(file.filename(), "secret-tovutone.plate.keys.v1");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits of st_mode, so 0600 means owner read and
    // write and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(secrets.lookup("tovutone.plate.keys.v1"), "{\"d\":\"secret\"}");
    // A file loosened by someone is tightened before it is read.
    ::chmod(file.c_str(), 0644);
    EXPECT_TRUE(secrets.lookup("tovutone.plate.keys.v1").has_value());
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Names cannot leave the folder.
    EXPECT_EQ(secrets.pathFor("../x/y").parent_path(), dir);
    // Replacing leaves one file and no temporary behind.
    ASSERT_TRUE(secrets.store("tovutone.plate.keys.v1", "second"));
    EXPECT_EQ(secrets.lookup("tovutone.plate.keys.v1"), "second");
    // Exactly one directory entry after the replace means no temporary file was left in the
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(secrets.remove("tovutone.plate.keys.v1"));
    EXPECT_FALSE(secrets.lookup("tovutone.plate.keys.v1").has_value());

    // Filing through the file store: the pair survives a new store object (a restart).
    core::MemoryKeyValueStore store;
    // A second FileSecretStore on the same folder stands for a restart. The pair filed through the
    // first is found again and gives the same public key.
    core::FileSecretStore first(dir);
    PlateKeys keys(store, first);
    const Json a = filePlate(recipe(), keys, ISSUED);
    core::FileSecretStore restarted(dir);
    PlateKeys again(store, restarted);
    EXPECT_EQ(filePlate(recipe(), again, ISSUED)["publicKey"], a["publicKey"]);
    fs::remove_all(dir);
}

// loadPlateText trims surrounding whitespace and accepts either a whole plate's text or its bare
// token. Both yield the same recipe, with beat 6.
TEST(LoadPlateText, AWholePlateAndItsBareTokenGiveTheSameRecipe) {
    Stores s;
    PlateKeys keys(s.store, s.secrets);
    const Json plate = filePlate(recipe(), keys, ISSUED);
    const Json fromPlate = loadPlateText("  \n" + plateText(plate) + "\n");
    const Json fromToken = loadPlateText(" " + plate["token"].get<std::string>() + " ");
    EXPECT_EQ(fromPlate, fromToken);
    EXPECT_EQ(fromPlate["beat"], 6);
    // A sealed moment token loads too (its stamp is for the apply path to ignore).
    EXPECT_NO_THROW(loadPlateText(engine::sealMoment(recipe(), {})));

    // A recipe at version 3 encodes, but loading its token is refused with the same message as
    // text that is no plate at all.
    Json future = recipe();
    future["v"] = 3;
    for (const std::string& text :
         {std::string("{not json"), std::string("{\"token\": 4}"), std::string("{}"),
          std::string("not a token"), std::string(""), engine::encodeToken(future)}) {
        // Every bad input must throw PlateLoadError; returning normally records a failure but lets
        // the loop go on.
        try {
            loadPlateText(text);
            ADD_FAILURE() << text;
        } catch (const PlateLoadError& e) {
            EXPECT_EQ(std::string(e.what()), "NOT A PLATE — token unreadable");
        }
    }
}

}  // namespace
}  // namespace tovu::model

namespace tovu::model {
namespace {

// For each algorithm, builds a key pair and checks its public key text round trips through
// publicKeyFromText, then seals a signed Edition and opens it. The 43 characters for Ed25519 are
// 32 bytes in unpadded base64url.
TEST(SignedEdition, ASealedEditionOpensAndItsSignatureVerifiesForBothAlgorithms) {
    for (const PlateAlgorithm alg : {PlateAlgorithm::Ed25519, PlateAlgorithm::EcdsaP256}) {
        SCOPED_TRACE(std::string(algorithmName(alg)));
        const KeyPair keys = generateKeyPair(alg);
        const std::string by = publicKeyText(keys);
        EXPECT_EQ(by.size(), alg == PlateAlgorithm::Ed25519 ? 43u : 87u);
        const auto key = publicKeyFromText(by);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->alg, alg);
        EXPECT_EQ(key->jwk, keys.publicJwk);

        SealEditionOptions options;
        options.name = "Dusk";
        options.sealed = ISSUED;
        options.presentation = Json{{"title", "Dusk"}};
        options.signer = &keys;
        const Json edition = sealEdition(recipe(), options);
        std::vector<std::string> names;
        for (const auto& [name, value] : edition.items()) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"format", "v", "name", "sealed", "engine",
                                                   "token", "signature", "presentation"}));
        // Parsing indented text still verifies, since the signature is checked over the token
        // string, not the document's layout.
        const ParsedEdition parsed = parseEdition(core::toJsonText(edition, 2), "dusk.tovu");
        ASSERT_TRUE(parsed.signature);
        // openEdition reports the signer as the same text publicKeyText gave, and the
        // presentation's authorKey is set to it too.
        const OpenedEdition opened = openEdition(parsed);
        EXPECT_EQ(opened.by, by);
        EXPECT_TRUE(opened.signatureVerified);
        EXPECT_EQ(parsed.presentation.authorKey, by);
        EXPECT_EQ(opened.recipe["beat"], 6);

        // A changed token no longer verifies; a changed signature neither.
        EXPECT_FALSE(
            verifyTokenSignature(edition["token"].get<std::string>() + "A", by, *parsed.signature));
        // One signature character is flipped as in the plate test. An empty key, text that is no
        // key, and a 300-character signature also verify as false.
        std::string bent = *parsed.signature;
        bent[5] = bent[5] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(verifyTokenSignature(parsed.token, by, bent));
        EXPECT_FALSE(verifyTokenSignature(parsed.token, "", *parsed.signature));
        EXPECT_FALSE(verifyTokenSignature(parsed.token, "not a key", *parsed.signature));
        EXPECT_FALSE(verifyTokenSignature(parsed.token, by, std::string(300, 'A')));
    }
    // Unsigned, the Edition carries no signature and nobody as its sealer.
    const Json plain = sealEdition(recipe(), {.name = "Plain", .sealed = ISSUED});
    EXPECT_FALSE(plain.contains("signature"));
    const OpenedEdition opened = openEdition(parseEdition(core::toJsonText(plain)));
    EXPECT_EQ(opened.by, "");
    EXPECT_FALSE(opened.signatureVerified);
}

}  // namespace
}  // namespace tovu::model

namespace tovu::model {
namespace {

// Each export is named from the stamp with its kind and extension and placed in a folder by kind:
// exports for the mix, recordings for a take.
TEST(TapeExport, FilesAreNamedByTheStampWithTheirTypeAndFolder) {
    Json recipe = engine::defaultRecipeJson();
    recipe["stems"] = Json{{"air", 0}};
    const ExportFile mix = exportMix(recipe, ISSUED);
    EXPECT_EQ(mix.name, "tovutone-mix-2026-01-31T18-05-09.wav");
    EXPECT_EQ(mix.mime, "audio/wav");
    EXPECT_EQ(mix.folder, "exports");
    // A WAV here is a 44-byte header plus samples. The take of 2 channels and 4096 frames below
    // uses 4 bytes per frame, 2 a sample, and the mix uses the same 4 bytes per frame over 16
    // seconds at 44100 frames a second.
    EXPECT_EQ(mix.bytes.size(), 44u + 16 * 44100 * 4);  // no suite: 16 s

    webaudio::AudioBuffer take(2, 4096, 48000);
    const ExportFile tape = exportTake(take, ISSUED);
    EXPECT_EQ(tape.name, "tovutone-take-2026-01-31T18-05-09.wav");
    EXPECT_EQ(tape.folder, "recordings");
    EXPECT_EQ(tape.bytes.size(), 44u + 4096 * 4);

    Stores s;
    PlateKeys keys(s.store, s.secrets);
    // exportStems takes the plate keys as well as the recipe and stamp, and names the archive from
    // the same stamp.
    const ExportFile stems = exportStems(recipe, keys, ISSUED);
    EXPECT_EQ(stems.name, "tovutone-stems-2026-01-31T18-05-09.zip");
    EXPECT_EQ(stems.mime, "application/zip");
    // The mix inside the archive is the SAVE file's audio: two prints, one tape.
    const auto at =
        std::search(stems.bytes.begin(), stems.bytes.end(), mix.bytes.begin(), mix.bytes.end());
    // 30 bytes is a zip local file header before its name, and 7 is the length of "mix.wav". So
    // the mix is the archive's first entry, stored byte for byte with no extra field.
    EXPECT_EQ(at - stems.bytes.begin(),
              30 + 7);  // right after the first local header and "mix.wav"
}

}  // namespace
}  // namespace tovu::model
