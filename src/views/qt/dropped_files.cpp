/*
 * Turns a drag's URLs, or its text when it carries none, into local paths through the import's own
 * conversion, skipping items it refuses.
 */
#include "views/qt/dropped_files.h"

#include <QMimeData>
#include <QUrl>

#include "studio/library/audio_import.h"

namespace zantoro {

namespace {

void addIfImportable(const std::string& urlText, std::vector<std::filesystem::path>& files) {
    try {
        files.push_back(localFileOfDroppedItem(DroppedItem::url(urlText)));
    } catch (...) {
        // Not a local file the import takes.
    }
}

}  // namespace

std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData* mime) {
    std::vector<std::filesystem::path> files;
    if (mime == nullptr) return files;
    if (mime->hasUrls()) {
        for (const QUrl& url : mime->urls())
            addIfImportable(url.toString(QUrl::FullyEncoded).toStdString(), files);
    } else if (mime->hasText()) {
        // The trimmed text counts as one item, so two URLs on two lines are not split into two
        // files.
        addIfImportable(mime->text().trimmed().toStdString(), files);
    }
    return files;
}

}  // namespace zantoro
