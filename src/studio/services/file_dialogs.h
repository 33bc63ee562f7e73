#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// Which dialog asks: each opens in the folder where it last chose a file, a save dialog where its file was
// last written (an export goes where the last export went, not where the last import came from).
enum class FileDialogPurpose { unspecified, importAudio, exportAudio, settingsPreset };
std::string_view rawValue(FileDialogPurpose purpose);

// One line of a dialog's file-type menu: "Zantoro preset" with {"*.zantoropreset"}.
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> patterns;

    bool operator==(const FileDialogFilter&) const = default;
};

struct OpenFileRequest {
    std::string title;
    std::string acceptLabel;  // the confirm button ("Add Track")
    std::vector<FileDialogFilter> filters;
    FileDialogPurpose purpose = FileDialogPurpose::unspecified;

    bool operator==(const OpenFileRequest&) const = default;
};

struct SaveFileRequest {
    std::string title;
    std::string acceptLabel;
    std::string suggestedName;  // file name offered in the name field
    std::vector<FileDialogFilter> filters;
    std::string defaultSuffix;  // appended when the user types a name without one ("zantoropreset")
    bool confirmsOverwrite = true;
    FileDialogPurpose purpose = FileDialogPurpose::unspecified;

    bool operator==(const SaveFileRequest&) const = default;
};

// Open and save dialogs. Both return at once and answer later on the main thread, exactly once: the
// chosen local file, or nothing when the user cancels. Only local files are ever answered. The shell's
// implementation shows non-modal dialogs (a nested event loop would run the view model's timers inside a
// suspended flow).
class FileDialogs {
public:
    using Completion = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~FileDialogs() = default;
    virtual void openFile(OpenFileRequest request, Completion done) = 0;
    virtual void saveFile(SaveFileRequest request, Completion done) = 0;
    // Brings a dialog that is still open to the front (a second "Add Track" while one is showing).
    virtual void raiseOpenDialogs() = 0;
    // The file chosen in a save dialog of this purpose was written: its folder is where the next one
    // opens. A save dialog remembers nothing on its own answer, so a folder that took no file (refused
    // by the export's check, a failed write) never becomes where the next one opens.
    virtual void savedFileWritten(FileDialogPurpose purpose, const std::filesystem::path& file) = 0;
};

}  // namespace zantoro
