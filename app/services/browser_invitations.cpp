#include "services/browser_invitations.h"

#include "platform/secure_random.h"

namespace tessaril {

namespace {

// 128 bits.
constexpr int codeBytes = 16;

bool sameText(const QString& a, const QString& b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left[i] ^ right[i]);
    return difference == 0;
}

} // namespace

BrowserInvitations::BrowserInvitations(const Clock& clock, QObject* parent)
    : QObject(parent)
    , _clock(clock)
{
    _renewal.setSingleShot(true);
    connect(&_renewal, &QTimer::timeout, this, [this] {
        if (_open)
            _issue();
    });
}

void BrowserInvitations::open()
{
    _open = true;
    _issue();
}

void BrowserInvitations::close()
{
    _open = false;
    _code.reset();
    _renewal.stop();
}

std::optional<QString> BrowserInvitations::current() const
{
    if (!_code)
        return std::nullopt;
    const qint64 age = _clock.now().toMicrosecondsSinceEpoch() - _madeAtMicroseconds;
    // A clock set back does not make a code young again, nor keep it for ever.
    if (age < 0 || age >= std::chrono::microseconds(lifetime).count())
        return std::nullopt;
    return _code;
}

bool BrowserInvitations::redeem(const QString& code)
{
    const std::optional<QString> valid = current();
    if (!valid || !sameText(*valid, code))
        return false;
    _code.reset();
    if (_open)
        _issue();
    return true;
}

void BrowserInvitations::_issue()
{
    _code = newRandomToken(codeBytes);
    _madeAtMicroseconds = _clock.now().toMicrosecondsSinceEpoch();
    _renewal.start(lifetime);
    emit codeChanged(*_code);
}

} // namespace tessaril
