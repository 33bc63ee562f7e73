/*
 * Forwards reference updates to the store and tells whether a track's source audio can be had,
 * from memory or from the library folder.
 */
#include <system_error>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::mergeAudioReference(const PersistedAudioReference& update, const Uuid& id) {
    store_.mergeAudioReference(update, id);
}

std::optional<MasteringOptions> MasteringStudioViewModel::applyHydratedReference(
    const HydratedPersistedAudio& hydrated, const Uuid& id) {
    return store_.applyHydratedReference(hydrated, id);
}

bool MasteringStudioViewModel::isSourceAudioAvailable(const Uuid& id) const {
    if (auto clip = originalClips.find(id);
        clip != originalClips.end() && clip->second && clip->second->isComplete())
        return true;
    // A partial clip also ends up here: only the file can vouch for the whole source.
    auto reference = audioReferences.find(id);
    if (reference == audioReferences.end()) return false;
    try {
        std::error_code error;
        // The error_code overload turns a failed lookup into false; the catch covers what building
        // the path may throw.
        return std::filesystem::exists(folders_.audioDirectory() / reference->second.sourceFilename, error);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zantoro
