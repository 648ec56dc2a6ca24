#pragma once

#include <QString>
#include <optional>

namespace tessaril {

// Why received files cannot be saved, where the user can do something about it: a download
// folder that has gone or cannot be written to, or a full disk. The window shows the cause on the
// upload's row, and a notification adds what to do.
struct SaveProblem
{
    enum class Kind { folderMissing, notAFolder, folderReadOnly, diskFull };

    Kind kind;
    // The download folder, as the user writes it ("~/Inbox").
    QString folder;

    // The problem behind a system error (an errno) of the download folder or a file in it;
    // nothing for errors the user cannot fix from here.
    static std::optional<SaveProblem> fromError(int error, const QString& folder);

    // "the folder ~/Inbox does not exist"
    QString cause() const;
    // The cause as the upload's row says it: "The folder ~/Inbox does not exist".
    QString reason() const;
    // "Tessaril could not save files: the folder ~/Inbox does not exist. Choose another in
    // Settings."
    QString notice() const;

    bool operator==(const SaveProblem&) const = default;
};

} // namespace tessaril
