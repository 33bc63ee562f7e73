/*
 * Checks how a finishing pack is found and loaded for a dynamics style, first from the shipped
 * resources and then from bundles built on disk for one test. The shipped packs must load, carry
 * the id of their style and differ from one another in set directions. The failure tests write a
 * document into a temporary bundle, load it inside thrownError and compare the error's domain,
 * code or text. Between them they fix which failure is reported: a missing document, one that
 * cannot be read or decoded, incompatible ids, or the id of another style.
 */
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "model/decoding_error.h"
#include "model/finishing_pack_error.h"
#include "model/finishing_pack_loading.h"
#include "model/support/pack_fixtures.h"
#include "platform/support/child_process_sandbox.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using testing::shippedPackDocument;
using testing::shippedResources;
using testing::thrownError;

// Owns a resource root on disk for the length of one test: the constructor creates the folder and
// the destructor deletes it with its contents.
class TemporaryBundle {
public:
    TemporaryBundle() {
        // The process id separates test processes that run side by side, the counter separates
        // bundles within one process. The third bundle of process 812 gets "zantoro-packs-812-2".
        root_ = fs::temp_directory_path() /
                ("zantoro-packs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(root_);
    }
    ~TemporaryBundle() {
        // With an error code argument remove_all reports a file system error there instead of
        // throwing, and an exception leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Both roots are the same folder, so a lookup through either of them ends in this bundle.
    ResourceBundle bundle() const { return ResourceBundle(root_, root_); }
    // Creates PremiumPacks on the first write, so a bundle without a write has no such folder. The
    // id "mac-dense-v1" becomes PremiumPacks/mac-dense-v1.dev.json, and a second write with the
    // same id replaces the text.
    void write(std::string_view packID, const std::string& text) const {
        fs::create_directories(root_ / "PremiumPacks");
        // The stream is a temporary that closes at the end of this statement, so the text has left
        // its buffer before a load follows.
        std::ofstream(root_ / "PremiumPacks" / (std::string(packID) + ".dev.json")) << text;
    }

private:
    static inline int counter_ = 0;
    fs::path root_;
};

TEST(FinishingPackLoadingTest, ShippedPacksLoadForTheirVersions) {
    const auto bundle = shippedResources();
    for (auto style : allDynamicsStyles) {
        EXPECT_TRUE(developmentPackExists(style, bundle));
        EXPECT_TRUE(finishingPackAvailable(style, bundle));
        const auto pack = loadFinishingPack(style, bundle);
        EXPECT_EQ(pack.packId, finishingPackID(style));
        EXPECT_EQ(pack.enginePackVersion, finishingPackID(style));
        EXPECT_EQ(loadFinishingPack(style, bundle), pack);  // two loads give equal packs
    }
}

TEST(FinishingPackLoadingTest, ShippedPacksGiveEachVersionItsCharacter) {
    const auto bundle = shippedResources();
    // The enum names differ from the version names: moreDynamic is Balanced, neutral is Open,
    // punchier is Punchy and denser is Dense.
    const auto balanced = loadFinishingPack(DynamicsStyle::moreDynamic, bundle);
    const auto open = loadFinishingPack(DynamicsStyle::neutral, bundle);
    const auto punchy = loadFinishingPack(DynamicsStyle::punchier, bundle);
    const auto dense = loadFinishingPack(DynamicsStyle::denser, bundle);
    EXPECT_NE(balanced.finishingPreset, open.finishingPreset);
    EXPECT_NE(balanced.finishingPreset, punchy.finishingPreset);
    EXPECT_NE(balanced.finishingPreset, dense.finishingPreset);
    // Open: widest and airiest, the lightest mid compression and the widest loudness-range allowance (the
    // engine's fixed version compressor still makes Balanced the most dynamic master).
    for (const auto* other : {&balanced, &punchy, &dense}) {
        EXPECT_GT(open.finishingPreset.sideLevel, other->finishingPreset.sideLevel);
        EXPECT_GT(open.finishingPreset.sideAirGain, other->finishingPreset.sideAirGain);
        EXPECT_GT(open.defaultDeliveryLra, other->defaultDeliveryLra);
        EXPECT_LT(open.finishingPreset.midCompRatio, other->finishingPreset.midCompRatio);
    }
    // Dense: most compression and saturation.
    for (const auto* other : {&balanced, &open, &punchy}) {
        EXPECT_GT(dense.finishingPreset.midCompRatio, other->finishingPreset.midCompRatio);
        EXPECT_GT(dense.finishingPreset.preLimitCompMix, other->finishingPreset.preLimitCompMix);
        EXPECT_GT(dense.finishingPreset.preLimiterClipDriveDb, other->finishingPreset.preLimiterClipDriveDb);
        EXPECT_LT(dense.defaultDeliveryLra, other->defaultDeliveryLra);
    }
    // Punchy: tighter low end than Balanced and transients let through the pre-limit compressor.
    EXPECT_GT(punchy.sourceStage.highpassHz, balanced.sourceStage.highpassHz);
    EXPECT_GT(punchy.finishingPreset.sideHighpassHz, balanced.finishingPreset.sideHighpassHz);
    // A longer attack delays the gain reduction, so more of the start of a hit passes before the
    // compressor takes hold.
    EXPECT_GT(punchy.finishingPreset.preLimitCompAttack, dense.finishingPreset.preLimitCompAttack);
    // Balanced: transparent, no pre-limit clipping.
    EXPECT_EQ(balanced.finishingPreset.preLimiterClipDriveDb, 0);
}

TEST(FinishingPackLoadingTest, NoPackFolderMeansNothingAvailable) {
    TemporaryBundle temporary;
    for (auto style : allDynamicsStyles) {
        EXPECT_FALSE(developmentPackExists(style, temporary.bundle()));
        EXPECT_FALSE(finishingPackAvailable(style, temporary.bundle()));
        // The two availability checks answer false without an error; the load is what throws for
        // the missing document.
        const Error error = thrownError([&] { loadFinishingPack(style, temporary.bundle()); });
        EXPECT_EQ(error.domain, kFinishingPackErrorDomain);
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.description, "The local " + std::string(storedName(style)) +
                                         " development mastering pack is missing from this app build.");
    }
    EXPECT_EQ(missingFinishingPackMessage(DynamicsStyle::punchier),
              "The local Punchy development mastering pack is missing from this app build.");
}

TEST(FinishingPackLoadingTest, AnotherVersionsDocumentHasTheWrongPackID) {
    TemporaryBundle temporary;
    // The document is valid in itself, because its two ids agree and are known. It fails only when
    // the loader compares them with the id wanted for Open.
    temporary.write("mac-open-depth-v1", shippedPackDocument(DynamicsStyle::punchier).dump());
    const Error error = thrownError([&] { loadFinishingPack(DynamicsStyle::neutral, temporary.bundle()); });
    EXPECT_EQ(error.description, "The Open development mastering pack has the wrong pack id.");
    EXPECT_EQ(error.domain, kFinishingPackErrorDomain);
}

TEST(FinishingPackLoadingTest, ForeignPackIDIsIncompatibleBeforeTheIDComparison) {
    TemporaryBundle temporary;
    auto document = shippedPackDocument(DynamicsStyle::denser);
    // Both ids change together so that they still agree, which leaves the unknown id as the reason
    // for the refusal. The message shows that validation runs before the comparison with
    // "mac-dense-v1".
    document["packId"] = "mac-loud-v1";
    document["enginePackVersion"] = "mac-loud-v1";
    temporary.write("mac-dense-v1", document.dump());
    const Error error = thrownError([&] { loadFinishingPack(DynamicsStyle::denser, temporary.bundle()); });
    EXPECT_EQ(error.description, "The premium finishing pack is not compatible with this app build.");
}

TEST(FinishingPackLoadingTest, BrokenDocumentIsPresentButDoesNotLoad) {
    TemporaryBundle temporary;
    temporary.write("mac-punchy-v1", "{\"schemaVersion\": 1,");
    // Availability depends on the document being there, not on its content, so this text cut off
    // after a comma still counts as available.
    EXPECT_TRUE(finishingPackAvailable(DynamicsStyle::punchier, temporary.bundle()));
    // The second round shows that a failed load leaves nothing behind that changes the next one.
    for (int i = 0; i < 2; ++i) {
        const Error error =
            thrownError([&] { loadFinishingPack(DynamicsStyle::punchier, temporary.bundle()); });
        EXPECT_TRUE(isDecodingError(error, DecodingErrorKind::dataCorrupted));
        EXPECT_EQ(error.description, "The data is not valid JSON.");
    }
    // A schema mismatch passes the decoder's error through.
    temporary.write("mac-punchy-v1", "{}");
    // An empty object is valid JSON, so the failure moves from the parser to the first required
    // key.
    const Error schema = thrownError([&] { loadFinishingPack(DynamicsStyle::punchier, temporary.bundle()); });
    EXPECT_TRUE(isDecodingError(schema, DecodingErrorKind::keyNotFound));
}

TEST(FinishingPackLoadingTest, UnreadableFilePassesTheSystemError) {
    TemporaryBundle temporary;
    // The file name must be the id of Balanced, "mac-open-v1". The similar "mac-open-depth-v1"
    // used above belongs to Open.
    temporary.write("mac-open-v1", shippedPackDocument(DynamicsStyle::moreDynamic).dump());
    const auto path = *temporary.bundle().resource("mac-open-v1", "dev.json", "PremiumPacks");
    fs::permissions(path, fs::perms::none);
    // Root reads every file: the load runs as a user without privileges.
    ZANTORO_EXPECT_CHILD_RUN(testing::runAsUnprivilegedUser([&] {
        const Error error =
            thrownError([&] { loadFinishingPack(DynamicsStyle::moreDynamic, temporary.bundle()); });
        EXPECT_EQ(error.domain, "POSIX");
        EXPECT_EQ(error.code, EACCES);
    }));
}

}  // namespace
}  // namespace zantoro
