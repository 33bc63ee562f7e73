#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/uuid.h"

namespace zantoro {

// Notes typed into a song's editor and not saved yet, one per song. The editor closes in many ways that
// are not a choice to drop what was typed (a click elsewhere, another song selected, a file handed over
// by a second launch); the text waits here until the user saves or cancels, and the editor shows it again
// when it opens for that song; a quit stores them as the songs' notes. The library is never written from
// here. Main thread.
class TrackNotesDrafts {
public:
    // The unsaved text of a song, or none when there is nothing that differs from its stored notes.
    std::optional<std::string> draft(const Uuid& trackID) const;
    // Keeps `text` for the song; text equal to the stored notes is no draft, and forgets an older one.
    void keep(const Uuid& trackID, std::string text, const std::string& storedNotes);
    // Save, cancel or the song's removal: nothing is kept for it any more.
    void discard(const Uuid& trackID);
    bool isEmpty() const { return drafts_.empty(); }
    // Every draft, handed over and forgotten (the studio quits and stores them).
    std::map<Uuid, std::string> takeAll() { return std::exchange(drafts_, {}); }

private:
    std::map<Uuid, std::string> drafts_;
};

}  // namespace zantoro
