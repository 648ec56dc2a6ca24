#include "services/save_problem.h"

#include "text/home_path.h"

#include <QCoreApplication>
#include <cerrno>

namespace tessaril {

std::optional<SaveProblem> SaveProblem::fromError(int error, const QString& folder)
{
    const QString shown = homeRelativePath(folder);
    switch (error) {
    case ENOENT:
        return SaveProblem {Kind::folderMissing, shown};
    case ENOTDIR:
        return SaveProblem {Kind::notAFolder, shown};
    case EACCES:
    case EPERM:
    case EROFS:
        return SaveProblem {Kind::folderReadOnly, shown};
    case ENOSPC:
    case EDQUOT:
        return SaveProblem {Kind::diskFull, shown};
    default:
        return std::nullopt;
    }
}

QString SaveProblem::cause() const
{
    switch (kind) {
    case Kind::folderMissing:
        return QCoreApplication::translate("SaveProblem", "the folder %1 does not exist")
            .arg(folder);
    case Kind::notAFolder:
        return QCoreApplication::translate("SaveProblem", "%1 is not a folder").arg(folder);
    case Kind::folderReadOnly:
        return QCoreApplication::translate("SaveProblem", "the folder %1 cannot be written to")
            .arg(folder);
    case Kind::diskFull:
        return QCoreApplication::translate("SaveProblem", "there is not enough free space in %1")
            .arg(folder);
    }
    return {};
}

QString SaveProblem::reason() const
{
    QString text = cause();
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

QString SaveProblem::notice() const
{
    return kind == Kind::diskFull
        ? QCoreApplication::translate(
              "SaveProblem",
              "Tessaril could not save files: %1. Free some space, or choose another folder in "
              "Settings.")
              .arg(cause())
        : QCoreApplication::translate("SaveProblem",
                                      "Tessaril could not save files: %1. Choose another in "
                                      "Settings.")
              .arg(cause());
}

} // namespace tessaril
