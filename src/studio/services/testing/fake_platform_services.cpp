/*
 * Stands in for the desktop's dialogs and clipboard in memory. Each dialog request is recorded for
 * good and also queued with its completion; the answer methods take the oldest from the queue and
 * run its completion before returning. Open and save dialogs wait in separate queues, so answering
 * one kind leaves the other untouched. The clipboard is a map from type to text.
 */
#include "studio/services/testing/fake_platform_services.h"

#include <stdexcept>
#include <utility>

namespace zantoro {

void FakeFileDialogs::openFile(OpenFileRequest request, Completion done) {
    // Copied before the next line moves the request away.
    openRequests.push_back(request);
    openDialogs_.emplace_back(std::move(request), std::move(done));
}

void FakeFileDialogs::saveFile(SaveFileRequest request, Completion done) {
    saveRequests.push_back(request);
    saveDialogs_.emplace_back(std::move(request), std::move(done));
}

const OpenFileRequest& FakeFileDialogs::openRequest() const {
    if (openDialogs_.empty()) throw std::logic_error("no open dialog is showing");
    // The reference is good only until this dialog is answered, which removes the entry.
    return openDialogs_.front().first;
}

const SaveFileRequest& FakeFileDialogs::saveRequest() const {
    if (saveDialogs_.empty()) throw std::logic_error("no save dialog is showing");
    return saveDialogs_.front().first;
}

void FakeFileDialogs::answerOpen(std::optional<std::filesystem::path> file) {
    if (openDialogs_.empty()) throw std::logic_error("no open dialog to answer");
    auto done = std::move(openDialogs_.front().second);
    openDialogs_.pop_front();  // taken out first: the completion may open the next dialog
    done(std::move(file));
}

void FakeFileDialogs::answerSave(std::optional<std::filesystem::path> file) {
    if (saveDialogs_.empty()) throw std::logic_error("no save dialog to answer");
    auto done = std::move(saveDialogs_.front().second);
    // As in answerOpen(), removed before the call, so a completion that asks for another save
    // queues it behind those still waiting.
    saveDialogs_.pop_front();
    done(std::move(file));
}

void FakeClipboard::write(std::string_view customType, std::string data, std::string plainText) {
    // Emptied first: emplace() keeps an existing entry, so old text would otherwise survive the
    // new write.
    content.clear();
    content.emplace(std::string(customType), std::move(data));
    content.emplace("text/plain", std::move(plainText));
    ++writeCount;
}

void FakeClipboard::writeText(std::string plainText) {
    content.clear();
    content.emplace("text/plain", std::move(plainText));
    ++writeCount;
}

std::optional<std::string> FakeClipboard::read(std::string_view customType) const {
    // The map's transparent comparison finds a string_view without building a string.
    const auto it = content.find(customType);
    if (it == content.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeClipboard::readText() const {
    return read("text/plain");
}

}  // namespace zantoro
