#include "services/lifetime.h"

#include "services/log_service.h"

namespace tessaril {

namespace {

// Parameters, not captures: the frame keeps what it needs.
QCoro::Task<void> runDetached(QString what, QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const ObjectGone&) {
        // Its object went while it waited: nothing is left to do or to report.
    } catch (const std::exception& failure) {
        LogService::instance().error(QStringLiteral("app"),
                                     what + QStringLiteral(" failed: ")
                                         + QString::fromUtf8(failure.what()));
    } catch (...) {
        LogService::instance().error(QStringLiteral("app"),
                                     what + QStringLiteral(" failed with an unknown exception"));
    }
}

} // namespace

void detach(const QString& what, QCoro::Task<void> task)
{
    // The wrapper runs eagerly up to its first suspension and then on its own; its Task may go.
    runDetached(what, std::move(task));
}

} // namespace tessaril
