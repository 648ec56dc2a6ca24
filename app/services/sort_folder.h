#pragma once

#include "models/local_date_time.h"

#include <QString>

namespace tessaril {

// How received files are sorted below the download folder: the setting "sort_into_folders".
enum class SortIntoFolders {
    // Every file straight into the download folder.
    none,
    // {download folder}/{phone name}/
    byPhone,
    // {download folder}/{phone name}/{yyyy-MM}/, the month of arrival in local time.
    byPhoneAndMonth,
};

// The setting's stored text ("none", "phone", "phone_month") and back; anything else reads as
// none, so that a stored value this program does not know saves where it always did.
SortIntoFolders sortIntoFoldersFrom(const QString& stored);
QString sortIntoFoldersText(SortIntoFolders sorting);

// Where an upload is saved: the folder's path and, when it is a sub-folder, the folder itself,
// open (the caller's to close, or to hand to ReceiveTarget::create()); -1 for the download
// folder, which is opened by its path.
struct SortedFolder
{
    QString path;
    int fd = -1;
};

// The folder an upload from the phone named `phoneName` that arrives at `arrival` is saved in:
// the download folder itself, or its sub-folders as `sorting` asks, made where missing. The name
// the phone has now decides; a folder made under an earlier name stays as it is. Each folder is
// opened from the one above it without following a link, so that a link or a file in a
// folder's place fails the upload rather than leading it elsewhere; a folder it makes is synced
// into the one above, so that a file saved in it survives a power cut. Throws ReceiveFileError
// ("cannot create {path}: …", the phone told only "the download folder") on any failure.
SortedFolder sortFolder(const QString& downloadFolder, SortIntoFolders sorting,
                        const QString& phoneName, const LocalDateTime& arrival);

} // namespace tessaril
