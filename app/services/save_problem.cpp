#include "services/save_problem.h"

#include "text/home_path.h"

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
        return QStringLiteral("the folder %1 does not exist").arg(folder);
    case Kind::notAFolder:
        return QStringLiteral("%1 is not a folder").arg(folder);
    case Kind::folderReadOnly:
        return QStringLiteral("the folder %1 cannot be written to").arg(folder);
    case Kind::diskFull:
        return QStringLiteral("there is not enough free space in %1").arg(folder);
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
    const QString fix = kind == Kind::diskFull
        ? QStringLiteral("Free some space, or choose another folder in Settings.")
        : QStringLiteral("Choose another in Settings.");
    return QStringLiteral("Tessaril could not save files: ") + cause() + QStringLiteral(". ") + fix;
}

} // namespace tessaril
