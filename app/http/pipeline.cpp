#include "http/pipeline.h"

#include <memory>

namespace tessaril::http {

Handler withMiddlewares(const QList<Middleware>& middlewares, Handler handler)
{
    for (auto it = middlewares.crbegin(); it != middlewares.crend(); ++it) {
        // Shared, so that `next` stays where the running middleware's reference points even if
        // this handler object is copied while a request is in flight.
        auto next = std::make_shared<const Handler>(std::move(handler));
        handler = [middleware = *it, next](Request& request) {
            return middleware(request, *next);
        };
    }
    return handler;
}

} // namespace tessaril::http
