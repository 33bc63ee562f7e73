#pragma once

#include <filesystem>
#include <vector>

class QMimeData;

namespace zantoro {

// The local files a drag carries (its URI list, or a text that is itself a file URL), by the same rule the
// studio applies to the drop: absolute local paths only. A drag is offered only what its drop will take,
// and web addresses or relative "file:" URLs never light a drop target up.
std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* mime);

}  // namespace zantoro
