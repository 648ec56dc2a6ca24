#pragma once

#include "http/request.h"
#include "http/response.h"

#include <QCoroTask>
#include <QList>

#include <functional>

namespace tessaril::http {

// Answers one request. The request stays valid until the returned task has finished.
using Handler = std::function<QCoro::Task<Response>(Request&)>;

// A stage around the handlers after it: it may look at or change the request, call `next` (or
// answer by itself), and look at or replace the response.
using Middleware = std::function<QCoro::Task<Response>(Request&, const Handler& next)>;

// `handler` wrapped in `middlewares`; the first one is the outermost and sees every request
// first. The returned handler owns everything it calls.
Handler withMiddlewares(const QList<Middleware>& middlewares, Handler handler);

} // namespace tessaril::http
