/*
 * Checks the lookup of resource files below a root folder and the process-wide bundle derived from
 * the location of the running program. A lookup takes a name, an extension and a subfolder, and
 * yields a path only for an existing regular file that these parts reach without leaving the root.
 */
#include "platform/resource_bundle.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

TEST(ResourceBundle, FindsExistingRegularFilesOnly) {
    testing::TemporaryFolder folder;
    fs::path root = folder.path() / "share" / "zantoro";
    // Also creates the Localization folder, which the next write needs.
    fs::create_directories(root / "Localization" / "fr.json");  // a folder, not a document
    writeFileAtomically(root / "Localization" / "en.json", "{}");
    writeFileAtomically(root / "README", "x");
    // Two levels above the root, so the subfolder ../.. in the table leads to a file that exists.
    // Its refusal therefore comes from the path check and not from a missing file.
    writeFileAtomically(folder.path() / "outside.json", "{}");
    ResourceBundle bundle(folder.path() / "bin", root);

    EXPECT_EQ(bundle.resource("en", "json", "Localization"), root / "Localization" / "en.json");
    // An empty extension adds no dot, and an empty subfolder means the root itself.
    EXPECT_EQ(bundle.resource("README", "", ""), root / "README");
    struct Case {
        const char* name;
        const char* ext;
        const char* subdir;
    };
    const Case missing[] = {
        {"de", "json", "Localization"},     // absent
        {"fr", "json", "Localization"},     // a folder
        {"en", "json", ""},                 // wrong folder
        {"../en", "json", "Localization"},  // traversal in the name
        {"outside", "json", "../.."},       // traversal in the folder
        {"outside", "json", "/"},           // absolute folder
        {"en", "json/../en.json", "Localization"},
        {"", "json", "Localization"},
        {"..", "", "Localization"},
    };
    for (const auto& c : missing)
        EXPECT_FALSE(bundle.resource(c.name, c.ext, c.subdir)) << c.name << " " << c.subdir;
    EXPECT_EQ(bundle.executableDir(), folder.path() / "bin");
    EXPECT_EQ(bundle.resourceRoot(), root);
}

TEST(ResourceBundle, MainSitsNextToTheRunningProgramAndCanBeReplaced) {
    const ResourceBundle& running = ResourceBundle::main();
    EXPECT_TRUE(fs::exists(running.executableDir()));
    // This compares path text, so the bin/.. step has to be folded away first; fs::equivalent
    // further down compares the folders on disk instead.
    EXPECT_EQ(running.resourceRoot(),
              (running.executableDir() / ".." / "share" / "zantoro").lexically_normal());
    // The test programs sit in <build>/bin, so this is the build's copy of the resources.
    EXPECT_TRUE(fs::equivalent(running.resourceRoot(), ZANTORO_TEST_RESOURCES));

    // The replacement applies to the whole process and lasts until nullopt restores the real
    // bundle, so leaving out that reset would affect later tests in the same program.
    ResourceBundle::setMainForTesting(ResourceBundle("/x/bin", "/x/res"));
    EXPECT_EQ(ResourceBundle::main().resourceRoot(), "/x/res");
    ResourceBundle::setMainForTesting(std::nullopt);
    EXPECT_TRUE(fs::equivalent(ResourceBundle::main().resourceRoot(), ZANTORO_TEST_RESOURCES));
}

}  // namespace
}  // namespace zantoro
