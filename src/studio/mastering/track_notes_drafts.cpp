/*
 * Keeps at most one unsaved text per song, found by track id, and drops it once it matches the
 * stored notes.
 */
#include "studio/mastering/track_notes_drafts.h"

namespace zantoro {

std::optional<std::string> TrackNotesDrafts::draft(const Uuid& trackID) const {
    const auto it = drafts_.find(trackID);
    if (it == drafts_.end()) return std::nullopt;
    return it->second;
}

void TrackNotesDrafts::keep(const Uuid& trackID, std::string text, const std::string& storedNotes) {
    if (text == storedNotes) {
        drafts_.erase(trackID);
        return;
    }
    // An emptied editor over non-empty notes is still a draft.
    drafts_.insert_or_assign(trackID, std::move(text));
}

void TrackNotesDrafts::discard(const Uuid& trackID) {
    drafts_.erase(trackID);
}

}  // namespace zantoro
