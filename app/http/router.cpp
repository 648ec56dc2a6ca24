/*
 * Keeps routes in a shared list that is searched from the front for each request; the router and
 * the handlers it gives out hold the same list until add() has to change it.
 */
#include "http/router.h"

namespace tessaril::http {

namespace {

QCoro::Task<Response> answerNotFound()
{
    co_return Router::notFound();
}

} // namespace

Router::Router()
    : _routes(std::make_shared<Table>())
{
}

void Router::add(const QByteArray& method, const QString& path, Handler handler)
{
    // Copy on write: handlers handed out earlier keep the table they were made from.
    if (_routes.use_count() > 1)
        _routes = std::make_shared<Table>(*_routes);
    // Appending means the earlier of two equal routes wins.
    _routes->append(Route {method.toUpper(), path, std::move(handler)});
}

Handler Router::handler() const
{
    // The captured pointer keeps the table alive even after the router is gone, and raises the use
    // count that add() checks.
    return [routes = std::shared_ptr<const Table>(_routes)](Request& request) {
        return _dispatch(*routes, request);
    };
}

Response Router::notFound()
{
    return Response::text(404, QByteArrayLiteral("Route not found"));
}

QCoro::Task<Response> Router::_dispatch(const Table& routes, Request& request)
{
    const QByteArray method = request.method().toUpper();
    for (const Route& route : routes) {
        if (route.method == method && route.path == request.path())
            return route.handler(request);
    }
    return answerNotFound();
}

} // namespace tessaril::http
