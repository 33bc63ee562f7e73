/*
 * Tests SettingsStore against real files in temporary folders. Several tests change values through
 * one store and then open another on the same path, so that a passing check shows the value
 * reached the disk and not just the first store's memory. Others put something unusual where the
 * file belongs (damaged text, a FIFO, a folder) and check what is read, what the next change does
 * and what lastWriteError() reports. The final two share one store between threads and redirect
 * the process-wide store to other paths.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

TEST(SettingsStore, KeepsBooleansAndStringsApartAcrossReloads) {
    testing::TemporaryFolder folder;
    // The test never creates "nested", so the first write has to make the missing folder itself.
    fs::path file = folder.path() / "nested" / "settings.json";
    {
        SettingsStore store(file);
        EXPECT_FALSE(store.contains("Zantoro.selectedLanguageID"));
        store.setString("Zantoro.selectedLanguageID", "de");
        store.setBool("Zantoro.languagePreferenceIsManual", true);
        store.setString("text.true", "true");
        EXPECT_FALSE(store.lastWriteError());
    }
    SettingsStore store(file);
    EXPECT_EQ(store.string("Zantoro.selectedLanguageID"), "de");
    EXPECT_EQ(store.boolean("Zantoro.languagePreferenceIsManual"), true);
    // Each getter answers only for its own type: the stored boolean is no string, and the text
    // "true" is no boolean. The JSON type therefore has to survive the reload.
    EXPECT_FALSE(store.string("Zantoro.languagePreferenceIsManual"));
    EXPECT_FALSE(store.boolean("text.true"));
    EXPECT_EQ(store.string("text.true"), "true");
    EXPECT_EQ(store.value("Zantoro.languagePreferenceIsManual"), nlohmann::json(true));
    EXPECT_EQ(store.value("text.true"), nlohmann::json("true"));
    EXPECT_FALSE(store.value("absent"));

    store.remove("Zantoro.selectedLanguageID");
    EXPECT_FALSE(store.contains("Zantoro.selectedLanguageID"));
    // The temporaries read the file afresh: the removal was saved without any further call, and it
    // took only its own key along.
    EXPECT_FALSE(SettingsStore(file).contains("Zantoro.selectedLanguageID"));
    EXPECT_TRUE(SettingsStore(file).contains("Zantoro.languagePreferenceIsManual"));
}

TEST(SettingsStore, CorruptOrForeignFilesReadAsEmptyAndAreLeftAlone) {
    // The last one is nested so deeply that copying or writing it back would overflow the stack.
    const std::string cases[] = {"{not json",
                                 "[1,2,3]",
                                 "\"text\"",
                                 "",
                                 std::string("\xFF\xFE{}", 4),
                                 "null",
                                 "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}"};
    for (const auto& content : cases) {
        testing::TemporaryFolder folder;
        fs::path file = folder.path() / "settings.json";
        writeFileAtomically(file, content);
        SettingsStore store(file);
        EXPECT_FALSE(store.contains("anything")) << content.substr(0, 20);
        // The deeply nested case does hold a member "a". It still reads as absent, because the
        // file as a whole counts as empty.
        EXPECT_FALSE(store.value("a")) << content.substr(0, 20);
        EXPECT_EQ(readWholeFile(file), content) << "must not be rewritten by reading";
        // A change, unlike a read, may replace the foreign content. Storing false also shows that
        // a present false is told apart from a missing key, since an empty optional would not
        // equal false.
        store.setBool("flag", false);
        SettingsStore reread(file);
        EXPECT_EQ(reread.boolean("flag"), false);
    }
}

TEST(SettingsStore, AFifoInPlaceOfTheFileReadsAsEmptyWithoutBlocking) {
    testing::TemporaryFolder folder;
    const fs::path file = folder.path() / "settings.json";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until a writer appears, so the read runs on its
    // own thread, where the test can put a time limit on it.
    auto loaded = std::async(std::launch::async, [&] { return SettingsStore(file).contains("anything"); });
    if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Blocked in open(): a writer that opens and closes releases it, so the test fails instead of
        // hanging.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails at once if no reader is waiting, and then there is
        // nothing to close.
        if (writer >= 0) ::close(writer);
        // FAIL() returns from the test, and the destructor of a future from std::async waits for
        // its thread. The reader must be released before this line.
        FAIL() << "reading settings from a FIFO blocked";
    }
    EXPECT_FALSE(loaded.get());
    // The next change replaces the FIFO with a real settings file.
    SettingsStore store(file);
    store.setString("key", "value");
    EXPECT_FALSE(store.lastWriteError());
    EXPECT_EQ(SettingsStore(file).string("key"), "value");
}

TEST(SettingsStore, InvalidUtf8NeverBreaksSaving) {
    testing::TemporaryFolder folder;
    fs::path file = folder.path() / "settings.json";
    SettingsStore store(file);
    // The lone byte E9 is ill-formed UTF-8. It is saved as U+FFFD, the bytes EF BF BD, and "Caf"
    // before it stays.
    store.setString("name", "Caf\xE9");
    EXPECT_FALSE(store.lastWriteError());
    EXPECT_EQ(SettingsStore(file).string("name"), "Caf\xEF\xBF\xBD");
}

TEST(SettingsStore, BareFileNameIsWrittenInTheWorkingFolder) {
    testing::TemporaryFolder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    {
        // A bare name has an empty parent_path(), so there is no parent folder to create before
        // writing.
        SettingsStore store("settings.json");
        store.setString("key", "value");
        EXPECT_FALSE(store.lastWriteError()) << store.lastWriteError().value_or("");
    }
    EXPECT_EQ(SettingsStore(folder.path() / "settings.json").string("key"), "value");
    // The working folder belongs to the whole process. It is put back for later tests, and before
    // the temporary folder that it points to is removed.
    fs::current_path(previous);
}

TEST(SettingsStore, UnwritableFileKeepsValueInMemoryAndReportsFailure) {
    testing::TemporaryFolder folder;
    fs::path blocked = folder.path() / "blocked";
    // A folder with content stands where the file belongs. Unlike permission bits this stops root
    // too, because a file cannot be renamed over a folder.
    fs::create_directories(blocked / "settings.json" / "inside");
    SettingsStore store(blocked / "settings.json");
    store.setString("key", "value");
    EXPECT_EQ(store.string("key"), "value");
    EXPECT_TRUE(store.lastWriteError());
}

TEST(SettingsStore, ConcurrentWritersLoseNothing) {
    testing::TemporaryFolder folder;
    fs::path file = folder.path() / "settings.json";
    SettingsStore store(file);
    std::vector<std::thread> threads;
    // Four threads write ten keys each, none of them shared, so the file must end up with 40
    // entries. A save that wrote an older state over another thread's change would leave one out.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i) {
                store.setString("k" + std::to_string(t) + "." + std::to_string(i), "v");
                (void)store.string("k0.0");
            }
        });
    for (auto& thread : threads) thread.join();
    SettingsStore reread(file);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(reread.contains("k" + std::to_string(t) + "." + std::to_string(i)));
}

TEST(SettingsStore, SharedStoreFollowsTheTestPath) {
    testing::TemporaryFolder folder;
    SettingsStore::setSharedPathForTesting(folder.path() / "a.json");
    SettingsStore& shared = SettingsStore::shared();
    shared.setString("which", "a");
    SettingsStore::setSharedPathForTesting(folder.path() / "b.json");
    // A new path switches the contents but keeps the object, so references taken earlier stay
    // usable.
    EXPECT_EQ(&SettingsStore::shared(), &shared);
    EXPECT_FALSE(shared.contains("which"));
    SettingsStore::setSharedPathForTesting(folder.path() / "a.json");
    EXPECT_EQ(shared.string("which"), "a");
    // Ends the redirection, so that later tests in this process do not keep using a path in the
    // removed folder.
    SettingsStore::setSharedPathForTesting(std::nullopt);
    EXPECT_EQ(SettingsStore::shared().path(), SettingsStore::defaultPath());
}

}  // namespace
}  // namespace zantoro
