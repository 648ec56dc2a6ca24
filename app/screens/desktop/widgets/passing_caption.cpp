#include "screens/desktop/widgets/passing_caption.h"

#include <QTimer>

namespace tessaril {

void whenCaptionPasses(QObject* context, std::function<void()> restore)
{
    QTimer::singleShot(passingCaptionMs, context, std::move(restore));
}

} // namespace tessaril
