#include "screens/desktop/widgets/passing_caption.h"

#include <QTimer>

namespace tessaril {

void whenCaptionPasses(QObject* context, std::function<void()> restore,
                       std::chrono::milliseconds after)
{
    QTimer::singleShot(after, context, std::move(restore));
}

} // namespace tessaril
