#include "launch_at_login.h"

#include "platform/state_file.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tessaril {

namespace {

const QString invalidArgs = QStringLiteral("INVALID_ARGS");
const QString invalidArgsMessage = QStringLiteral("Missing 'enabled' argument");
const QString unsupported = QStringLiteral("UNSUPPORTED");
const QString unsupportedMessage
    = QStringLiteral("No autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
const QString failed = QStringLiteral("FAILED");

bool isAbsoluteFolder(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

// Desktop-entry booleans as GLib reads them.
std::optional<bool> entryBoolean(const QString& value)
{
    if (value == QLatin1String("true") || value == QLatin1String("1"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0"))
        return false;
    // Any other spelling, such as "yes", is neither value, so both comparisons in isEnabled() fail
    // and the key has no effect.
    return std::nullopt;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// A desktop entry's string value: backslashes and line breaks escaped, as readers expect.
QString escapedValue(const QString& text)
{
    QString value;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

} // namespace

LaunchAtLogin::LaunchAtLogin(QString autostartFolder, QString executable,
                             std::function<bool()> trayAvailable)
    : _folder(std::move(autostartFolder))
    , _executable(std::move(executable))
    , _trayAvailable(std::move(trayAvailable))
{
}

QString LaunchAtLogin::defaultAutostartFolder()
{
    // Relative values are to be ignored, as the base directory rules say.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!isAbsoluteFolder(config)) {
        const QString home = qEnvironmentVariable("HOME");
        if (!isAbsoluteFolder(home))
            return {};
        config = home + QStringLiteral("/.config");
    }
    // A trailing slash in the variable does no harm: "/cfg/" gives "/cfg//autostart", which is
    // cleaned to "/cfg/autostart".
    return QDir::cleanPath(config + QStringLiteral("/autostart"));
}

QString LaunchAtLogin::entryPath() const
{
    if (_folder.isEmpty())
        return {};
    return _folder + QLatin1Char('/') + entryName;
}

bool LaunchAtLogin::isEnabled() const
{
    if (_folder.isEmpty())
        return false;
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inMainGroup = false;
    // An entry that can be read counts as on until a key turns it off, and no later line turns it
    // on again: "Hidden=true" followed by "Hidden=false" still reads as off.
    bool enabled = true;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups may hold keys of the same name, which must not count, so each group
            // header decides afresh whether the lines below it matter.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const std::optional<bool> value = entryBoolean(line.mid(equals + 1).trimmed());
        const bool hidden = key == QLatin1String("Hidden") && value == true;
        const bool switchedOff
            = key == QLatin1String("X-GNOME-Autostart-enabled") && value == false;
        if (hidden || switchedOff)
            enabled = false;
    }
    return enabled;
}

void LaunchAtLogin::setEnabled(bool enabled)
{
    if (_folder.isEmpty())
        throw std::runtime_error(unsupportedMessage.toStdString());
    std::error_code error;
    if (enabled) {
        std::filesystem::create_directories(fsPath(_folder), error);
        if (error)
            throw std::runtime_error(error.message());
        writeStateFile(entryPath(), entryContent());
    } else {
        // An entry that is not there is already what the user asked for.
        std::filesystem::remove(fsPath(entryPath()), error);
        if (error)
            throw std::runtime_error(error.message());
    }
}

MethodReply LaunchAtLogin::handle(const QString& method, const QVariant& argument)
{
    if (method == launchAtStartup::isEnabled)
        return MethodReply::success(isEnabled());
    if (method != launchAtStartup::setEnabled)
        return MethodReply::notImplemented();

    if (argument.typeId() != QMetaType::QVariantMap)
        return MethodReply::failure(invalidArgs, invalidArgsMessage);
    const QVariantMap map = argument.toMap();
    const auto value = map.constFind(launchAtStartup::enabledKey);
    // The type is tested because toBool() would convert: the number 1 would pass as true. This
    // comes before the folder test, so a malformed call gets INVALID_ARGS even where autostart is
    // unsupported.
    if (value == map.constEnd() || value->typeId() != QMetaType::Bool)
        return MethodReply::failure(invalidArgs, invalidArgsMessage);
    // setEnabled() throws for this case too, but the catch below would report it as FAILED instead
    // of UNSUPPORTED.
    if (_folder.isEmpty())
        return MethodReply::failure(unsupported, unsupportedMessage);
    try {
        setEnabled(value->toBool());
    } catch (const std::exception& failure) {
        return MethodReply::failure(failed, QString::fromStdString(failure.what()));
    }
    // True means that the change was made, for switching off as well; it is not the new state.
    return MethodReply::success(true);
}

void LaunchAtLogin::registerOn(MethodChannels& channels)
{
    channels.registerHandler(
        launchAtStartup::channel,
        [this](const QString& method, const QVariant& argument) -> QCoro::Task<MethodReply> {
            co_return handle(method, argument);
        });
}

QByteArray LaunchAtLogin::entryContent() const
{
    QString exec = execArgument(_executable);
    if (_trayAvailable && _trayAvailable())
        exec += QStringLiteral(" --hidden");
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tessaril\n"
                             "Comment=Receive files from your phones over the local network\n"
                             "Exec=")
        + exec.toUtf8()
        // A desktop skips the entry once the program is gone (uninstalled, or its build folder
        // removed) rather than fail to start it at every login. TryExec is a plain path.
        + QByteArrayLiteral("\nTryExec=") + escapedValue(_executable).toUtf8()
        + QByteArrayLiteral("\n"
                            "Icon=io.tessaril.app\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
}

QString LaunchAtLogin::execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = argument.isEmpty()
        || std::any_of(argument.begin(), argument.end(),
                       [](QChar c) { return reserved.contains(c); });
    QString quoted;
    if (needsQuotes) {
        quoted += QLatin1Char('"');
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = argument;
    }
    // Field codes start with %; then the escapes of every string value, which readers undo
    // before they undo the quoting.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapedValue(quoted);
}

} // namespace tessaril
