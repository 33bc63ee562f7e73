#include <system_error>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::mergeAudioReference(const PersistedAudioReference& update, const Uuid& id) {
    auto it = audioReferences.find(id);
    if (it == audioReferences.end()) {
        audioReferences.emplace(id, update);
        return;
    }
    it->second = mergedAudioReference(it->second, update);
}

PersistedAudioReference MasteringStudioViewModel::mergeRestoredAudioReference(
    const PersistedAudioReference& restored, const Uuid& id) {
    auto it = audioReferences.find(id);
    if (it == audioReferences.end()) return audioReferences.emplace(id, restored).first->second;
    it->second = mergedRestoredAudioReference(it->second, restored);
    return it->second;
}

std::optional<MasteringOptions> MasteringStudioViewModel::applyHydratedReference(
    const HydratedPersistedAudio& hydrated, const Uuid& id) {
    auto it = audioReferences.find(id);
    if (it == audioReferences.end()) {
        audioReferences.emplace(id, hydrated.reference);
        return hydrated.restoredRenderedOptions;
    }
    return applyHydratedSource(it->second, hydrated.reference);
}

bool MasteringStudioViewModel::isSourceAudioAvailable(const Uuid& id) const {
    if (auto clip = originalClips.find(id);
        clip != originalClips.end() && clip->second && clip->second->isComplete())
        return true;
    auto reference = audioReferences.find(id);
    if (reference == audioReferences.end()) return false;
    try {
        std::error_code error;
        return std::filesystem::exists(folders_.audioDirectory() / reference->second.sourceFilename, error);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zantoro
