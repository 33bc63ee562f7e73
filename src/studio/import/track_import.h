#pragma once

// studio/import: audio files the user brings in become library tracks, saved through the library's saves.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/notice_records.h"
#include "platform/uuid.h"
#include "runtime/cancellation.h"
#include "runtime/outcome.h"
#include "runtime/runtime.h"
#include "studio/library/audio_import.h"
#include "studio/library/library_folders.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/saving/library_saves.h"
#include "studio/services/file_dialogs.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// The import of audio files: the open panel, drops, the decode and source write on the pool, and the
// track that appears, is saved and announced on the main thread when they are done. A song that lands
// after a newer action of the user's (the store's `userActions`: every selection but an import's own is
// counted here, the other units count their edits) keeps out of the user's way: it is listed and
// announced, not selected, and its first master waits its turn. A quit drops what has not been decoded yet.
class TrackImport {
public:
    struct Events {
        // The count of imports under way changed.
        std::function<void()> progressChanged;
        // An alert (a file that could not be read or dropped), one the user must see before any that
        // follows from it (`replacesShownAlert`: it says what the shown one said), a banner.
        std::function<void(UserFacingError)> problem;
        std::function<void(UserFacingError, bool replacesShownAlert)> problemThatMustBeSeen;
        std::function<void(BannerMessage)> notice;
        // The new song is about to take the selection (pending edits of the old one land first), and took
        // it: its mastering starts.
        std::function<void()> selecting;
        std::function<void()> selectedForMastering;
        // The new song did not take the selection: its first master waits its turn.
        std::function<void(const Uuid&)> waitsForFirstMaster;
    };
    struct Dependencies {
        StudioStore& store;
        LibrarySaves& saves;
        Runtime runtime;
        LibraryFolders folders;
        StudioTextLookup text;
        // An export runs (an import that lands then keeps out of its way). Unset: none.
        std::function<bool()> isExportActive;
        // The alert on screen, if any (the save-failed alert a failed import save raised is told apart).
        std::function<std::optional<UserFacingError>()> shownAlert;
        // The user listens (a song plays, or a play request waits for its audio): an import that lands
        // then is listed and announced, and playback goes on. Unset: never.
        std::function<bool()> isListening;
    };
    TrackImport(Dependencies dependencies, Events events);
    ~TrackImport();
    TrackImport(const TrackImport&) = delete;
    TrackImport& operator=(const TrackImport&) = delete;

    void presentImportPanel(FileDialogs& dialogs);
    bool isImportPanelShowing() const { return panelShowing_; }
    // True when an item names a file and its import was started; false when no item offers a file URL.
    bool handleDrop(const std::vector<DroppedItem>& items);
    void importAudio(const std::filesystem::path& file);
    // Imports still decoding.
    int importsInProgress() const { return inProgress_; }
    // The studio quits: imports not yet decoded are dropped, and one decoding now removes what it wrote.
    void cancelForQuit();

private:
    void finishImport(const std::filesystem::path& file, const Uuid& id, uint64_t actionsAtStart,
                      Outcome<DecodedImport> outcome);
    void fire(const std::function<void()>& event) const {
        if (event) event();
    }

    StudioStore& store_;
    LibrarySaves& saves_;
    Runtime runtime_;
    LibraryFolders folders_;
    StudioTextLookup text_;
    std::function<bool()> isExportActive_;
    std::function<std::optional<UserFacingError>()> shownAlert_;
    std::function<bool()> isListening_;
    Events events_;

    bool panelShowing_ = false;
    int inProgress_ = 0;
    // Raised while the import selects its song: that selection is not the user's action.
    bool selecting_ = false;
    Published<std::optional<Uuid>>::ObserverID selectionObserver_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);

    // Last: results posted back check it before touching the unit.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
